// The tour's steps and what moves them on, kept apart from the page so that they can be tested
// without a screen.

export const STEP_NAMES = ['welcome', 'notch', 'shortcut', 'mark', 'ask', 'done'] as const;
export type StepName = (typeof STEP_NAMES)[number];
// The steps the user tries, one progress dot each: the welcome and the end are not steps to try.
export const TRIED_STEPS: readonly StepName[] = STEP_NAMES.filter((name) => name !== 'welcome' && name !== 'done');

export interface Rect {
  x: number;
  y: number;
  w: number;
  h: number;
}

export interface ShortcutLabels {
  explain: string;
  newNote: string;
  reminder: string;
}

// What the core sends with "setup".
export interface TourSetup {
  notch: Rect;
  hasNotch: boolean;
  notchLive: boolean;
  openWord: string;
  keys: ShortcutLabels;
  startStep: string | null;
  holdToMark: boolean;
}

const DEFAULT_NOTCH: Rect = { x: 660, y: 0, w: 190, h: 8 };
const DEFAULT_KEYS: ShortcutLabels = { explain: 'Alt+Shift+E', newNote: 'Ctrl+Alt+N', reminder: 'Ctrl+Alt+R' };

function record(value: unknown): Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
}

function finite(value: unknown, fallback: number): number {
  return typeof value === 'number' && Number.isFinite(value) ? value : fallback;
}

function text(value: unknown, fallback: string): string {
  return typeof value === 'string' && value !== '' ? value : fallback;
}

/** Reads the "setup" argument; anything missing or of the wrong kind takes its default. */
export function readSetup(value: unknown): TourSetup {
  const v = record(value);
  const n = record(v.notch);
  const k = record(v.keys);
  return {
    notch: {
      x: finite(n.x, DEFAULT_NOTCH.x),
      y: finite(n.y, DEFAULT_NOTCH.y),
      w: finite(n.w, DEFAULT_NOTCH.w),
      h: finite(n.h, DEFAULT_NOTCH.h),
    },
    hasNotch: v.hasNotch === true,
    notchLive: v.notchLive !== false,
    openWord: text(v.openWord, 'hover'),
    keys: {
      explain: text(k.explain, DEFAULT_KEYS.explain),
      newNote: text(k.newNote, DEFAULT_KEYS.newNote),
      reminder: text(k.reminder, DEFAULT_KEYS.reminder),
    },
    startStep: typeof v.startStep === 'string' ? v.startStep : null,
    holdToMark: v.holdToMark === true,
  };
}

export interface TourState {
  index: number;
  // Steps the user has done for real (or in the page's practice).
  tried: Record<StepName, boolean>;
  // Set by the first "setup": later ones only refresh what the steps show.
  setup: TourSetup | null;
}

export function initialState(): TourState {
  const tried = Object.fromEntries(STEP_NAMES.map((name) => [name, false])) as Record<StepName, boolean>;
  return { index: 0, tried, setup: null };
}

export function stepIndex(name: string): number | null {
  const at = (STEP_NAMES as readonly string[]).indexOf(name);
  return at < 0 ? null : at;
}

export function currentStep(state: TourState): StepName {
  return STEP_NAMES[state.index];
}

export function applySetup(state: TourState, setup: TourSetup): TourState {
  if (state.setup) return { ...state, setup };
  const start = setup.startStep === null ? null : stepIndex(setup.startStep);
  return { ...state, setup, index: start ?? 0 };
}

/** A step by name or index; anything else leaves the tour where it is. */
export function goTo(state: TourState, step: string | number): TourState {
  const index = typeof step === 'number' ? step : stepIndex(step);
  if (index === null || !Number.isInteger(index) || index < 0 || index >= STEP_NAMES.length) return state;
  return { ...state, index };
}

export function next(state: TourState): TourState {
  return goTo(state, Math.min(state.index + 1, STEP_NAMES.length - 1));
}

export function back(state: TourState): TourState {
  return goTo(state, Math.max(state.index - 1, 0));
}

export function markTried(state: TourState, name: StepName): TourState {
  if (state.tried[name]) return state;
  return { ...state, tried: { ...state.tried, [name]: true } };
}

/** The core's news that the notch opened (true) or closed: opening it is the notch step done. */
export function onNotch(state: TourState, open: boolean): TourState {
  return open ? markTried(state, 'notch') : state;
}

