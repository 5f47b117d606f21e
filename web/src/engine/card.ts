// NotebookCard: the card that draws an answer step by step, with its tool row, notices, follow-up
// box, playback, and the export mode the export page films.
import { Doc, type Spot } from './doc';
import { buildShape, buildSwash, HAND_FONT, sketch, startFlows, svgElement, type Built } from './draw';
import { frameOf, LayoutCache, layStep, roughMeasure, type Laid, type Measure, type Rect } from './layout';
import { LineReader, TEXT_SIZES } from './script';
import { CARD_CSS } from './style';
import { advanceAt, filmMs } from './timing';
import { toolIcon } from './tool-icon';

export type CardMessage = Record<string, unknown> & { type: string };

export interface CardOptions {
  post?: (msg: CardMessage) => void;
  margin?: number;
  autoplay?: boolean;
  followup?: boolean;
}

export interface Snapshot {
  title: string;
  steps: { title: string; caption: string }[];
  index: number;
  streaming: boolean;
  skipped: number;
}

export type ToolPlace = 'first' | 'beforeDownload';

interface NoticeAction {
  label: string;
  run: () => void;
}

const STRIP = 30;
const PAD = 18;
const MIN_CARD_WIDTH = 470;
/**
 * Script time the card may spend in one display frame. Laying out, building the hand-drawn paths
 * and starting their animations stop here; what is left waits for the next frame, and spare time
 * builds the shapes of the step that comes next.
 */
const FRAME_BUDGET_MS = 4;
const WARM_SLICE_MS = 3;
const WARM_PAUSE_MS = 16;
/** A page that is shown but gets no frame for this long is drawn by a timer instead. */
const FRAME_LATE_MS = 250;
const DEFAULT_WAIT = 'Sketching it out…';
const NO_DRAWING = 'Claude replied, but not with a drawing. Try again.';

const toolIcons: Record<string, string> = {
  save: 'M4 3h8l3 3v9H4zM7 3v4h5V3M7 15v-5h5v5',
  download: 'M9.5 3v9M5.5 8.5l4 4 4-4M3.5 15.5h12',
  close: 'M5 5l9 9M14 5l-9 9',
  prev: 'M11.5 4.5L6.5 9.5l5 5',
  next: 'M7.5 4.5l5 5-5 5',
  play: 'M6.5 4.5v10l8-5z',
  pause: 'M6.5 4.5v10M12.5 4.5v10',
};


function div(className: string, parent?: HTMLElement): HTMLDivElement {
  const node = document.createElement('div');
  node.className = className;
  parent?.append(node);
  return node;
}

function button(className: string, title: string, icon: string | null, onClick: () => void): HTMLButtonElement {
  const node = document.createElement('button');
  node.type = 'button';
  node.className = className;
  node.title = title;
  if (icon) node.innerHTML = toolIcon(icon);
  node.addEventListener('click', (event) => {
    event.stopPropagation();
    onClick();
  });
  return node;
}

let styled = false;
function addStyle(): void {
  if (styled) return;
  styled = true;
  const style = document.createElement('style');
  style.textContent = CARD_CSS;
  document.head.append(style);
}

function canvasMeasure(): Measure {
  const context = document.createElement('canvas').getContext('2d');
  if (!context) return roughMeasure;
  const cache = new Map<string, number>();
  let font = '';
  return (text, size, bold) => {
    const key = `${size}|${bold ? 1 : 0}|${text}`;
    let width = cache.get(key);
    if (width === undefined) {
      const wanted = `${bold ? 700 : 400} ${size}px ${HAND_FONT}`;
      // Setting the font parses it anew each time, even when it is the same.
      if (wanted !== font) context.font = font = wanted;
      width = context.measureText(text).width;
      cache.set(key, width);
    }
    return width;
  };
}

interface Node {
  key: string;
  built: Built;
}

export class NotebookCard {
  readonly root: HTMLDivElement;
  readonly card: HTMLDivElement;
  /** Space at the start of the strip for the page's own controls. */
  readonly stripStart: HTMLDivElement;
  /** A layer over the card below the strip, for sheets the page shows (the quiz). */
  readonly layer: HTMLDivElement;
  readonly tools: HTMLDivElement;
  readonly saveButton: HTMLButtonElement;
  readonly downloadButton: HTMLButtonElement;

  doc = new Doc();
  scene = '';
  question = '';
  index = -1;
  streaming = false;
  ended = false;
  failedText: string | null = null;
  words = false;

