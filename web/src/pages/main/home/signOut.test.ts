import { describe, expect, it } from 'vitest';
import { readSignOutCheck, signOutPlan } from './signOut';

describe('signOutPlan', () => {
  it('signs out at once when no account is synced here', () => {
    expect(signOutPlan(readSignOutCheck({ synced: false, unsent: 0, what: '', error: null }))).toEqual({ kind: 'now' });
  });
  it('asks plainly when everything reached the account', () => {
    const plan = signOutPlan({ synced: true, unsent: 0, what: '', error: null });
    expect(plan.kind).toBe('confirm');
    expect(plan).toMatchObject({ title: 'Sign out?' });
  });
  it.each([
    [
      'one item, with the last sync failing',
      { synced: true, unsent: 1, what: '1 note', error: "Couldn't reach tidewick's server." },
      "1 note hasn't reached your account yet.",
      "Couldn't reach tidewick's server. Signing out now deletes it from this computer for good.",
    ],
    [
      'several items',
      { synced: true, unsent: 3, what: '2 notes and 1 3D diagram', error: null },
      "2 notes and 1 3D diagram haven't reached your account yet.",
      'Signing out now deletes them from this computer for good.',
    ],
  ])('warns of %s', (_case, check, title, text) => {
    expect(signOutPlan(check)).toEqual({ kind: 'warn', title, text });
  });
  it('reads a damaged answer as not synced', () => {
    expect(readSignOutCheck(null)).toEqual({ synced: false, unsent: 0, what: '', error: null });
  });
});
