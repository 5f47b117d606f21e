// What the Settings page decides on its own: the keys a press records, the texts of its rows, the
// backup and update lines, and which sign-out dialog an answer of the sign-out check asks for.
import { clockLabel } from '../../shared/clock';

export type ShortcutKind = 'ask' | 'newNote' | 'notch' | 'reminder';

// One row of `shortcuts_list`.
export interface ShortcutRow {
  kind: string;
  title: string;
  keys: string;
  isDefault: boolean;
  ok: boolean;
  error: string | null;
}

export const DEFAULT_KEYS: Record<ShortcutKind, string> = {
  ask: 'Alt+Shift+E',
  newNote: 'Ctrl+Alt+N',
  notch: 'Ctrl+Alt+Space',
  reminder: 'Ctrl+Alt+R',
};

const SHORTCUT_DETAIL: Record<ShortcutKind, string> = {
  ask: 'Press it anywhere, then draw around what you mean.',
  newNote: 'Opens the notch with a fresh note.',
  notch: 'Opens the notch, or closes it when it is open.',
  reminder: 'Opens the notch on Reminders, ready to type one.',
};

const isKind = (kind: string): kind is ShortcutKind => kind in DEFAULT_KEYS;

export function shortcutTitle(row: ShortcutRow): string {
  return row.kind === 'ask' ? 'Ask about the screen' : row.title;
}

export function shortcutDetail(row: ShortcutRow): string {
  return isKind(row.kind) ? SHORTCUT_DETAIL[row.kind] : '';
}

// The "Use …" link back to the kind's own keys; none while the row has them.
export function defaultLink(row: ShortcutRow): string | null {
  if (row.isDefault || !isKind(row.kind)) return null;
  return `Use ${DEFAULT_KEYS[row.kind]}`;
}

export function shortcutWarning(row: ShortcutRow, shortcutsOn: boolean): string | null {
  if (!shortcutsOn || row.ok) return null;
  return `${row.keys} is not working: ${row.error || 'unknown reason'}. Another app may use it; choose other keys.`;
}

export interface KeyPress {
  key: string;
  code: string;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  metaKey: boolean;
}

export type Recorded =
  | { kind: 'stop' }
  | { kind: 'ignore' }
  | { kind: 'needModifier'; message: string }
  | { kind: 'keys'; keys: string };

const MODIFIER_KEYS = new Set(['Shift', 'Control', 'Alt', 'Meta', 'OS', 'AltGraph']);

// What a key press does while a shortcut is being recorded.
export function recordPress(press: KeyPress): Recorded {
  if (press.key === 'Escape') return { kind: 'stop' };
  if (MODIFIER_KEYS.has(press.key)) return { kind: 'ignore' };
  if (!press.ctrlKey && !press.altKey && !press.metaKey)
    return { kind: 'needModifier', message: 'Use Ctrl or Alt with the key.' };
  const parts: string[] = [];
  if (press.ctrlKey) parts.push('Control');
  if (press.altKey) parts.push('Alt');
  if (press.shiftKey) parts.push('Shift');
  if (press.metaKey) parts.push('Super');
  parts.push(press.code);
  return { kind: 'keys', keys: parts.join('+') };
}

// The settings record answers minutes after midnight; the time field speaks "HH:MM".
export function minutesToTime(minutes: number): string {
  const m = Number.isFinite(minutes) ? Math.min(Math.max(Math.trunc(minutes), 0), 1439) : 0;
  const two = (n: number) => String(n).padStart(2, '0');
  return `${two(Math.floor(m / 60))}:${two(m % 60)}`;
}

export function timeToMinutes(value: string): number | null {
  const match = /^(\d{1,2}):(\d{2})$/.exec(value.trim());
  if (!match) return null;
  const h = Number(match[1]);
  const m = Number(match[2]);
  if (h > 23 || m > 59) return null;
  return h * 60 + m;
}

export const SNOOZE_CHOICES = [5, 10, 15, 30, 60];

export function snoozeLabel(minutes: number): string {
  return minutes === 60 ? '1 hour' : `${minutes} minutes`;
}