  private post: (msg: CardMessage) => void;
  private margin: number;
  private autoplay: boolean;
  private followupOn: boolean;
  private reader = new LineReader((op) => this.doc.push(op));
  private layouts = new LayoutCache(roughMeasure);
  /** Shapes built ahead of their step, by seed and key, waiting to be put on the sheet. */
  private prebuilt = new Map<string, Built>();
  /** What the last finished prebuild covered: step index and how much had been fed. */
  private prebuiltFor = '';
  private fed = 0;
  private nodes = new Map<string, Node>();
  /** Shapes sketched in since the shown step was shown. */
  private sketched = new Set<string>();
  private swashes = new Map<string, Node>();
  private playing = true;
  private shownAt = 0;
  private drawnAt = 0;
  private clock = 0;
  private timer: ReturnType<typeof setTimeout> | undefined;
  private frame: number | undefined;
  private frameTimer: ReturnType<typeof setTimeout> | undefined;
  private exportOn = false;
  private stillMode = false;
  private lastSnapshot = '';
  private lastStep = '';
  private lastPoint = '';
  private lastSize = '';
  private want3dSent = false;
  private body: HTMLElement | null = null;
  private bodyHeight = 0;
  private noticeTimer: ReturnType<typeof setTimeout> | undefined;
  private revealLabel = 'Show in folder';
  private changeListeners: (() => void)[] = [];
  private saveState = 'none';
  // Sizes come after the browser's own layout, so a redraw never forces one.
  private sizeWatch: ResizeObserver | null = null;

  private readonly titleEl: HTMLDivElement;
  private readonly questionEl: HTMLDivElement;
  private readonly headingEl: HTMLDivElement;
  private readonly subEl: HTMLDivElement;
  private readonly svg: SVGSVGElement;
  private readonly swashLayer: SVGGElement;
  private readonly shapeLayer: SVGGElement;
  private readonly bodyHost: HTMLDivElement;
  private readonly sayEl: HTMLDivElement;
  private readonly dots: HTMLDivElement;
  private readonly count: HTMLDivElement;
  private readonly playButton: HTMLButtonElement;
  private readonly waitEl: HTMLDivElement;
  private readonly failEl: HTMLDivElement;
  private readonly failText: HTMLSpanElement;
  private readonly toast: HTMLDivElement;
  private readonly menu: HTMLDivElement;
  private readonly videoItem: HTMLButtonElement;
  private readonly follow: HTMLDivElement;
  private readonly followInput: HTMLInputElement;
  private readonly ring: SVGSVGElement;

  constructor(host: HTMLElement, options: CardOptions = {}) {
    addStyle();
    this.post = options.post ?? (() => {});
    this.margin = options.margin ?? 26;
    this.autoplay = options.autoplay ?? true;
    this.followupOn = options.followup ?? true;

    this.root = div('nb-root', host);
    this.card = div('nb-card', this.root);
    const strip = div('nb-strip', this.card);
    this.stripStart = div('nb-left', strip);
    this.titleEl = div('nb-title', strip);
    this.tools = div('nb-tools', strip);
    this.saveButton = button('nb-tool', 'Save to Notes', toolIcons.save, () => this.post({ type: 'save' }));
    this.downloadButton = button('nb-tool', 'Download', toolIcons.download, () => this.toggleMenu());
    const close = button('nb-tool', 'Close', toolIcons.close, () => this.post({ type: 'close' }));
    this.tools.append(this.saveButton, this.downloadButton, close);
    this.ring = svgElement('svg', { class: 'nb-ring', viewBox: '0 0 28 26' }) as SVGSVGElement;
    this.downloadButton.append(this.ring);

    this.menu = div('nb-menu', this.card);
    const item = (label: string, format: string) => {
      const node = button('', label, null, () => {
        this.toggleMenu(false);
        this.post({ type: 'download', format, index: Math.max(0, this.index) });
      });
      node.textContent = label;
      this.menu.append(node);
      return node;
    };
    item('This step as a picture (PNG)', 'png');
    item('All steps as a PDF', 'pdf');
    this.videoItem = item('The whole answer as a video (MP4)', 'mp4');

    this.questionEl = div('nb-question', this.card);
    const head = div('nb-head', this.card);
    this.headingEl = div('nb-heading', head);
    this.subEl = div('nb-sub', head);
    this.svg = svgElement('svg', { class: 'nb-sheet' }) as SVGSVGElement;
    this.svg.style.fontFamily = HAND_FONT;
    this.swashLayer = svgElement('g', { class: 'nb-swashes' }) as SVGGElement;
    this.shapeLayer = svgElement('g', { class: 'nb-shapes' }) as SVGGElement;
    this.svg.append(this.swashLayer, this.shapeLayer);
    this.card.append(this.svg);
    this.bodyHost = div('nb-body nb-words', this.card);
    this.bodyHost.hidden = true;
    this.sayEl = div('nb-say', this.card);
    this.waitEl = div('nb-wait', this.card);
    this.failEl = div('nb-fail', this.card);
    this.failText = document.createElement('span');
    this.failEl.append(
      this.failText,
      Object.assign(button('', 'Try again', null, () => this.post({ type: 'retry' })), { textContent: 'Try again' }),
    );
    const nav = div('nb-nav', this.card);
    nav.append(button('nb-tool', 'Back a step', toolIcons.prev, () => this.userGoto(this.index - 1)));
    this.playButton = button('nb-tool', 'Pause', toolIcons.pause, () => this.togglePlay());
    nav.append(this.playButton);
    nav.append(button('nb-tool', 'Next step', toolIcons.next, () => this.userGoto(this.index + 1)));
    this.dots = div('nb-dots', nav);
    this.count = div('nb-count', nav);
    const foot = div('nb-foot', this.card);
    foot.textContent = 'tidewick';
    this.layer = div('nb-layer', this.card);
    this.toast = div('nb-toast', this.card);

    this.follow = div('nb-follow', this.root);
    this.followInput = document.createElement('input');
    this.followInput.placeholder = 'Ask a follow-up…';
    this.followInput.addEventListener('keydown', (event) => {
      if (event.key !== 'Enter') return;
      const text = this.followInput.value.trim();
      if (text === '') return;
      this.followInput.value = '';
      this.post({ type: 'followup', text });
    });
    this.follow.append(this.followInput);

    this.root.style.setProperty('--nb-margin', `${this.margin}px`);
    this.root.style.setProperty('--nb-strip', `${STRIP}px`);
    host.addEventListener('click', () => this.toggleMenu(false));
    addEventListener('keydown', (event) => this.onKey(event));

    if (typeof document.fonts?.load === 'function') {
      this.layouts = new LayoutCache(canvasMeasure());
      void Promise.all([document.fonts.load(`400 19px ${HAND_FONT}`), document.fonts.load(`700 19px ${HAND_FONT}`)])
        .catch(() => undefined)
        .then(() => {
          this.layouts = new LayoutCache(canvasMeasure());
          this.prebuilt.clear();
          this.prebuiltFor = '';
          this.nodes.clear();
          this.shapeLayer.replaceChildren();
          this.invalidate();
          this.warmUp();
        });
    } else {
      this.warmUp();
    }
    if (typeof ResizeObserver === 'function') {
      this.sizeWatch = new ResizeObserver(() => this.reportSize(this.root.getBoundingClientRect()));
      this.sizeWatch.observe(this.root);
    }
    this.reset();
    this.updateTools();
  }

