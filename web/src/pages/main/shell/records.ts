// The records the core answers to the shell, as far as the shell and its pages read them.

// `platform_info`.
export interface PlatformInfo {
  os: string;
  arch: string;
  version: string;
  shortcut: string;
  shortcutOk: boolean;
  shortcutError: string | null;
  shortcutsOn: boolean;
  shortcutDefault: boolean;
  signedIn: boolean;
  screenAccess: boolean;
  gesture: string;
  gestureOn: boolean;
  gestureAllowed: boolean;
  // The Ctrl-drag grab is held: a Ctrl-drag reaches tidewick now.
  gestureWorking: boolean;
  pillOn: boolean;
  agentTasksOn: boolean;
}

export interface Person {
  id: string;
  email: string;
  name: string;
  photoUrl: string;
}

// `account_status` and the "account-changed" payload.
export interface AccountState {
  signedIn: boolean;
  person: Person | null;
  error: string | null;
}

export const SIGNED_OUT: AccountState = { signedIn: false, person: null, error: null };

// `plan_status`.
export interface PlanView {
  signedIn: boolean;
  name: string;
  admin: boolean;
  threeD: { limit: number | null; used: number; left: number | null; resetsAt: number | null };
  stale: boolean;
}

const DEFAULT_PLAN: PlanView = {
  signedIn: true,
  name: 'Pro',
  admin: false,
  threeD: { limit: 1, used: 0, left: 1, resetsAt: null },
  stale: false,
};

// `plan_status` never fails; an answer that is missing or not a view reads as the default plan.
export function readPlanView(value: unknown): PlanView {
  if (!isObject(value) || !isObject(value.threeD)) return DEFAULT_PLAN;
  const q = value.threeD;
  const count = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) && v >= 0 ? v : null);
  return {
    signedIn: value.signedIn !== false,
    name: typeof value.name === 'string' ? value.name : 'Pro',
    admin: value.admin === true,
    threeD: { limit: count(q.limit), used: count(q.used) ?? 0, left: count(q.left), resetsAt: count(q.resetsAt) },
    stale: value.stale === true,
  };
}

// One element of `history_list` (times in ms since 1970).
export interface HistoryItem {
  id: string;
  question: string;
  title: string;
  stepCount: number;
  hasPicture: boolean;
  highQuality: boolean;
  notebook: boolean;
  created: number;
  lastShown: number;
  timesShown: number;
}

// What the shell reads of the referral record (`referrals_me`) and of `referrals_prompt`.
export interface ReferralProgram {
  enabled?: boolean;
}
export interface ReferralState {
  program?: ReferralProgram | null;
  can_claim?: boolean;
}
export interface ReferralPrompt {
  ask: boolean;
  program: ReferralProgram | null;
}

const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

// An answer that is not a well-formed account state reads as signed out, never as a half state.
export function readAccountState(value: unknown): AccountState {
  if (!isObject(value)) return SIGNED_OUT;
  const p = value.person;
  const person: Person | null =
    isObject(p) && typeof p.id === 'string'
      ? {
          id: p.id,
          email: typeof p.email === 'string' ? p.email : '',
          name: typeof p.name === 'string' ? p.name : '',
          photoUrl: typeof p.photoUrl === 'string' ? p.photoUrl : '',
        }
      : null;
  const signedIn = value.signedIn === true && person !== null;
  return {
    signedIn,
    person: signedIn ? person : null,
    error: typeof value.error === 'string' && value.error ? value.error : null,
  };
}

// Items without an id cannot be opened or deleted, so they are left out.
export function readHistoryList(value: unknown): HistoryItem[] {
  if (!Array.isArray(value)) return [];
  const text = (v: unknown) => (typeof v === 'string' ? v : '');
  const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
  return value.filter(isObject).flatMap((item) =>
    typeof item.id === 'string' && item.id
      ? [
          {
            id: item.id,
            question: text(item.question),
            title: text(item.title),
            stepCount: num(item.stepCount),
            hasPicture: item.hasPicture === true,
            highQuality: item.highQuality === true,
            notebook: item.notebook === true,
            created: num(item.created),
            lastShown: num(item.lastShown),
            timesShown: num(item.timesShown),
          },
        ]
      : [],
  );
}

// `diagrams_list` answers the kept diagrams under "items".
export function countDiagrams(value: unknown): number {
  if (Array.isArray(value)) return value.length;
  if (isObject(value) && Array.isArray(value.items)) return value.items.length;
  return 0;
}

export function referralsEnabled(state: ReferralState | null): boolean {
  return state?.program?.enabled === true;
}
