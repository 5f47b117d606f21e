// The drawing overlay: the core's "tw" calls drive the card engine over the screen; a caption
// under the engine's card names the current step, and a waiting sign shows while an answer is
// made. The page never takes a click.
import { invoke, listen } from '../../bridge';
import type { NotebookCard } from '../../engine/card';
import type { PageEngine } from '../../engine/globals';
import { reportPageErrors } from '../shared/page';
import { captionFor, clearCaptionWidth, waitText } from './caption';
import './overlay.css';

type Message = Record<string, unknown> & { type: string };

function send(msg: Message): void {
  invoke('overlay_event', { msg }).catch((failure: string) => console.error('overlay: message not sent:', failure));
}

const area = document.getElementById('area')!;
const caption = document.getElementById('caption')!;
const captionCount = document.getElementById('caption-count')!;
const captionTitle = document.getElementById('caption-title')!;
const captionText = document.getElementById('caption-text')!;
const captionTicks = document.getElementById('caption-ticks')!;
const wait = document.getElementById('wait')!;
const waitLabel = document.getElementById('wait-text')!;

reportPageErrors(send);
// The engine reports its first snapshot while it is being made, before `engine` holds it.
let made = false;
const Engine = (globalThis as PageEngine).NotebookCard!;
const engine: NotebookCard = new Engine(area, { post: onEngine, autoplay: true, followup: false, margin: 0 });
made = true;

let clear = false;
let waitTimer: ReturnType<typeof setInterval> | undefined;
let waitShownAt = 0;
let waitLabelText = '';
let firstFrameMs: number | null = null;
let fadedInMs: number | null = null;
let followUntil = 0;
let following = false;

function onEngine(msg: Message): void {
  if (msg.type !== 'snapshot') return;
  if (made) {
    showWaiting(false, '');
    showCaption();
  }
  send(msg);
}

function showCaption(): void {
  const snap = engine.snapshot();
  const now = captionFor(snap.steps, engine.index);
  caption.hidden = now === null;
  if (now) {
    captionCount.textContent = now.count;
    captionTitle.textContent = now.title;
    captionText.textContent = now.text;
    captionTicks.replaceChildren(
      ...now.ticks.map((state) => Object.assign(document.createElement('i'), { className: state })),
    );
  }
  follow();
}

/** Keeps the caption under the engine's card for 1.2 s after a change. */
function follow(): void {
  followUntil = performance.now() + 1200;
  if (following) return;
  following = true;
  const place = () => {
    const box = engine.card.getBoundingClientRect();
    const width = clear ? clearCaptionWidth(box.width) : box.width;
    Object.assign(caption.style, {
      left: `${box.left + (box.width - width) / 2}px`,
      top: `${box.bottom}px`,
      width: `${width}px`,
    });
    if (performance.now() < followUntil) requestAnimationFrame(place);
    else following = false;
  };
  requestAnimationFrame(place);
}

function showWaiting(on: boolean, label: string): void {
  clearInterval(waitTimer);
  waitTimer = undefined;
  wait.toggleAttribute('data-on', on);
  if (!on) return;
  waitShownAt = performance.now();
  waitLabelText = label;
  firstFrameMs = fadedInMs = null;
  requestAnimationFrame(() => (firstFrameMs = performance.now() - waitShownAt));
  const tick = () => (waitLabel.textContent = waitText(waitLabelText, waitShownAt, performance.now()));
  tick();
  if (label !== '') waitTimer = setInterval(tick, 1000);
}

wait.addEventListener('transitionend', () => {
  if (wait.hasAttribute('data-on')) fadedInMs = performance.now() - waitShownAt;
});

function waitInfo(): string {
  const style = getComputedStyle(wait);
  return [
    `class=${wait.hasAttribute('data-on') ? 'on' : 'off'}`,
    `opacity=${style.opacity}`,
    `firstFrame=${firstFrameMs === null ? '-' : Math.round(firstFrameMs)}ms`,
    `fadedIn=${fadedInMs === null ? '-' : Math.round(fadedInMs)}ms`,
    `visibility=${document.visibilityState}`,
    `size=${innerWidth}x${innerHeight}`,
  ].join(' ');
}

const calls: Record<string, (...args: unknown[]) => void> = {
  clear: (on) => {
    clear = on === true;
    document.body.classList.toggle('clear', clear);
    follow();
  },
  reset: () => {
    showWaiting(false, '');
    engine.reset();
    showCaption();
  },
  waiting: (on, label) => showWaiting(on === true, typeof label === 'string' ? label : ''),
  waitInfo: () => send({ type: 'waitInfo', value: waitInfo() }),
  feed: (text) => engine.feed(text),
  end: () => engine.end(),
  next: () => engine.next(),
  prev: () => engine.prev(),
  goto: (index) => engine.goto(index),
};

addEventListener('resize', follow);
listen<{ fn?: unknown; args?: unknown }>('tw', ({ payload }) => {
  const fn = typeof payload?.fn === 'string' ? payload.fn : '';
  const call = Object.hasOwn(calls, fn) ? calls[fn] : undefined;
  if (!call) {
    console.warn('overlay: unknown call', fn);
    return;
  }
  call(...(Array.isArray(payload?.args) ? payload.args : []));
})
  .then(() => send({ type: 'ready' }))
  .catch((failure: string) => console.error('overlay: not ready:', failure));