/** The ask shortcut was pressed: while the tour is open the press comes here, not to marking. */
export function onShortcut(state: TourState): TourState {
  return markTried(state, 'shortcut');
}

function capitalised(word: string): string {
  return word.charAt(0).toUpperCase() + word.slice(1);
}

export interface StepText {
  title: string;
  body: string;
  hint: string;
  done: string;
}

export function stepText(name: StepName, setup: TourSetup): StepText {
  switch (name) {
    case 'welcome':
      return {
        title: 'Welcome to tidewick',
        body: 'Mark anything on your screen and ask about it: tidewick draws the answer beside it.',
        hint: 'Four short steps, each one for you to try. Press Start.',
        done: 'Here we go.',
      };
    case 'notch':
      return setup.notchLive
        ? {
            title: 'The notch',
            body: 'At the top of your screen sits the notch: ask from it, jot a note or add a reminder.',
            hint: `${capitalised(setup.openWord)} over the notch and rest there: it grows, then opens.`,
            done: 'The notch opened. Move away and it closes again.',
          }
        : {
            title: 'The notch',
            body: 'The notch is switched off. Turn it on in Settings to ask, jot a note or add a reminder from the top of the screen.',
            hint: 'Rest the pointer on the practice notch above.',
            done: 'That is how the notch opens.',
          };
    case 'shortcut':
      return {
        title: 'The ask shortcut',
        body: `Press ${setup.keys.explain} in any app to mark something and ask about it. ${setup.keys.newNote} starts a note, ${setup.keys.reminder} a reminder.`,
        hint: `Press ${setup.keys.explain} now.`,
        done: 'Got it. Outside the tour that press starts marking.',
      };
    case 'mark':
      return {
        title: 'Mark what you mean',
        body: setup.holdToMark
          ? 'Hold Ctrl and drag over anything, like a highlighter, or draw a loose ring after the shortcut.'
          : 'After the shortcut, draw a loose ring around what you mean.',
        hint: 'Draw a ring around the drawing above.',
        done: 'Marked. tidewick reads the words inside the ring too.',
      };
    case 'ask':
      return {
        title: 'Ask',
        body: 'Type your question about what you marked, or press Enter to have it explained.',
        hint: 'Type a question and press Enter.',
        done: 'The answer is drawn step by step on a card beside your mark.',
      };
    case 'done':
      return {
        title: 'You are ready',
        body: 'Try it on something real now, or come back to this tour from Settings at any time.',
        hint: 'Choose one below.',
        done: '',
      };
  }
}

// The question the practice ask takes: an empty box asks, as the real ask does, to have the mark
// explained.
export const EXPLAIN_THIS = 'Explain this';
export function practiceQuestion(typed: string): string {
  return typed.trim() || EXPLAIN_THIS;
}

export interface Point {
  x: number;
  y: number;
}

// The smallest ring that counts, in page pixels across.
const MIN_RING = 40;

/**
 * Whether a drawn stroke rings the point: the stroke, closed from its end back to its start,
 * winds around it (a loose, unfinished circle counts), and is not a scribble.
 */
export function ringsPoint(stroke: readonly Point[], target: Point): boolean {
  if (stroke.length < 3) return false;
  const xs = stroke.map((p) => p.x);
  const ys = stroke.map((p) => p.y);
  if (Math.max(...xs) - Math.min(...xs) < MIN_RING || Math.max(...ys) - Math.min(...ys) < MIN_RING) return false;
  let winding = 0;
  for (let i = 0; i < stroke.length; i++) {
    const a = stroke[i];
    const b = stroke[(i + 1) % stroke.length];
    const cross = (b.x - a.x) * (target.y - a.y) - (target.x - a.x) * (b.y - a.y);
    if (a.y <= target.y) {
      if (b.y > target.y && cross > 0) winding++;
    } else if (b.y <= target.y && cross < 0) {
      winding--;
    }
  }
  return winding !== 0;
}

/** Points on a circle, as a hand would draw it (for the page's own test). */
export function circleStroke(center: Point, radius: number, count = 24, turn = 1): Point[] {
  return Array.from({ length: count + 1 }, (_, i) => {
    const angle = (2 * Math.PI * turn * i) / count;
    return { x: center.x + radius * Math.cos(angle), y: center.y + radius * Math.sin(angle) };
  });
}

export interface StepResult {
  name: string;
  ok: boolean;
  detail: string;
}
