import { invoke, listen } from '../../bridge';
import { reportPageErrors } from '../shared/page';
import { installTooltips } from '../shared/tooltips';
import {
  applySetup,
  back,
  circleStroke,
  currentStep,
  EXPLAIN_THIS,
  goTo,
  initialState,
  markTried,
  next,
  onNotch,
  onShortcut,
  practiceQuestion,
  readSetup,
  ringsPoint,
  STEP_NAMES,
  stepText,
  TRIED_STEPS,
  type Point,
  type StepName,
  type StepResult,
  type TourSetup,
  type TourState,
} from './steps';

type Message = Record<string, unknown> & { type: string };

const root = document.getElementById('tour')!;
const status = document.getElementById('status')!;

let state: TourState = initialState();
// While the page tests itself, what it would send is kept here instead.
let captured: Message[] | null = null;
let selftesting = false;

function send(msg: Message): void {
  if (captured) {
    captured.push(msg);
    return;
  }
  invoke('tour_event', { msg }).catch((failure: string) => (status.textContent = failure));
}

reportPageErrors((msg) => send(msg));
installTooltips();

function h<K extends keyof HTMLElementTagNameMap>(
  tag: K,
  attrs: Record<string, string> = {},
  ...children: (Node | string | null)[]
): HTMLElementTagNameMap[K] {
  const el = document.createElement(tag);
  for (const [key, value] of Object.entries(attrs)) el.setAttribute(key, value);
  for (const child of children) if (child !== null) el.append(child);
  return el;
}

const SVG = 'http://www.w3.org/2000/svg';
function s(tag: string, attrs: Record<string, string | number> = {}): SVGElement {
  const el = document.createElementNS(SVG, tag);
  for (const [key, value] of Object.entries(attrs)) el.setAttribute(key, String(value));
  return el;
}

function button(label: string, kind: string, onClick: () => void): HTMLButtonElement {
  const b = h('button', { type: 'button', class: `tour-btn tour-btn-${kind}` }, label);
  b.addEventListener('click', onClick);
  return b;
}

function setState(changed: TourState): void {
  const moved = changed.index !== state.index;
  const redraw = moved || changed.tried !== state.tried || changed.setup !== state.setup;
  state = changed;
  if (moved) send({ type: 'step', index: state.index });
  if (redraw) render();
}

// ---- Practice: marking ------------------------------------------------------------------------

const MARK_W = 360;
const MARK_H = 200;
const TARGET: Point = { x: MARK_W / 2, y: MARK_H / 2 };
let stroke: Point[] = [];
let strokeMissed = false;

function markPractice(): HTMLElement {
  const svg = s('svg', { class: 'tour-mark', width: MARK_W, height: MARK_H, viewBox: `0 0 ${MARK_W} ${MARK_H}` }) as SVGSVGElement;
  // A small drawing to ring: a fan with its hub at the target.
  const fan = s('g', { class: 'tour-mark-drawing' });
  for (let i = 0; i < 3; i++) {
    fan.append(
      s('ellipse', {
        cx: TARGET.x,
        cy: TARGET.y - 26,
        rx: 10,
        ry: 26,
        transform: `rotate(${i * 120} ${TARGET.x} ${TARGET.y})`,
      }),
    );
  }
  fan.append(s('circle', { cx: TARGET.x, cy: TARGET.y, r: 7 }));
  svg.append(fan);
  const line = s('polyline', { class: 'tour-mark-stroke', points: pointsText(stroke) });
  svg.append(line);

  const at = (event: PointerEvent): Point => {
    const box = svg.getBoundingClientRect();
    return { x: event.clientX - box.left, y: event.clientY - box.top };
  };
  let drawing = false;
  svg.addEventListener('pointerdown', (event) => {
    drawing = true;
    stroke = [at(event)];
    strokeMissed = false;
    try {
      svg.setPointerCapture(event.pointerId);
    } catch {
      // A pointer the browser does not know (the page's own test) draws all the same.
    }
    line.setAttribute('points', pointsText(stroke));
  });
  svg.addEventListener('pointermove', (event) => {
    if (!drawing) return;
    stroke.push(at(event));
    line.setAttribute('points', pointsText(stroke));
  });
  svg.addEventListener('pointerup', () => {
    if (!drawing) return;
    drawing = false;
    if (ringsPoint(stroke, TARGET)) {
      setState(markTried(state, 'mark'));
    } else {
      strokeMissed = true;
      render();
    }
  });
  const wrap = h('div', { class: 'tour-practice' });
  wrap.append(svg);
  if (strokeMissed && !state.tried.mark) wrap.append(h('p', { class: 'tour-miss' }, 'Go all the way around the drawing.'));
  return wrap;
}