  // ---- page functions -------------------------------------------------------------------------

  start(question?: unknown): void {
    this.clearAnswer();
    this.question = typeof question === 'string' ? question : '';
    this.questionEl.textContent = this.question.trim() === '' ? 'Explaining…' : this.question;
    this.streaming = true;
    this.saved('none');
    this.hideNotice();
    this.waiting(true);
    this.root.hidden = false;
    this.render();
  }

  reset(): void {
    this.clearAnswer();
    this.failed(null);
    this.waiting(false);
    this.render();
  }

  feed(text: unknown): void {
    if (typeof text !== 'string' || text === '') return;
    if (!this.streaming && !this.ended) this.streaming = true;
    this.scene += text;
    this.reader.feed(text);
    this.fed++;
    this.invalidate();
  }

  end(): void {
    this.reader.end();
    this.fed++;
    this.streaming = false;
    this.ended = true;
    if (!this.words && this.doc.steps.length === 0 && !this.doc.want3d) this.failed(NO_DRAWING);
    this.invalidate();
    this.changed();
  }

  load(script: unknown, question?: unknown): void {
    this.start(question);
    this.feed(script);
    this.end();
  }

  waiting(on: unknown, text?: unknown): void {
    const show = on === true;
    this.waitEl.textContent = typeof text === 'string' && text !== '' ? text : DEFAULT_WAIT;
    this.waitEl.toggleAttribute('data-on', show);
  }

  failed(text: unknown): void {
    this.failedText = typeof text === 'string' ? text : null;
    this.failText.textContent = this.failedText ?? '';
    this.failEl.toggleAttribute('data-on', this.failedText !== null);
    if (this.failedText !== null) {
      this.waiting(false);
      this.streaming = false;
    }
    this.changed();
  }

  goto(index: unknown): void {
    const i = typeof index === 'number' ? index : Number(index);
    if (!Number.isFinite(i) || this.doc.steps.length === 0) return;
    this.show(Math.max(0, Math.min(this.doc.steps.length - 1, Math.trunc(i))));
  }

  next(): void {
    this.goto(this.index + 1);
  }

  prev(): void {
    this.goto(this.index - 1);
  }

  setFollowup(on: unknown): void {
    this.followupOn = on === true;
    this.updateTools();
  }

  saved(state: unknown, text?: unknown): void {
    this.saveState = state === 'saving' || state === 'saved' ? state : 'none';
    this.saveButton.dataset.state = this.saveState;
    this.saveButton.title = this.saveState === 'saved' ? 'Saved to Notes' : 'Save to Notes';
    const message = typeof text === 'string' ? text : '';
    if (this.saveState === 'saved' && message !== '') {
      this.notice(message, { action: { label: 'Open', run: () => this.post({ type: 'openSaved' }) } });
    } else if (this.saveState === 'none' && message !== '') {
      this.notice(message, { error: true });
    }
    this.updateTools();
  }

