// The card page: the bridge between the core's "nb" calls and the card engine, card_event back to
// the core, and the page's own controls (share button, quiz sheet, level slider, drag strip).
import { getCurrentWindow, invoke, listen } from '../../bridge';
import type { NotebookCard } from '../../engine/card';
import { toolIcon } from '../../engine/tool-icon';
import type { PageEngine } from '../../engine/globals';
import { reportPageErrors } from '../shared/page';
import { installTooltips } from '../shared/tooltips';
import { decorate, defaultFrame, frameFrom, route, shareTitle, stripPlace, type Frame, type Message } from './frame';
import * as level from './level';
import * as quiz from './quiz';

const strip = document.getElementById('drag-strip')!;
let frame: Frame = defaultFrame;
let card: NotebookCard | null = null;

function send(msg: Message): void {
  invoke<void>('card_event', { msg }).catch((failure: string) => console.error('card: message not sent:', failure));
}

function facts() {
  return { scene: card?.scene ?? '', question: card?.question ?? '', title: card?.title ?? '' };
}

function placeStrip(): void {
  const place = stripPlace(frame, levelState.shown);
  Object.assign(strip.style, {
    left: `${place.left}px`,
    top: `${place.top}px`,
    height: `${place.height}px`,
    right: 'right' in place ? `${place.right}px` : 'auto',
    width: 'width' in place ? `${place.width}px` : '',
  });
}

/** Every message of the engine, the word list and the page goes out here. */
function post(msg: Message): void {
  if (msg.type === 'size') {
    frame = frameFrom(msg);
    placeStrip();
  }
  send(decorate(msg, facts()));
}

strip.addEventListener('mousedown', (event) => {
  if (event.button !== 0) return;
  event.preventDefault();
  getCurrentWindow()
    .startDragging()
    .catch((failure: string) => console.error('card: drag failed:', failure));
});

reportPageErrors((msg) => post(msg));
installTooltips();

// ---- share button ---------------------------------------------------------------------------

const share = { busy: false, copied: false };
const shareButton = document.createElement('button');
shareButton.type = 'button';
shareButton.className = 'nb-tool';
shareButton.innerHTML = toolIcon(
  'M8 11l3.5-3.5M7 8.5L5.3 10.2a2.5 2.5 0 0 0 3.5 3.5L10.5 12M12 10.5l1.7-1.7a2.5 2.5 0 0 0-3.5-3.5L8.5 7',
);
shareButton.addEventListener('click', (event) => {
  event.stopPropagation();
  share.busy = true;
  updateShare();
  post({ type: 'share' });
});

function updateShare(): void {
  const complete = card?.complete ?? false;
  shareButton.disabled = !complete || share.busy;
  shareButton.title = shareTitle(complete, share.copied);
}

function shared(state: unknown, text: unknown): void {
  share.busy = false;
  const message = typeof text === 'string' && text !== '' ? text : null;
  if (state === 'shared') {
    share.copied = true;
    card?.notice(message ?? 'Link copied', { action: { label: 'Open', run: () => post({ type: 'shareOpen' }) } });
  } else {
    card?.notice(message ?? 'Could not make the link.', { error: true });
  }
  updateShare();
}

// ---- quiz -----------------------------------------------------------------------------------

let quizState = quiz.emptyQuiz();
const quizButton = document.createElement('button');
quizButton.type = 'button';
quizButton.className = 'nb-tool';
quizButton.innerHTML = toolIcon('M6.5 7a3 3 0 1 1 4 2.8c-.7.3-1 .8-1 1.6v.6M9.5 14.5v.3');
quizButton.addEventListener('click', (event) => {
  event.stopPropagation();
  if (quizState.open) closeQuiz();
  else openQuiz();
});

const sheet = document.createElement('div');
sheet.className = 'quiz';

function setQuiz(next: quiz.QuizState): void {
  quizState = next;
  renderQuiz();
}

function openQuiz(): void {
  if (!(card?.complete ?? false)) return;
  setQuiz({ ...quizState, open: true });
  if (!quizState.quiz && !quizState.making) askForQuiz();
}

function closeQuiz(): void {
  setQuiz({ ...quizState, open: false });
}

function clearQuiz(): void {
  setQuiz(quiz.emptyQuiz(quizState.generation + 1));
}

function askForQuiz(): void {
  const generation = quizState.generation + 1;
  setQuiz({ ...quiz.emptyQuiz(generation), open: true, making: true });
  const { question, title, scene } = facts();
  invoke('card_quiz', { question, title, scene }).then(
    (value) => {
      if (quizState.generation !== generation) return;
      const read = quiz.readQuiz(value);
      setQuiz({ ...quizState, making: false, quiz: read, error: read ? null : quiz.QUIZ_FAILED });
    },
    (failure: unknown) => {
      if (quizState.generation !== generation) return;
      const text = typeof failure === 'string' && failure !== '' ? failure : quiz.QUIZ_FAILED;
      setQuiz({ ...quizState, making: false, error: text });
    },
  );
}