function pointsText(points: readonly Point[]): string {
  return points.map((p) => `${p.x.toFixed(1)},${p.y.toFixed(1)}`).join(' ');
}

// ---- Practice: asking -------------------------------------------------------------------------

let asked = '';

function askPractice(): HTMLElement {
  const input = h('input', {
    class: 'tour-ask-input',
    type: 'text',
    placeholder: 'What does this part do?',
    'aria-label': 'Your question',
    spellcheck: 'false',
  });
  const form = h('form', { class: 'tour-ask' }, input, h('button', { type: 'submit', class: 'tour-btn tour-btn-primary' }, 'Ask'));
  form.addEventListener('submit', (event) => {
    event.preventDefault();
    asked = practiceQuestion(input.value);
    // A second question after the step is done shows its own answer too.
    if (state.tried.ask) render();
    else setState(markTried(state, 'ask'));
  });
  const wrap = h('div', { class: 'tour-practice' }, form);
  if (asked && state.tried.ask) {
    wrap.append(
      h(
        'ol',
        { class: 'tour-answer', 'aria-label': 'A practice answer' },
        h('li', {}, `“${asked}”`),
        h('li', {}, 'Step one is drawn, and a red pointer shows the spot it names.'),
        h('li', {}, 'Then the next step, until the whole answer is on the card.'),
      ),
    );
  }
  queueMicrotask(() => {
    if (!selftesting && currentStep(state) === 'ask' && !state.tried.ask) input.focus();
  });
  return wrap;
}

// ---- Practice: a notch of the page's own when the real one is off ------------------------------

const PRACTICE_DWELL_MS = 500;
let dwellTimer = 0;

let practice: HTMLElement | null = null;

// Made with the card when the real notch is off, and kept (a practice notch taken away would
// leave its trace); only the notch step's hovering opens it.
function practiceNotch(): HTMLElement | null {
  const setup = state.setup;
  if (!setup || setup.notchLive) return null;
  const { x, y, w } = setup.notch;
  practice = h('div', { class: 'tour-practice-notch' });
  practice.style.left = `${x}px`;
  practice.style.top = `${y}px`;
  practice.style.width = `${w}px`;
  practice.addEventListener('pointerenter', () => {
    if (currentStep(state) !== 'notch') return;
    window.clearTimeout(dwellTimer);
    dwellTimer = window.setTimeout(() => {
      practice?.classList.add('is-open');
      setState(markTried(state, 'notch'));
    }, PRACTICE_DWELL_MS);
  });
  practice.addEventListener('pointerleave', () => window.clearTimeout(dwellTimer));
  return practice;
}

// ---- The page ---------------------------------------------------------------------------------

function finish(kind: 'close' | 'tryReal'): void {
  setState(markTried(state, 'done'));
  send({ type: kind, finished: currentStep(state) === 'done', step: currentStep(state) });
}

function footer(name: StepName): HTMLElement {
  const row = h('footer', { class: 'tour-footer' });
  if (name !== 'done') row.append(button('Skip tour', 'quiet', () => finish('close')));
  row.append(h('span', { class: 'tour-spacer' }));
  if (state.index > 0) row.append(button('Back', 'secondary', () => setState(back(state))));
  if (name === 'welcome') {
    row.append(button('Start', 'primary', () => setState(next(markTried(state, 'welcome')))));
  } else if (name === 'done') {
    row.append(button('Finish', 'secondary', () => finish('close')));
    row.append(button('Try it for real', 'primary', () => finish('tryReal')));
  } else {
    row.append(button(state.tried[name] ? 'Next' : 'Skip this step', state.tried[name] ? 'primary' : 'secondary', () => setState(next(state))));
  }
  return row;
}

function progress(): HTMLElement {
  const current = TRIED_STEPS.indexOf(STEP_NAMES[state.index]);
  const dots = h('div', {
    class: 'tour-progress',
    'aria-label': current < 0 ? `${TRIED_STEPS.length} steps` : `Step ${current + 1} of ${TRIED_STEPS.length}`,
  });
  TRIED_STEPS.forEach((name, i) => {
    const dot = h('span', {
      class: `tour-dot${i === current ? ' is-current' : ''}${state.tried[name] ? ' is-tried' : ''}`,
    });
    dots.append(dot);
  });
  return dots;
}