  exporting(progress: unknown, text?: unknown): void {
    const p = typeof progress === 'number' && Number.isFinite(progress) ? Math.max(0, Math.min(1, progress)) : 0;
    this.drawRing(p > 0 && p < 1 ? p : null);
    const message = typeof text === 'string' ? text : '';
    if (message !== '') {
      const percent = p > 0.005 && p < 1 ? ` ${Math.round(p * 100)}%` : '';
      this.notice(message + percent, { sticky: true });
    }
  }

  exported(ok: unknown, text?: unknown): void {
    this.drawRing(null);
    const message = typeof text === 'string' && text !== '' ? text : null;
    if (ok === true) {
      this.notice(message ?? 'Saved to Downloads', {
        action: { label: this.revealLabel, run: () => this.post({ type: 'reveal' }) },
      });
    } else {
      this.notice(message ?? 'Could not make the download.', { error: true });
    }
  }

  // ---- what the page and the words layer use --------------------------------------------------

  get title(): string {
    return this.doc.card.title;
  }

  get complete(): boolean {
    return this.ended && this.failedText === null && this.doc.steps.length > 0;
  }

  snapshot(): Snapshot {
    return {
      title: this.doc.card.title,
      steps: this.doc.steps.map((s) => ({ title: s.title, caption: s.say })),
      index: Math.max(0, this.index),
      streaming: this.streaming,
      skipped: this.reader.skipped,
    };
  }

  /** Adds a button of the page to the tool row. */
  addTool(node: HTMLElement, place: ToolPlace): void {
    if (place === 'first') this.tools.prepend(node);
    else this.tools.insertBefore(node, this.downloadButton);
  }

  /** Calls back whenever completeness or the save and download buttons change. */
  onChange(listener: () => void): void {
    this.changeListeners.push(listener);
  }

  notice(text: string, options: { action?: NoticeAction; error?: boolean; sticky?: boolean } = {}): void {
    clearTimeout(this.noticeTimer);
    // The text gives way (cut with an ellipsis, whole in its title) so the button stays whole.
    const words = document.createElement('span');
    words.className = 'nb-toast-text';
    words.textContent = text;
    words.title = text;
    this.toast.replaceChildren(words);
    if (options.action) {
      const { label, run } = options.action;
      const act = button('', label, null, () => {
        this.hideNotice();
        run();
      });
      act.textContent = label;
      this.toast.append(act);
    }
    this.toast.toggleAttribute('data-error', options.error === true);
    this.toast.setAttribute('data-on', '');
    if (!options.sticky) this.noticeTimer = setTimeout(() => this.hideNotice(), options.action ? 7000 : 4000);
  }

  hideNotice(): void {
    clearTimeout(this.noticeTimer);
    this.toast.removeAttribute('data-on');
  }

  /** The label of the notice button that shows an exported file. */
  setRevealLabel(label: string): void {
    this.revealLabel = label;
  }

  /** Feeds the engine without touching the kept scene (the words layer's own drawn card). */
  feedOwn(text: string): void {
    this.reader.feed(text);
    this.fed++;
    this.invalidate();
  }

  setScene(scene: string): void {
    this.scene = scene;
  }

  /** Shows an HTML body in place of the drawing (a words card); null brings the drawing back. */
  setBody(body: HTMLElement | null, height = 0): void {
    this.body = body;
    this.bodyHeight = height;
    this.bodyHost.replaceChildren(...(body ? [body] : []));
    this.bodyHost.hidden = body === null;
    this.svg.style.display = body ? 'none' : '';
    this.invalidate();
  }

  setWords(on: boolean): void {
    this.words = on;
    this.videoItem.hidden = on;
  }

  // ---- export mode ----------------------------------------------------------------------------

  exportMode(foot?: unknown): { width: number; height: number; steps: number } {
    this.exportOn = true;
    this.autoplay = false;
    this.followupOn = false;
    this.margin = 0;
    this.stopTimers();
    this.root.style.setProperty('--nb-margin', '0px');
    document.body.classList.add('nb-export');
    document.body.classList.toggle('nb-nofoot', foot === false);
    this.hideNotice();
    this.updateTools();
    this.render();
    return this.exportInfo();
  }

  exportInfo(): { width: number; height: number; steps: number } {
    const box = this.card.getBoundingClientRect();
    return { width: Math.round(box.width), height: Math.round(box.height), steps: this.doc.steps.length };
  }

  private filmed: Animation[] = [];
  private filmDrawn = 0;
  private filmLoops = false;

