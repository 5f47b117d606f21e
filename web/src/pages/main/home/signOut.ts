// What the account panel does with the answer of `sync_sign_out_check` before it signs out.
export interface SignOutCheck {
  synced: boolean;
  unsent: number;
  what: string;
  error: string | null;
}

export type SignOutPlan =
  | { kind: 'now' }
  | { kind: 'confirm'; title: string; text: string }
  | { kind: 'warn'; title: string; text: string };

export function readSignOutCheck(value: unknown): SignOutCheck {
  const v = (value ?? {}) as Record<string, unknown>;
  return {
    synced: v.synced === true,
    unsent: typeof v.unsent === 'number' ? v.unsent : 0,
    what: typeof v.what === 'string' ? v.what : '',
    error: typeof v.error === 'string' ? v.error : null,
  };
}

// Not synced: out at once, keeping the data. All sent: a plain confirmation. Something not
// sent: a warning that names it.
export function signOutPlan(check: SignOutCheck): SignOutPlan {
  if (!check.synced) return { kind: 'now' };
  if (check.unsent === 0)
    return {
      kind: 'confirm',
      title: 'Sign out?',
      text: "Your notes are saved in your account. They'll be removed from this computer and come back when you sign in.",
    };
  const one = check.unsent === 1;
  return {
    kind: 'warn',
    title: `${check.what} ${one ? "hasn't" : "haven't"} reached your account yet.`,
    text: `${check.error ? `${check.error} ` : ''}Signing out now deletes ${one ? 'it' : 'them'} from this computer for good.`,
  };
}