// What the tour will show, one line a practice step.
function stepList(setup: TourSetup): HTMLElement {
  return h('ol', { class: 'tour-list' }, ...TRIED_STEPS.map((name) => h('li', {}, stepText(name, setup).title)));
}

function keysLine(): HTMLElement | null {
  const setup = state.setup;
  if (!setup || currentStep(state) !== 'shortcut') return null;
  const keycaps = (label: string) => h('span', { class: 'tour-keys' }, ...label.split('+').map((k) => h('kbd', {}, k)));
  return h(
    'dl',
    { class: 'tour-shortcuts' },
    h('dt', {}, 'Ask'),
    h('dd', {}, keycaps(setup.keys.explain)),
    h('dt', {}, 'New note'),
    h('dd', {}, keycaps(setup.keys.newNote)),
    h('dt', {}, 'New reminder'),
    h('dd', {}, keycaps(setup.keys.reminder)),
  );
}

// The window is transparent, and a repaint of a transparent part is laid over what it showed
// before: the dim layer and the practice notch are made once and never change; each step is
// drawn inside the card, whose box is opaque and keeps one place and size.
let card: HTMLElement | null = null;

function render(): void {
  const setup = state.setup;
  if (!setup) return;
  if (!card) {
    root.append(h('div', { class: 'tour-dim' }));
    const practice = practiceNotch();
    if (practice) root.append(practice);
    card = h('section', { class: 'tour-card', role: 'dialog', 'aria-labelledby': 'tour-title' });
    root.append(card);
  }
  const name = currentStep(state);
  const words = stepText(name, setup);
  card.dataset.step = name;
  card.replaceChildren(progress(), h('h1', { id: 'tour-title' }, words.title), h('p', { class: 'tour-body' }, words.body));
  const keys = keysLine();
  if (keys) card.append(keys);
  if (name === 'welcome') card.append(stepList(setup));
  if (name === 'mark') card.append(markPractice());
  if (name === 'ask') card.append(askPractice());
  const tried = state.tried[name] && words.done;
  card.append(h('p', { class: tried ? 'tour-done' : 'tour-hint' }, tried ? `✓ ${words.done}` : words.hint));
  card.append(footer(name));
}

addEventListener('keydown', (event) => {
  if (selftesting || !state.setup) return;
  const typing = event.target instanceof HTMLInputElement;
  if (event.key === 'Escape') {
    event.preventDefault();
    finish('close');
  } else if (!typing && event.key === 'ArrowRight') {
    setState(next(state));
  } else if (!typing && event.key === 'ArrowLeft') {
    setState(back(state));
  }
});

// ---- What the core calls ----------------------------------------------------------------------

const calls: Record<string, (...args: unknown[]) => void> = {
  setup: (value) => setState(applySetup(state, readSetup(value))),
  notch: (open) => setState(onNotch(state, open === true)),
  shortcut: () => setState(onShortcut(state)),
  goto: (step) => {
    if (typeof step === 'string') setState(goTo(state, step));
  },
  // Nothing to allow on this system.
  perms: () => undefined,
};

// A function the page does not have is ignored.
void listen<{ fn?: unknown; args?: unknown } | null>('tour', ({ payload }) => {
  const name = payload?.fn;
  if (typeof name !== 'string' || !Object.hasOwn(calls, name)) return;
  calls[name](...(Array.isArray(payload?.args) ? payload.args : []));
});

// ---- The page's own test: every step tried the way a user (or the core) would -----------------

const frame = () => new Promise<void>((resolve) => requestAnimationFrame(() => resolve()));
const pause = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

function cardButton(label: string): HTMLButtonElement {
  const found = [...root.querySelectorAll<HTMLButtonElement>('.tour-footer button')].find((b) => b.textContent === label);
  if (!found) throw new Error(`no "${label}" button`);
  return found;
}

function drawOnMarkPractice(points: readonly Point[]): void {
  const svg = root.querySelector<SVGSVGElement>('.tour-mark');
  if (!svg) throw new Error('no practice drawing');
  const box = svg.getBoundingClientRect();
  const fire = (type: string, p: Point) =>
    svg.dispatchEvent(
      new PointerEvent(type, { bubbles: true, pointerId: 7, clientX: box.left + p.x, clientY: box.top + p.y }),
    );
  fire('pointerdown', points[0]);
  for (const p of points.slice(1)) fire('pointermove', p);
  fire('pointerup', points[points.length - 1]);
}