// The snooze the record holds is offered even when it is none of the usual ones.
export function snoozeChoices(current: number): number[] {
  return [...new Set([...SNOOZE_CHOICES, current])].sort((a, b) => a - b);
}

export function keepChoices(current: number): number[] {
  return [...new Set([3, 7, 14, 30, current])].sort((a, b) => a - b);
}

export interface BackupEntry {
  name: string;
  bytes: number;
  made: number;
  automatic: boolean;
}

export interface BackupsInfo {
  on: boolean;
  keep: number;
  folder: string;
  backups: BackupEntry[];
}

const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];

function dayStart(ms: number): number {
  const d = new Date(ms);
  d.setHours(0, 0, 0, 0);
  return d.getTime();
}

// When the newest backup was made, said the way the row reads it.
export function backupWhen(made: number, now: number): string {
  const today = dayStart(now);
  const day = dayStart(made);
  if (day === today) return `today, ${clockLabel(made)}`;
  const yesterday = dayStart(today - 12 * 3600_000);
  if (day === yesterday) return `yesterday, ${clockLabel(made)}`;
  const d = new Date(made);
  return `${d.getDate()} ${MONTHS[d.getMonth()]}, ${clockLabel(made)}`;
}

export function lastBackupLine(info: BackupsInfo | null, result: string | null, now: number): string {
  if (result) return result;
  const newest = (info?.backups ?? []).reduce((best, entry) => Math.max(best, entry.made), 0);
  return newest > 0 ? backupWhen(newest, now) : 'None yet';
}

export function savedLine(count: number): string {
  return `${count === 1 ? '1 explanation' : `${count} explanations`} saved on this computer`;
}

// `update_status`.
export interface UpdateStatus {
  state: string;
  version: string | null;
  progress: number;
  error: string | null;
  autoInstall: boolean;
}

export type UpdateRow =
  | { kind: 'none' }
  | { kind: 'packaged'; detail: string }
  | { kind: 'row'; detail: string; button: 'install' | 'check'; busy: boolean };

// A build installed by the system's package manager is updated by it, not by tidewick.
export const PACKAGED_DETAIL = "Installed by your system's package manager";