  exportStep(index: unknown, film?: unknown): { duration: number; drawn: number; loops: boolean } {
    const zero = { duration: 0, drawn: 0, loops: false };
    this.stopTimers();
    for (const animation of document.getAnimations()) finish(animation);
    this.filmed = [];
    if (this.doc.steps.length === 0) return zero;
    const i = Math.max(0, Math.min(this.doc.steps.length - 1, Math.trunc(Number(index) || 0)));
    this.stillMode = film !== true;
    document.body.classList.toggle('nb-still', this.stillMode);
    this.clearNodes();
    this.index = -1;
    const busy = this.show(i);
    if (this.stillMode) {
      for (const animation of document.getAnimations()) finish(animation);
      return zero;
    }
    this.filmed = document.getAnimations();
    let drawn = 0;
    let loops = false;
    for (const animation of this.filmed) {
      animation.pause();
      animation.currentTime = 0;
      const end = animation.effect?.getComputedTiming().endTime;
      const endMs = typeof end === 'number' ? end : Number(end);
      if (!Number.isFinite(endMs)) loops = true;
      else drawn = Math.max(drawn, endMs);
    }
    this.filmDrawn = Math.round(drawn);
    this.filmLoops = loops;
    return { duration: filmMs(this.doc.steps[i].say, busy, drawn), drawn: this.filmDrawn, loops };
  }

  exportSeek(t: unknown): boolean {
    const at = Math.max(0, Number(t) || 0);
    for (const animation of this.filmed) animation.currentTime = at;
    return !this.filmLoops && at >= this.filmDrawn;
  }

  // ---- inside ---------------------------------------------------------------------------------

  /**
   * The first drawing pays for compiling the drawing code and for measuring in the hand face; pay
   * it while the card waits, a few sample shapes in each short task, and stop once an answer comes.
   */
  private warmUp(round = 0, from = 0): void {
    if (this.streaming || this.index >= 0) return;
    const doc = new Doc();
    const reader = new LineReader((op) => doc.push(op));
    reader.feed(WARM_UP);
    reader.end();
    const measure = this.layouts.measure;
    const laid = layStep(doc.visible(0), measure);
    if (from === 0) {
      frameOf(doc.card, [], layStep(doc.pageEls(0), measure));
      for (const size of Object.values(TEXT_SIZES)) for (const bold of [false, true]) measure(`warm ${round}`, size, bold);
    }
    const until = performance.now() + WARM_SLICE_MS;
    let k = from;
    while (k < laid.length && performance.now() < until) {
      buildShape(laid[k], `warm${round}${laid[k].shape.id}`);
      k++;
    }
    if (k < laid.length) setTimeout(() => this.warmUp(round, k), WARM_PAUSE_MS);
    else if (round < 2) setTimeout(() => this.warmUp(round + 1, 0), WARM_PAUSE_MS);
  }

  private clearAnswer(): void {
    this.stopTimers();
    this.doc = new Doc();
    this.reader = new LineReader((op) => this.doc.push(op));
    this.scene = '';
    this.index = -1;
    this.streaming = false;
    this.ended = false;
    this.want3dSent = false;
    this.playing = true;
    this.lastSnapshot = '';
    this.lastStep = '';
    this.lastPoint = '';
    this.failed(null);
    this.setBody(null);
    this.setWords(false);
    this.clearNodes();
    setText(this.headingEl, '');
    setText(this.subEl, '');
    setText(this.sayEl, '');
    setText(this.titleEl, '');
    this.toggleMenu(false);
  }

  private clearNodes(): void {
    this.nodes.clear();
    this.prebuilt.clear();
    this.prebuiltFor = '';
    this.sketched.clear();
    this.swashes.clear();
    this.shapeLayer.replaceChildren();
    this.swashLayer.replaceChildren();
  }

  private stopTimers(): void {
    clearTimeout(this.timer);
    this.timer = undefined;
    if (this.frame !== undefined) cancelAnimationFrame(this.frame);
    clearTimeout(this.frameTimer);
    this.frame = undefined;
    this.frameTimer = undefined;
  }

  /** Redraws at most once a display frame. */
  private invalidate(): void {
    if (this.exportOn) {
      this.render();
      return;
    }
    if (this.frame !== undefined || this.frameTimer !== undefined) return;
    const run = () => {
      if (this.frame !== undefined) cancelAnimationFrame(this.frame);
      clearTimeout(this.frameTimer);
      this.frame = undefined;
      this.frameTimer = undefined;
      this.render();
    };
    this.frame = requestAnimationFrame(run);
    // A hidden window may get no frames; a shown one that is merely slow waits for its frame, so
    // redraws never pile up between two frames.
    this.frameTimer = setTimeout(run, document.hidden ? 16 : FRAME_LATE_MS);
  }

  private render(): void {
    const deadline = this.exportOn ? Infinity : performance.now() + FRAME_BUDGET_MS;
    const doc = this.doc;
    setText(this.titleEl, doc.card.title);
    if (doc.want3d && !this.want3dSent) {
      this.want3dSent = true;
      this.post({ type: 'want3d', why: doc.want3d.why });
    }
    let pending = false;
    if (doc.steps.length > 0) {
      this.waiting(false);
      if (this.index < 0) this.turnTo(0);
      const drawn = this.draw(this.index, !this.exportOn && !this.stillMode, deadline);
      // Building ahead takes only frames in which the shown step had nothing left to do.
      pending = drawn.pending || (drawn.worked ? this.prebuildDue() : this.prebuild(deadline));
    } else {
      this.draw(-1, false, deadline);
    }
    this.updateNav();
    this.updateTools();
    this.report();
    this.schedule();
    if (pending) this.invalidate();
  }

