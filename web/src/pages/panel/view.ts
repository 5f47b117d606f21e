// The answer panel's rules, apart from the page: how long ago a saved answer was made, the box's
// placeholder and signs, the footer's count, the current step's caption, what the body shows and
// what a key press sends.

export interface PanelStep {
  title?: string;
  caption?: string;
}

export interface PanelView {
  question?: string;
  thumbnail?: string | null;
  title?: string;
  steps?: PanelStep[];
  index?: number;
  streaming?: boolean;
  status?: string;
  failure?: string | null;
  notice?: string | null;
  savedAt?: number | null;
  canAskAgain?: boolean;
  shortcut?: string;
  focus?: number;
  placeholder?: string | null;
}

const UNITS: [Intl.RelativeTimeFormatUnit, number][] = [
  ['year', 31_557_600],
  ['month', 2_629_800],
  ['week', 604_800],
  ['day', 86_400],
  ['hour', 3_600],
  ['minute', 60],
];

/** "just now" under a minute, else the largest whole unit in the system's wording. */
export function agoText(savedAt: number, now: number, locale?: string): string {
  const seconds = Math.max(0, (now - savedAt) / 1000);
  if (seconds < 60) return 'just now';
  const words = new Intl.RelativeTimeFormat(locale, { numeric: 'auto' });
  for (const [unit, size] of UNITS) {
    if (seconds >= size) return words.format(-Math.floor(seconds / size), unit);
  }
  return 'just now';
}

export function placeholderFor(view: PanelView): string {
  if (view.placeholder) return view.placeholder;
  return view.thumbnail ? 'Ask about this' : 'Ask anything';
}

/** "n of m" in the footer, the current step counted from 1. */
export function stepCount(view: PanelView): string | null {
  const steps = view.steps ?? [];
  if (steps.length === 0) return null;
  return `${Math.max(0, view.index ?? -1) + 1} of ${steps.length}`;
}

export function stepTitle(step: PanelStep, i: number): string {
  return step.title ? step.title : `Step ${i + 1}`;
}

export type KeyMessage = { type: 'close' } | { type: 'next' } | { type: 'prev' } | { type: 'ask'; question: string };

/** Where the key was pressed: in the question box or not, its text, and whether that text is the
 * person's own (typed into, or clicked into to place the caret) rather than what the panel put
 * there with the view. */
export interface KeyPlace {
  inBox: boolean;
  text: string;
  edited: boolean;
  hasPicture: boolean;
}

/** What a key sends: Escape closes; arrows step unless the person is editing text in the box;
 * Enter asks what the box holds. */
export function keyMessage(key: string, shift: boolean, place: KeyPlace): KeyMessage | null {
  if (key === 'Escape') return { type: 'close' };
  if ((key === 'ArrowRight' || key === 'ArrowLeft') && !(place.inBox && place.text !== '' && place.edited)) {
    return { type: key === 'ArrowRight' ? 'next' : 'prev' };
  }
  if (key === 'Enter' && !shift && place.inBox) {
    const question = place.text.trim();
    if (question !== '' || place.hasPicture) return { type: 'ask', question };
  }
  return null;
}

/** What the panel's body shows: the failure, the steps, or nothing. A failure without words leaves
 * the steps in place. */
export function bodyKind(view: PanelView): 'failure' | 'steps' | 'none' {
  if (view.status === 'failed' && view.failure) return 'failure';
  return (view.steps ?? []).length > 0 ? 'steps' : 'none';
}

/** The notice, unless the last answer failed. */
export function noticeText(view: PanelView): string | null {
  return view.notice && view.status !== 'failed' ? view.notice : null;
}

/** The return-key sign beside the box: only while the box has the focus and holds text. */
export function showsEnterSign(focused: boolean, text: string): boolean {
  return focused && text !== '';
}

/** The current step's caption, or nothing while no step is current. */
export function currentCaption(view: PanelView): string | null {
  const index = view.index ?? -1;
  const caption = index >= 0 ? view.steps?.[index]?.caption?.trim() : undefined;
  return caption ? caption : null;
}