// A feed that could not be reached fails in the network library's own words ("Failed to connect
// to … port 9 …"); the row says what that means instead.
const UNREACHED =
  /^(failed to connect|could not (connect|resolve)|couldn't (connect|resolve)|connection (refused|reset|timed out)|operation timed out|timeout was reached|resolving timed out|ssl|recv failure|send failure|failure when receiving|empty reply|server returned nothing)/i;
export const UPDATE_UNREACHED = "Could not reach the update server. Check the connection, then press Check now.";

export function updateRow(status: UpdateStatus | null): UpdateRow {
  if (!status || status.state === 'off') return { kind: 'none' };
  if (status.state === 'store') return { kind: 'packaged', detail: PACKAGED_DETAIL };
  let detail: string;
  switch (status.state) {
    case 'checking':
      detail = 'Checking…';
      break;
    case 'downloading':
      detail = `Downloading ${status.version ?? ''} (${Math.round((status.progress || 0) * 100)}%)`;
      break;
    case 'ready':
      detail = `Version ${status.version ?? ''} is ready`;
      break;
    case 'latest':
      detail = 'You have the latest version';
      break;
    case 'error':
      detail = status.error && UNREACHED.test(status.error)
        ? UPDATE_UNREACHED
        : `Could not check: ${status.error || 'unknown reason'}`;
      break;
    default:
      detail = 'Checked every few hours';
  }
  return {
    kind: 'row',
    detail,
    button: status.state === 'ready' ? 'install' : 'check',
    busy: status.state === 'checking' || status.state === 'downloading',
  };
}

// `sync_sign_out_check`.
export interface SignOutCheck {
  synced: boolean;
  unsent: number;
  what: string;
  error: string | null;
}

export type SignOutStep =
  | { kind: 'plain' }
  | { kind: 'confirm'; title: string; text: string }
  | { kind: 'warn'; title: string; text: string };

// An answer that is not a check (the command failed) signs out without removing anything, as for
// an account whose data is not synced: nothing leaves this computer that way.
export function signOutStep(check: unknown): SignOutStep {
  if (typeof check !== 'object' || check === null) return { kind: 'plain' };
  const c = check as Partial<SignOutCheck>;
  const unsent = typeof c.unsent === 'number' ? c.unsent : 0;
  if (c.synced !== true) return { kind: 'plain' };
  if (unsent <= 0)
    return {
      kind: 'confirm',
      title: 'Sign out?',
      text: "Your notes are saved in your account. They'll be removed from this computer and come back when you sign in.",
    };
  const one = unsent === 1;
  const error = typeof c.error === 'string' && c.error ? `${c.error} ` : '';
  return {
    kind: 'warn',
    title: `${c.what ?? ''} ${one ? "hasn't" : "haven't"} reached your account yet.`,
    text: `${error}Signing out now deletes ${one ? 'it' : 'them'} from this computer for good.`,
  };
}

// `notion_status`.
export interface NotionStatus {
  connected: boolean;
  pageName: string | null;
}

export function notionDetail(status: NotionStatus | null): string {
  if (status?.connected) return `New pages go inside “${status.pageName || 'Untitled'}”.`;
  return 'Not connected: a summary is copied and Notion opens, for you to paste.';
}

// Editor sizes the page can step to; a size outside them was normalised by the core already.
export const FONT_MIN = 9;
export const FONT_MAX = 32;

export const FONT_STYLES: { value: string; label: string }[] = [
  { value: 'system', label: 'System' },
  { value: 'rounded', label: 'Rounded' },
  { value: 'serif', label: 'Serif' },
  { value: 'mono', label: 'Monospaced' },
];

// One entry of `shares_list` (`createdAt` in ms since 1970).
export interface ShareLink {
  code: string;
  url: string;
  title: string;
  question: string;
  views: number;
  createdAt: number;
}

export function shareDetail(link: ShareLink): string {
  const views = link.views === 1 ? '1 view' : `${link.views} views`;
  if (!link.createdAt) return views;
  const d = new Date(link.createdAt);
  return `${views} · shared ${d.getDate()} ${MONTHS[d.getMonth()]} ${d.getFullYear()}`;
}

// `sync_status` and each "sync-changed".
export interface SyncStatus {
  on: boolean;
  running: boolean;
  syncedAt: number | null;
  error: string | null;
}

export function readSyncStatus(payload: unknown): SyncStatus | null {
  if (typeof payload !== 'object' || payload === null) return null;
  const p = payload as Record<string, unknown>;
  return {
    on: p.on === true,
    running: p.running === true,
    syncedAt: typeof p.syncedAt === 'number' && Number.isFinite(p.syncedAt) ? p.syncedAt : null,
    error: typeof p.error === 'string' ? p.error : null,
  };
}

// How long ago the last sync ended, as the sync line says it.
export function syncAgo(syncedAt: number, now: number, locale?: string, timeZone?: string): string {
  const seconds = Math.round((now - syncedAt) / 1000);
  if (seconds < 45) return 'just now';
  if (seconds < 3600) return `${Math.max(1, Math.round(seconds / 60))} min ago`;
  if (seconds < 86400) return `${Math.round(seconds / 3600)} h ago`;
  return new Date(syncedAt).toLocaleDateString(locale, { day: 'numeric', month: 'short', timeZone });
}

export interface SyncLine {
  text: string;
  bad: boolean; // the last run failed
  busy: boolean; // a run is going
}

export function syncLine(status: SyncStatus, now: number, locale?: string): SyncLine {
  const marks = { bad: !!status.error, busy: status.running };
  if (status.running) return { text: 'Syncing…', ...marks };
  if (status.error) return { text: status.error, ...marks };
  if (status.syncedAt !== null) return { text: `Synced ${syncAgo(status.syncedAt, now, locale)}`, ...marks };
  return { text: 'Waiting to sync…', ...marks };
}