  /** Shows step `i` and sketches what it draws; in export mode returns the drawing time in ms. */
  private show(i: number): number {
    this.turnTo(i);
    if (!this.exportOn) {
      // Live, the drawing happens in the next frame, within that frame's budget.
      this.updateNav();
      this.invalidate();
      return 0;
    }
    const busy = this.draw(i, true, Infinity).busy;
    this.updateNav();
    return busy;
  }

  private turnTo(i: number): void {
    if (i === this.index) return;
    this.index = i;
    // Shapes already on the sheet stay; only those of the new step sketch in again.
    this.sketched.clear();
    this.clock = performance.now();
    this.shownAt = this.clock;
    this.drawnAt = this.clock;
    const step = this.doc.steps[i];
    setText(this.headingEl, step.title);
    setText(this.subEl, step.sub);
    setText(this.sayEl, step.say);
    for (const node of [this.headingEl, this.sayEl]) {
      node.animate([{ opacity: 0 }, { opacity: 1 }], { duration: 350, fill: 'backwards', delay: node === this.sayEl ? 250 : 0 });
    }
  }

  /**
   * Brings the sheet in line with step `i`; new shapes of that step sketch in after the ones
   * before. Past the deadline, shapes still to build or start wait for the next frame (`pending`).
   */
  private draw(i: number, animate: boolean, deadline: number): Drawn {
    const doc = this.doc;
    if (i < 0) {
      this.sizeSheet({ x: 0, y: 0, w: doc.card.w, h: 0 });
      return { busy: 0, pending: false, worked: false };
    }
    const step = doc.steps[i];
    setText(this.headingEl, step.title);
    setText(this.subEl, step.sub);
    setText(this.sayEl, step.say);
    if (this.body) {
      this.sizeSheet({ x: 0, y: 0, w: doc.card.w, h: this.bodyHeight });
      return { busy: 0, pending: false, worked: false };
    }
    const shown = this.layouts.layStep(doc.visible(i), deadline);
    const page = shown && this.layouts.layStep(doc.pageEls(i), deadline);
    if (!shown || !page) return { busy: Math.max(0, this.drawnAt - this.clock), pending: true, worked: true };
    this.sizeSheet(frameOf(doc.card, shown, page));

    const now = performance.now();
    let at = Math.max(0, this.drawnAt - now);
    const keep = new Set<string>();
    const seedTitle = doc.card.title;
    const order: SVGGElement[] = [];
    let pending = false;
    // At least one shape gets on in each frame, however slow the frame's start was.
    let worked = false;
    for (const laid of shown) {
      const key = shapeKey(laid);
      const id = laid.shape.id;
      keep.add(id);
      let node = this.nodes.get(id);
      const stale = !node || node.key !== key;
      const due = animate && laid.shape.changedAt === i && (stale || !this.sketched.has(id));
      if ((stale || due) && worked && performance.now() > deadline) {
        pending = true;
        if (node) order.push(node.built.group);
        continue;
      }
      if (!node || stale) {
        node?.built.group.remove();
        const seed = `${seedTitle}\u0000${id}`;
        const ahead = `${seed}\u0000${key}`;
        node = { key, built: this.prebuilt.get(ahead) ?? buildShape(laid, seed) };
        this.prebuilt.delete(ahead);
        this.nodes.set(id, node);
        startFlows(node.built.group, this.exportOn);
        this.sketched.delete(id);
        worked = true;
      }
      if (due) {
        worked = true;
        this.sketched.add(id);
        at = sketch(node.built.pieces, at) + 60;
      }
      const opacity = step.focus && !step.focus.includes(id) ? '0.26' : '';
      if (node.built.group.style.opacity !== opacity) node.built.group.style.opacity = opacity;
      order.push(node.built.group);
    }
    for (const [id, node] of this.nodes) {
      if (!keep.has(id)) {
        node.built.group.remove();
        this.nodes.delete(id);
      }
    }
    order.forEach((group, k) => {
      if (this.shapeLayer.children[k] !== group) this.shapeLayer.insertBefore(group, this.shapeLayer.children[k] ?? null);
    });
    // Swashes follow their shapes, so they wait while any shape of the step does.
    at = this.drawSwashes(pending ? [] : step.hl, shown, animate, at, pending);
    this.drawnAt = Math.max(this.drawnAt, now + at);
    return { busy: Math.max(0, this.drawnAt - this.clock), pending, worked };
  }

  /** Whether the next step has shapes that may still need building ahead. */
  private prebuildDue(): boolean {
    const next = this.index + 1;
    if (this.exportOn || this.body || next >= this.doc.steps.length) return false;
    return this.prebuiltFor !== `${next}|${this.fed}`;
  }