function el(tag: string, className: string, text?: string): HTMLElement {
  const node = document.createElement(tag);
  node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

function action(label: string, run: () => void, primary = false): HTMLButtonElement {
  const node = el('button', primary ? 'quiz-btn primary' : 'quiz-btn', label) as HTMLButtonElement;
  node.type = 'button';
  node.addEventListener('click', (event) => {
    event.stopPropagation();
    run();
  });
  return node;
}

function renderQuiz(): void {
  const v = quiz.view(quizState);
  quizButton.title = quiz.buttonTitle(card?.complete ?? false, quizState.open);
  quizButton.disabled = !(card?.complete ?? false) && !quizState.open;
  quizButton.toggleAttribute('data-open', quizState.open);
  card?.layer.toggleAttribute('data-on', v !== 'closed');
  sheet.replaceChildren();
  const back = () => action('Back to the answer', closeQuiz);
  if (v === 'making') {
    sheet.append(el('div', 'quiz-wait'), el('p', 'quiz-note', 'Making 3 questions about this…'), row(back()));
  } else if (v === 'failed') {
    sheet.append(
      el('p', 'quiz-error', quizState.error ?? quiz.QUIZ_FAILED),
      row(back(), action('Try again', askForQuiz, true)),
    );
  } else if (v === 'question') {
    renderQuestion(back);
  } else if (v === 'score') {
    const count = quizState.quiz!.questions.length;
    const right = quiz.rightCount(quizState);
    sheet.append(
      el('div', 'quiz-score', `${right} / ${count}`),
      el('p', 'quiz-verdict', quiz.scoreVerdict(right, count)),
      row(action('New questions', askForQuiz, true), back()),
    );
  }
}

function row(...buttons: HTMLElement[]): HTMLElement {
  const node = el('div', 'quiz-row');
  node.append(...buttons);
  return node;
}

function renderQuestion(back: () => HTMLButtonElement): void {
  const questions = quizState.quiz!.questions;
  const i = quizState.current;
  const q = questions[i];
  const picked = quizState.answers[i];
  const head = el('div', 'quiz-head');
  head.append(el('span', 'quiz-count', `Question ${i + 1} of ${questions.length}`));
  const dots = el('span', 'quiz-dots');
  questions.forEach((other, k) => {
    const answer = quizState.answers[k];
    const state = k === i ? 'current' : answer == null ? '' : answer === other.answer ? 'right' : 'wrong';
    const dot = el('span', 'quiz-dot');
    if (state) dot.dataset.state = state;
    dots.append(dot);
  });
  head.append(dots);
  sheet.append(head, el('p', 'quiz-question', q.question));
  const choices = el('div', 'quiz-choices');
  q.choices.forEach((choice, k) => {
    const node = el('button', 'quiz-choice') as HTMLButtonElement;
    node.type = 'button';
    node.append(el('span', 'quiz-letter', quiz.letter(k)), el('span', '', choice));
    if (picked != null) {
      node.disabled = true;
      node.dataset.state = k === q.answer ? 'right' : k === picked ? 'wrong' : 'faded';
    }
    node.addEventListener('click', (event) => {
      event.stopPropagation();
      setQuiz(quiz.pick(quizState, k));
    });
    choices.append(node);
  });
  sheet.append(choices);
  if (picked == null) {
    sheet.append(el('p', 'quiz-hint', `Pick one, or press A–${quiz.letter(q.choices.length - 1)}`), row(back()));
  } else {
    const verdict = el('p', 'quiz-why');
    verdict.append(el('b', picked === q.answer ? 'right' : 'wrong', picked === q.answer ? 'Right' : 'Not quite'));
    verdict.append(document.createTextNode(` ${q.why}`));
    const last = i + 1 >= questions.length;
    sheet.append(verdict, row(back(), action(last ? 'See my score' : 'Next question', next, true)));
  }
}

function next(): void {
  setQuiz(quiz.advance(quizState));
}

addEventListener(
  'keydown',
  (event) => {
    if (!quizState.open) return;
    const act = quiz.keyAction(event.key, event.ctrlKey, event.metaKey);
    if (!act) return;
    event.preventDefault();
    event.stopPropagation();
    if (act.kind === 'close') closeQuiz();
    else if (act.kind === 'next') next();
    else if (act.kind === 'pick') setQuiz(quiz.pick(quizState, act.choice));
  },
  true,
);

// ---- level slider ---------------------------------------------------------------------------

let levelState: level.LevelState = level.hiddenLevel;
const slider = el('div', 'level');
const track = el('div', 'level-track');
const knob = el('div', 'level-knob');
const levelName = el('span', 'level-name');
track.append(...level.LEVEL_POSITIONS.map(() => el('span', 'level-stop')), knob);
slider.append(track, levelName);
slider.tabIndex = 0;
slider.setAttribute('role', 'slider');

function setLevel(next: level.LevelState): void {
  const wasShown = levelState.shown;
  levelState = next;
  renderLevel();
  if (wasShown !== next.shown) placeStrip();
}

function chooseLevel(to: level.Level): void {
  const chosen = level.choose(levelState, to);
  setLevel(chosen.state);
  if (chosen.post) post({ type: 'level', level: to });
}

function renderLevel(): void {
  slider.hidden = !levelState.shown;
  slider.toggleAttribute('data-off', level.isOff(levelState));
  slider.toggleAttribute('data-busy', levelState.busy);
  slider.title = level.title(levelState);
  levelName.textContent = level.name(levelState);
  slider.setAttribute('aria-valuetext', level.name(levelState));
  const at = levelState.level ? level.LEVELS.indexOf(levelState.level) : 1;
  knob.style.left = `${level.LEVEL_POSITIONS[at]}px`;
  [...track.querySelectorAll('.level-stop')].forEach((stop, k) => {
    (stop as HTMLElement).style.left = `${level.LEVEL_POSITIONS[k]}px`;
    stop.toggleAttribute('data-drawn', levelState.drawn.includes(level.LEVELS[k]));
  });
}

slider.addEventListener('keydown', (event) => {
  const to = level.keyLevel(levelState, event.key);
  if (!to) return;
  event.preventDefault();
  event.stopPropagation();
  chooseLevel(to);
});

track.addEventListener('pointerdown', (event) => {
  if (level.isOff(levelState)) return;
  event.preventDefault();
  event.stopPropagation();
  const left = track.getBoundingClientRect().left;
  const at = (e: PointerEvent) => Math.max(0, Math.min(level.TRACK, e.clientX - left));
  knob.style.left = `${at(event)}px`;
  const move = (e: PointerEvent) => (knob.style.left = `${at(e)}px`);
  const up = (e: PointerEvent) => {
    removeEventListener('pointermove', move);
    removeEventListener('pointerup', up);
    renderLevel();
    chooseLevel(level.snap(at(e)));
  };
  addEventListener('pointermove', move);
  addEventListener('pointerup', up);
});

// ---- the engine and the core's calls --------------------------------------------------------

function makeCard(): NotebookCard | null {
  const { NotebookCard, tidewickWords } = globalThis as PageEngine;
  if (!NotebookCard) {
    console.error('card: the card engine is not loaded');
    return null;
  }
  const made = new NotebookCard(document.body, { post, margin: 26, autoplay: true, followup: true });
  tidewickWords?.attach(made, { drawIt: () => post({ type: 'drawIt' }) });
  // Linux has no "show in folder" selection: the file manager opens the folder.
  made.setRevealLabel('Open folder');
  made.addTool(quizButton, 'first');
  made.addTool(shareButton, 'beforeDownload');
  made.stripStart.append(slider);
  made.layer.append(sheet);
  made.onChange(() => {
    updateShare();
    renderQuiz();
  });
  return made;
}

card = makeCard();
renderLevel();
renderQuiz();
updateShare();
placeStrip();

type Call = { fn?: unknown; args?: unknown };

function call({ fn, args }: Call): void {
  const list = Array.isArray(args) ? args : [];
  const kind = route(fn);
  if (kind === 'unknown') {
    console.warn('card: unknown call', fn);
    return;
  }
  if (kind === 'page') {
    if (fn === 'shared') shared(list[0], list[1]);
    else if (fn === 'level') setLevel(level.fromCore(list[0], list[1], list[2]));
    else if (fn === 'quizPreview') setQuiz(quiz.preview(quizState, list[0], list[1], list[2]));
    else if (fn === 'quizClose') clearQuiz();
    return;
  }
  if (!card) return;
  const method = (card as unknown as Record<string, (...a: unknown[]) => void>)[fn as string];
  method.apply(card, list);
  if (fn === 'start' || fn === 'reset' || fn === 'load') {
    share.busy = false;
    share.copied = false;
    clearQuiz();
  }
  updateShare();
  renderQuiz();
}

listen<Call>('nb', ({ payload }) => call(payload ?? {})).then(() => post({ type: 'ready' }));
