// What the task card page decides from the core's views, kept apart from the drawing.

export interface TaskView {
  run: number;
  phase: string;
  typed: string;
  context: string;
  icon: string;
  title: string;
  say: string;
  draft: string;
  draftLabel: string;
  lines: string[];
  notes: string[];
  result: string;
  link: string | null;
  canRetry: boolean;
  key: string;
}

export interface DraftState {
  run: number; // the run last shown, -1 before the first view
  draft: string;
  copied: boolean;
  saved: boolean;
  failure: string | null; // what the core answered to the last copy, open or save that failed
}

export const FIRST_DRAFT: DraftState = { run: -1, draft: '', copied: false, saved: false, failure: null };

/** The edited draft after a view arrives: the user's edits survive repeated "ready" views of
 * one run; a new run takes its draft and clears the copied and saved marks. */
export function takeView(state: DraftState, view: TaskView): DraftState {
  const newRun = view.run !== state.run;
  if (!newRun && !['ready', 'info', 'thinking'].includes(view.phase)) return state;
  const replace = newRun || state.draft === '' || view.phase !== 'ready';
  return {
    run: view.run,
    draft: replace ? view.draft : state.draft,
    copied: newRun ? false : state.copied,
    saved: newRun ? false : state.saved,
    failure: newRun ? null : state.failure,
  };
}

/** The marks once the core answered a command sent in `run`: a success sets its mark ("Copied",
 * "Saved"), a failure shows the core's text and sets none; an answer for an older run changes
 * nothing. */
export function afterCommand(
  state: DraftState,
  run: number,
  mark: 'copied' | 'saved' | null,
  failure: string | null,
): DraftState {
  if (state.run !== run) return state;
  if (failure !== null) return { ...state, failure: failure || 'That did not work.' };
  return mark ? { ...state, [mark]: true, failure: null } : { ...state, failure: null };
}

/** The draft box's height in pixels: 18 per line plus 18, from 70 to 260; a line counts once
 * per 62 characters. */
export function draftBoxHeight(text: string): number {
  const lines = text
    .split('\n')
    .reduce((sum, line) => sum + Math.max(1, Math.ceil(line.length / 62)), 0);
  return Math.min(260, Math.max(70, 18 * lines + 18));
}

export const ICONS = [
  'sparkles',
  'globe',
  'app',
  'clipboard',
  'text',
  'mail',
  'page',
  'note',
  'bell',
  'calendar',
  'hand',
] as const;
export type IconName = (typeof ICONS)[number];

export function iconOf(name: string): IconName {
  return (ICONS as readonly string[]).includes(name) ? (name as IconName) : 'sparkles';
}

/** The key sign on "Yes, do it". */
export function keySign(key: string): string {
  return key === '⌘' ? '⌘↩' : 'Ctrl ↵';
}

export type TaskMessage =
  | { type: 'ready' }
  | { type: 'size'; h: number }
  | { type: 'confirm'; draft: string }
  | { type: 'cancel' }
  | { type: 'copy'; text: string }
  | { type: 'retry' }
  | { type: 'open'; link: string }
  | { type: 'saveNote'; text: string };

/** What a key press sends, if anything. */
export function keyMessage(
  key: { key: string; ctrlKey: boolean; metaKey: boolean; shiftKey: boolean },
  phase: string | undefined,
  draft: string,
  inEditor: boolean,
): TaskMessage | null {
  if (key.key === 'Escape') return { type: 'cancel' };
  if (key.key !== 'Enter') return null;
  if ((key.ctrlKey || key.metaKey) && phase === 'ready') return { type: 'confirm', draft };
  if (!key.shiftKey && !key.ctrlKey && !key.metaKey && phase === 'done' && !inEditor)
    return { type: 'cancel' };
  return null;
}