function doneLine(): string {
  return root.querySelector('.tour-done')?.textContent ?? '';
}

const tries: Record<StepName, () => Promise<string>> = {
  welcome: async () => {
    cardButton('Start').click();
    await frame();
    if (currentStep(state) !== 'notch') throw new Error(`Start led to ${currentStep(state)}`);
    return 'Start leads to the notch';
  },
  notch: async () => {
    if (state.setup?.notchLive) {
      calls.notch(true);
    } else {
      root.querySelector('.tour-practice-notch')?.dispatchEvent(new PointerEvent('pointerenter'));
      await pause(PRACTICE_DWELL_MS + 200);
    }
    await frame();
    if (!doneLine()) throw new Error('the step did not see the notch open');
    return state.setup?.notchLive ? 'the notch opening is seen' : 'the practice notch opens on hover';
  },
  shortcut: async () => {
    calls.shortcut();
    await frame();
    if (!doneLine()) throw new Error('the step did not see the shortcut');
    return 'the ask shortcut is seen';
  },
  mark: async () => {
    // A ring beside the drawing does not count; one around it does.
    drawOnMarkPractice(circleStroke({ x: 50, y: 50 }, 30));
    await frame();
    if (state.tried.mark) throw new Error('a ring beside the drawing counted');
    drawOnMarkPractice(circleStroke(TARGET, 70, 24, 0.85));
    await frame();
    if (!root.querySelector('.tour-mark-stroke')?.getAttribute('points')) throw new Error('no stroke drawn');
    return 'a loose ring around the drawing marks it';
  },
  ask: async () => {
    const input = root.querySelector<HTMLInputElement>('.tour-ask-input');
    const form = root.querySelector<HTMLFormElement>('.tour-ask');
    if (!input || !form) throw new Error('no question box');
    // Enter on an empty box asks to have the mark explained, as the real ask does.
    input.value = '   ';
    form.requestSubmit();
    await frame();
    if (!state.tried.ask) throw new Error('Enter on an empty box did nothing');
    if (!root.querySelector('.tour-answer')?.textContent?.includes(`“${EXPLAIN_THIS}”`))
      throw new Error('an empty box was not asked as "Explain this"');
    root.querySelector<HTMLInputElement>('.tour-ask-input')!.value = 'What does the fan do?';
    root.querySelector<HTMLFormElement>('.tour-ask')!.requestSubmit();
    await frame();
    if (!root.querySelector('.tour-answer')?.textContent?.includes('“What does the fan do?”'))
      throw new Error('no practice answer shown');
    return 'Enter on an empty box explains, a question shows the practice answer';
  },
  done: async () => {
    cardButton('Try it for real').click();
    cardButton('Finish').click();
    const sent = (captured ?? []).filter((m) => m.type === 'tryReal' || m.type === 'close').map((m) => m.type);
    if (sent.join(',') !== 'tryReal,close') throw new Error(`the buttons sent ${sent.join(',') || 'nothing'}`);
    return '“Try it for real” and “Finish” reach the app';
  },
};

async function runSelftest(): Promise<StepResult[]> {
  const results: StepResult[] = [];
  if (!state.setup) return [{ name: 'setup', ok: false, detail: 'no setup from the app' }];
  selftesting = true;
  captured = [];
  const kept = state;
  state = { ...initialState(), setup: state.setup };
  stroke = [];
  asked = '';
  render();
  try {
    for (const name of STEP_NAMES) {
      setState(goTo(state, name));
      await frame();
      try {
        const detail = await tries[name]();
        const ok = state.tried[name];
        results.push({ name, ok, detail: ok ? detail : `${detail}, but the step was not marked done` });
      } catch (failure) {
        results.push({ name, ok: false, detail: failure instanceof Error ? failure.message : String(failure) });
      }
    }
  } finally {
    captured = null;
    selftesting = false;
    stroke = [];
    asked = '';
    state = { ...initialState(), setup: kept.setup };
    render();
  }
  return results;
}

void listen('tour-selftest', async () => {
  const results = await runSelftest();
  send({ type: 'selftest', results });
});

// Both listeners are in place: the app may now send "setup".
invoke('tour_event', { msg: { type: 'ready' } }).then(
  () => (status.textContent = ''),
  (failure: string) => (status.textContent = failure),
);
