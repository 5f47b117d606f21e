import type { PageName } from '../context';
import type { PlatformInfo, Person } from './records';

export const PAGE_NAMES: readonly PageName[] = [
  'home',
  'history',
  'models',
  'diagrams',
  'invite',
  'notes',
  'snippets',
  'reminders',
  'settings',
];

export function isPageName(value: unknown): value is PageName {
  return typeof value === 'string' && (PAGE_NAMES as readonly string[]).includes(value);
}

// A count of 0 shows nothing.
export function countLabel(count: number): string {
  if (!Number.isFinite(count) || count <= 0) return '';
  return count > 999 ? '999+' : String(Math.floor(count));
}

export const FOLD_KEYS = 'Ctrl+\\';

export function foldTitle(folded: boolean): string {
  return `${folded ? 'Show' : 'Hide'} the sidebar (${FOLD_KEYS})`;
}

export interface KeyLike {
  key: string;
  code?: string;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  metaKey?: boolean;
}

// Ctrl+Backslash without Alt or Shift; the physical key counts too, for layouts where
// backslash needs AltGr.
export function isFoldShortcut(e: KeyLike): boolean {
  if (!e.ctrlKey || e.altKey || e.shiftKey || e.metaKey) return false;
  return e.key === '\\' || e.code === 'Backslash';
}

export const FOLD_STORAGE_KEY = 'sidebar.folded';

export function readFolded(storage: Pick<Storage, 'getItem'> | null): boolean {
  try {
    return storage?.getItem(FOLD_STORAGE_KEY) === '1';
  } catch {
    return false;
  }
}

export function storeFolded(storage: Pick<Storage, 'setItem'> | null, folded: boolean): void {
  try {
    storage?.setItem(FOLD_STORAGE_KEY, folded ? '1' : '0');
  } catch {
    // Storage refused (quota, privacy): the fold still applies for this run.
  }
}

export const DEFAULT_SHORTCUT = 'Alt+Shift+E';

export function askShortcut(info: PlatformInfo | null): string {
  return info?.shortcut || DEFAULT_SHORTCUT;
}

// The name, else the part of the e-mail address before its at sign.
export function displayName(person: Pick<Person, 'name' | 'email'>): string {
  const name = person.name.trim();
  if (name) return name;
  const at = person.email.indexOf('@');
  return at > 0 ? person.email.slice(0, at) : person.email;
}

export function initials(person: Pick<Person, 'name' | 'email'>): string {
  const words = displayName(person).split(/[\s._-]+/).filter(Boolean);
  const letters = words.length > 1 ? [words[0], words[words.length - 1]] : words.slice(0, 1);
  return letters.map((w) => [...w][0]?.toUpperCase() ?? '').join('') || '?';
}

export const REFERRALS_MIN_GAP_MS = 120_000;

// Whether a focus may read `referrals_me` again.
export function referralsReadDue(lastRead: number | null, now: number): boolean {
  return lastRead === null || now - lastRead >= REFERRALS_MIN_GAP_MS;
}

export const inviteAskedKey = (personId: string) => `tw-invite-asked-${personId}`;

// The plan card's read a while after a new answer, which the server counts a little later.
export const PLAN_AFTER_ANSWER_MS = 50_000;
// The Settings page shows the plan as well and follows a 3D answer sooner.
export const PLAN_SECOND_VIEW_MS = 1_500;

export interface DelayedCalls {
  // One call `delayMs` after each schedule: two events close together give two calls.
  schedule(): void;
  // Drops the calls still waiting.
  cancel(): void;
}

export function delayedCalls(delayMs: number, call: () => void): DelayedCalls {
  const waiting = new Set<ReturnType<typeof setTimeout>>();
  return {
    schedule() {
      const timer = setTimeout(() => {
        waiting.delete(timer);
        call();
      }, delayMs);
      waiting.add(timer);
    },
    cancel() {
      waiting.forEach((timer) => clearTimeout(timer));
      waiting.clear();
    },
  };
}

// Which permission notices Home shows: none without a report; the gesture's only while it is on.
export function noticesToShow(
  info: Pick<PlatformInfo, 'screenAccess' | 'gesture' | 'gestureOn' | 'gestureAllowed'> | null,
): { screen: boolean; gesture: boolean } {
  if (!info) return { screen: false, gesture: false };
  return {
    screen: info.screenAccess === false,
    gesture: Boolean(info.gesture) && info.gestureOn === true && info.gestureAllowed === false,
  };
}
