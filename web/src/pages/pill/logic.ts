// The notch panel's rules without a window: its shape and motion, routes, keys, the keep-open
// wish and the little texts of its lists. The components only show what these decide.

export interface NotchGeometry {
  notch: { x: number | null; y: number | null; w: number | null; h: number | null };
  hasNotch: boolean;
  virtual: boolean;
  size: { w: number; h: number };
  pad: number;
}

export interface ShortcutKeys {
  ask: string;
  newNote: string;
  notch: string;
  reminder: string;
}

export interface PillSetup {
  geometry: NotchGeometry | null;
  route: string;
  remember: boolean;
  dot: boolean;
  sort: string;
  keys: ShortcutKeys;
  open: boolean;
  size: string;
  openMode: string;
  closeMode: string;
  hasNotch: boolean;
  // A command the core sent while the page was loading.
  command?: PillCommand;
}

export interface PillCommand {
  kind: string;
  id?: string;
}

export type Tab = 'ask' | 'notes' | 'reminders';

// ---- Routes -------------------------------------------------------------------------------------

export function startFromRoute(route: string | null | undefined): { tab: Tab; note: string | null } {
  if (route?.startsWith('note:') && route.length > 5) return { tab: 'notes', note: route.slice(5) };
  if (route === 'notes' || route === 'reminders') return { tab: route, note: null };
  return { tab: 'ask', note: null };
}

export function routeOf(tab: Tab, note: string | null): string {
  return note ? `note:${note}` : tab;
}

// ---- Shape and motion ---------------------------------------------------------------------------

export interface Notch {
  x: number;
  w: number;
  h: number;
}

export function notchOf(geometry: NotchGeometry | null): Notch | null {
  const n = geometry?.notch;
  if (!n || n.x === null || n.w === null || n.h === null) return null;
  return { x: n.x, w: n.w, h: n.h };
}

export interface Shape {
  width: number;
  height: number;
  shoulder: number;
  corner: number;
}

// p: 0 closed to 1 open; g: 0 to 1 growth while the pointer dwells.
export function shapeAt(notch: Notch, open: { w: number; h: number }, p: number, g: number): Shape {
  const closedW = Math.max(notch.w - 2, 10) + 14 * g;
  const closedH = notch.h + 5 * g;
  const width = closedW + (open.w - closedW) * p;
  const height = closedH + (open.h - closedH) * p;
  const shoulder = Math.min(14 * p, width / 4);
  const corner = Math.max(0, Math.min(9 + 19 * p, (width - 2 * shoulder) / 2, height - shoulder));
  return { width, height, shoulder, corner };
}

// The black shape hanging from the top edge, centred on cx: shoulders out to the top edge, the
// sides, and the rounded bottom corners.
export function shapePath(cx: number, s: Shape): string {
  const left = cx - s.width / 2;
  const right = cx + s.width / 2;
  const inL = left + s.shoulder;
  const inR = right - s.shoulder;
  const h = s.height;
  const c = s.corner;
  const r = (v: number) => Math.round(v * 100) / 100;
  return [
    `M${r(left)},0`,
    `Q${r(inL)},0 ${r(inL)},${r(s.shoulder)}`,
    `L${r(inL)},${r(h - c)}`,
    `Q${r(inL)},${r(h)} ${r(inL + c)},${r(h)}`,
    `L${r(inR - c)},${r(h)}`,
    `Q${r(inR)},${r(h)} ${r(inR)},${r(h - c)}`,
    `L${r(inR)},${r(s.shoulder)}`,
    `Q${r(inR)},0 ${r(right)},0`,
    'Z',
  ].join(' ');
}

export const OPEN_SECONDS = 0.75;
export const CLOSE_SECONDS = 0.15;
export const DWELL_END_SECONDS = 0.12;

// A damped spring from 0 to 1: angular frequency 2π / 0.38 s, damping ratio 0.8.
export function springAt(t: number): number {
  if (t <= 0) return 0;
  if (t >= OPEN_SECONDS) return 1;
  const omega = (2 * Math.PI) / 0.38;
  const zeta = 0.8;
  const damped = omega * Math.sqrt(1 - zeta * zeta);
  const decay = Math.exp(-zeta * omega * t);
  return 1 - decay * (Math.cos(damped * t) + (zeta / Math.sqrt(1 - zeta * zeta)) * Math.sin(damped * t));
}

export function easeOutQuad(t: number): number {
  const x = Math.min(1, Math.max(0, t));
  return 1 - (1 - x) * (1 - x);
}

export function easeInQuad(t: number): number {
  const x = Math.min(1, Math.max(0, t));
  return x * x;
}