  /**
   * Builds, within the frame's budget, the shapes the next step adds or changes, so turning to it
   * only puts them on the sheet. Returns whether some are left for another frame.
   */
  private prebuild(deadline: number): boolean {
    if (!this.prebuildDue()) return false;
    const next = this.index + 1;
    const pass = `${next}|${this.fed}`;
    const page = this.layouts.layStep(this.doc.pageEls(next), deadline);
    const shown = page && this.layouts.layStep(this.doc.visible(next), deadline);
    if (!shown) return true;
    const seedTitle = this.doc.card.title;
    let built = 0;
    for (const laid of shown) {
      const id = laid.shape.id;
      const key = shapeKey(laid);
      if (this.nodes.get(id)?.key === key) continue;
      const seed = `${seedTitle}\u0000${id}`;
      const ahead = `${seed}\u0000${key}`;
      if (this.prebuilt.has(ahead)) continue;
      if (built > 0 && performance.now() > deadline) return true;
      this.prebuilt.set(ahead, buildShape(laid, seed));
      built++;
    }
    this.prebuiltFor = pass;
    return false;
  }

  private drawSwashes(hl: string[], shown: Laid[], animate: boolean, at: number, keepOld = false): number {
    const byId = new Map(shown.map((l) => [l.shape.id, l]));
    const keep = new Set<string>(keepOld ? this.swashes.keys() : []);
    for (const id of hl) {
      const laid = byId.get(id);
      if (!laid) continue;
      const r = laid.bbox;
      const key = `${r.x},${r.y},${r.w},${r.h}`;
      keep.add(id);
      const node = this.swashes.get(id);
      if (node?.key === key) continue;
      node?.built.group.remove();
      const built = buildSwash(r, `${this.doc.card.title}\u0000hl\u0000${id}`);
      this.swashes.set(id, { key, built });
      this.swashLayer.append(built.group);
      if (animate) at = sketch(built.pieces, at);
    }
    for (const [id, node] of this.swashes) {
      if (!keep.has(id)) {
        node.built.group.remove();
        this.swashes.delete(id);
      }
    }
    return at;
  }

  private sizeSheet(frame: Rect): void {
    const attrs = {
      viewBox: `${frame.x} ${frame.y} ${frame.w} ${Math.max(1, frame.h)}`,
      width: String(frame.w),
      height: String(frame.h),
    };
    // Unchanged sizes are not written again: every write makes the browser lay the card out anew.
    for (const [name, value] of Object.entries(attrs)) {
      if (this.svg.getAttribute(name) !== value) this.svg.setAttribute(name, value);
    }
    const width = `${Math.max(MIN_CARD_WIDTH, Math.ceil(frame.w) + 2 * PAD)}px`;
    if (this.card.style.width !== width) this.card.style.width = width;
    const height = this.body ? `${this.bodyHeight}px` : '';
    if (this.body && this.bodyHost.style.height !== height) this.bodyHost.style.height = height;
  }

  private schedule(): void {
    clearTimeout(this.timer);
    this.timer = undefined;
    if (this.exportOn || !this.autoplay || !this.playing || this.index < 0) return;
    if (this.index + 1 >= this.doc.steps.length) return;
    const step = this.doc.steps[this.index];
    const wait = advanceAt(this.shownAt, this.drawnAt, step.say) - performance.now();
    this.timer = setTimeout(() => {
      this.timer = undefined;
      const again = advanceAt(this.shownAt, this.drawnAt, this.doc.steps[this.index]?.say ?? '');
      if (performance.now() + 5 < again) this.schedule();
      else if (this.index + 1 < this.doc.steps.length) this.show(this.index + 1);
    }, Math.max(0, wait));
  }

  private userGoto(i: number): void {
    if (i < 0 || i >= this.doc.steps.length) return;
    this.playing = false;
    this.show(i);
  }

  private togglePlay(): void {
    this.playing = !this.playing;
    if (this.playing && this.index + 1 >= this.doc.steps.length && !this.streaming && this.doc.steps.length > 1) {
      this.show(0);
    }
    this.updateNav();
    this.schedule();
  }

  private onKey(event: KeyboardEvent): void {
    if (event.defaultPrevented || this.exportOn || event.ctrlKey || event.metaKey) return;
    if (event.target instanceof HTMLInputElement || event.target instanceof HTMLTextAreaElement) return;
    if (event.key === 'ArrowRight') this.userGoto(this.index + 1);
    else if (event.key === 'ArrowLeft') this.userGoto(this.index - 1);
    else if (event.key === 'Escape') this.toggleMenu(false);
  }

  private toggleMenu(open?: boolean): void {
    this.menu.toggleAttribute('data-on', open ?? !this.menu.hasAttribute('data-on'));
  }

  private drawRing(progress: number | null): void {
    this.ring.replaceChildren();
    if (progress === null) return;
    const r = 11;
    const length = 2 * Math.PI * r;
    this.ring.append(
      svgElement('circle', {
        cx: 14,
        cy: 13,
        r,
        fill: 'none',
        stroke: '#4A80D2',
        'stroke-width': 2,
        'stroke-dasharray': `${length * progress} ${length}`,
        transform: 'rotate(-90 14 13)',
      }),
    );
  }