// Growth while dwelling `dwell` seconds, `t` seconds after the dwell began.
export function dwellGrowth(t: number, dwell: number): number {
  return easeInQuad(t / Math.max(dwell, 0.01));
}

export function redDotAt(notch: Notch): { x: number; y: number } {
  return { x: notch.x + notch.w / 2 + notch.w / 2 + 9 - 3.5, y: Math.max(notch.h / 2 - 3.5, 1.5) };
}

// ---- Keep-open, keys ----------------------------------------------------------------------------

export interface KeepOpenFlags {
  held: boolean;
  menu: boolean;
  composing: boolean;
  dragging: boolean;
  prompt: boolean;
}

export function keepOpenOf(f: KeepOpenFlags): boolean {
  return f.held || f.menu || f.composing || f.dragging || f.prompt;
}

export type EscapeAction = 'closeNote' | 'clearSearch' | 'close' | null;

export function escapeAction(s: {
  menu: boolean;
  composing: boolean;
  prompt: boolean;
  note: boolean;
  tab: Tab;
  search: string;
}): EscapeAction {
  if (s.menu || s.composing || s.prompt) return null;
  if (s.note) return 'closeNote';
  if (s.tab === 'notes' && s.search) return 'clearSearch';
  return 'close';
}

export function ctrlNAction(tab: Tab, note: boolean): 'focusReminder' | 'newNote' {
  return tab === 'reminders' && !note ? 'focusReminder' : 'newNote';
}

// The highlight after an arrow key: from the first (down) or last (up) when none, within the list.
export function moveHighlight(ids: readonly string[], current: string | null, down: boolean): string | null {
  if (!ids.length) return null;
  const at = current === null ? -1 : ids.indexOf(current);
  if (at < 0) return down ? ids[0] : ids[ids.length - 1];
  return ids[Math.min(ids.length - 1, Math.max(0, at + (down ? 1 : -1)))];
}

// ---- Lists --------------------------------------------------------------------------------------

export interface RecentAnswer {
  id: string;
  question: string;
  title: string;
  hasPicture: boolean;
  highQuality: boolean;
  lastShown: number;
}

export function agoLabel(lastShown: number, now: number, shortDate: (ms: number) => string): string {
  return now - lastShown < 60_000 ? 'just now' : shortDate(lastShown);
}

export function recentTooltip(title: string, subtitle: string | null, threeD: boolean): string {
  return `${title}${subtitle ? ` (${subtitle})` : ''}\n${threeD ? '3D. ' : ''}Shows it again at once, for free.`;
}

export interface DueReminder {
  dueAt?: string;
  snoozedUntil?: string;
  completedAt?: string;
  deletedAt?: string;
}

function dueOf(r: DueReminder): number | null {
  const at = Date.parse(r.snoozedUntil ?? r.dueAt ?? '');
  return Number.isFinite(at) ? at : null;
}

// Open reminders due now or later today; `late` when one of them is overdue.
export function remindersToday(reminders: readonly DueReminder[], now: number): { count: number; late: boolean } {
  const end = new Date(now);
  end.setHours(24, 0, 0, 0);
  let count = 0;
  let late = false;
  for (const r of reminders) {
    if (r.completedAt || r.deletedAt) continue;
    const due = dueOf(r);
    if (due === null || due >= end.getTime()) continue;
    count += 1;
    if (due < now) late = true;
  }
  return { count, late };
}

export interface SortableNote {
  id: string;
  title: string;
  isPinned: boolean;
  createdAt: string;
  updatedAt: string;
}

// Pinned first, then by the notch's sort: last edited, created, or title.
export function sortForNotch<T extends SortableNote>(notes: readonly T[], sort: string): T[] {
  const time = (iso: string) => Date.parse(iso) || 0;
  return [...notes].sort((a, b) => {
    if (a.isPinned !== b.isPinned) return a.isPinned ? -1 : 1;
    if (sort === 'title') {
      const byTitle = a.title.trim().localeCompare(b.title.trim(), undefined, { sensitivity: 'base' });
      if (byTitle) return byTitle;
    }
    const key = sort === 'created' ? 'createdAt' : 'updatedAt';
    return time(b[key]) - time(a[key]) || a.id.localeCompare(b.id);
  });
}

type Call = (cmd: string, args: Record<string, unknown>) => Promise<unknown>;

/**
 * "Save as Snippet" on a note: a new snippet holding the note's text (its pictures left out). The
 * core tells the main window, whose snippets list then shows it.
 */
export async function saveNoteAsSnippet(note: { title: string; body: string }, call: Call): Promise<void> {
  const code = note.body.replace(/\uFFFC/g, '').trim();
  await call('snippet_create', { edit: { title: note.title.trim(), code, source: 'note' } });
}