  private updateNav(): void {
    const n = this.doc.steps.length;
    if (this.dots.childElementCount !== n) {
      this.dots.replaceChildren(
        ...this.doc.steps.map((_, k) => {
          const dot = div('nb-dot');
          dot.addEventListener('click', () => this.userGoto(k));
          return dot;
        }),
      );
    }
    [...this.dots.children].forEach((dot, k) => dot.toggleAttribute('data-on', k === this.index));
    this.count.textContent = n > 0 && this.index >= 0 ? `${this.index + 1} / ${n}` : '';
    const title = this.playing ? 'Pause' : 'Play';
    if (this.playButton.title !== title) {
      this.playButton.innerHTML = toolIcon(this.playing ? toolIcons.pause : toolIcons.play);
      this.playButton.title = title;
    }
  }

  private updateTools(): void {
    const done = this.complete;
    const before = `${this.saveButton.disabled}|${this.downloadButton.disabled}`;
    this.saveButton.disabled = !done || this.saveState === 'saving';
    this.downloadButton.disabled = !done;
    this.follow.toggleAttribute('data-on', this.followupOn && done && !this.exportOn);
    if (before !== `${this.saveButton.disabled}|${this.downloadButton.disabled}`) this.changed();
  }

  private changed(): void {
    for (const listener of this.changeListeners) listener();
  }

  /** Tells the core what the card shows: snapshot, step, pointer spot and size, each when it changed. */
  private report(): void {
    if (this.exportOn) return;
    const snap = JSON.stringify(this.snapshot());
    if (snap !== this.lastSnapshot) {
      this.lastSnapshot = snap;
      this.post({ type: 'snapshot', ...this.snapshot() });
    }
    if (this.index >= 0) {
      const steps = this.doc.steps;
      const step = steps[this.index];
      const next = steps[this.index + 1];
      const stepMsg = {
        type: 'step',
        index: this.index,
        title: step.title,
        say: step.say,
        nextTitle: next?.title ?? '',
        nextSay: next?.say ?? '',
      };
      const stepKey = JSON.stringify(stepMsg);
      if (stepKey !== this.lastStep) {
        this.lastStep = stepKey;
        this.post(stepMsg);
      }
      const point: Spot | null = step.point;
      const pointKey = `${this.index}|${JSON.stringify(point)}`;
      if (pointKey !== this.lastPoint) {
        this.lastPoint = pointKey;
        this.post({ type: 'point', point: point ? { x: point.x, y: point.y, label: point.label } : null });
      }
    }
    if (!this.sizeWatch) this.reportSize(this.root.getBoundingClientRect());
  }

  private reportSize(box: { width: number; height: number }): void {
    if (this.exportOn) return;
    const width = Math.ceil(box.width) + 2 * this.margin;
    const height = Math.ceil(box.height) + 2 * this.margin;
    const sizeKey = `${width}x${height}`;
    if (box.width > 0 && sizeKey !== this.lastSize) {
      this.lastSize = sizeKey;
      this.post({ type: 'size', width, height, margin: this.margin, strip: STRIP });
    }
  }
}

// One shape of every kind, drawn once off the page at start.
const WARM_UP = [
  '{"t":"card","title":"warm up"}',
  '{"t":"step","title":"a"}',
  '{"t":"box","id":"b","x":10,"y":10,"text":"box"}',
  '{"t":"circle","id":"c","x":100,"y":40,"text":"c"}',
  '{"t":"ellipse","id":"e","x":200,"y":40}',
  '{"t":"dot","id":"d","x":250,"y":40}',
  '{"t":"poly","id":"p","points":[[0,0],[40,0],[20,30]]}',
  '{"t":"line","id":"l","from":"b","to":"c"}',
  '{"t":"path","id":"h","d":"M0 0 C10 10 20 10 30 0 Z"}',
  '{"t":"text","id":"t","x":10,"y":100,"text":"words","w":80}',
  '{"t":"icon","id":"i","name":"db","x":300,"y":40}',
  '{"t":"arrow","id":"a","from":"b","to":"e","label":"goes","bend":0.2,"flow":true}',
  '{"t":"brace","id":"r","from":"b.bottom","to":"c.bottom","label":"both"}',
].join('\n');

function finish(animation: Animation): void {
  try {
    animation.finish();
  } catch {
    // An endless animation (the dots of a flow arrow) cannot finish; it is left running.
  }
}

interface Drawn {
  /** Drawing time of the shown step so far, from when it was shown, in ms. */
  busy: number;
  /** Shapes are left for the next frame. */
  pending: boolean;
  /** Something was laid out, built or started in this frame. */
  worked: boolean;
}

/** Writing the same text again would still make the browser lay the page out anew. */
function setText(node: HTMLElement, text: string): void {
  if (node.textContent !== text) node.textContent = text;
}

function shapeKey(l: Laid): string {
  return JSON.stringify([l.shape.kind, l.geom, l.texts, l.colour.stroke, l.width, l.dashed, l.fill]);
}
