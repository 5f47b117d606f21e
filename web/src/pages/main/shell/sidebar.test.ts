import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { countDiagrams, readAccountState, readHistoryList, referralsEnabled } from './records';
import {
  askShortcut,
  countLabel,
  delayedCalls,
  displayName,
  foldTitle,
  initials,
  isFoldShortcut,
  isPageName,
  noticesToShow,
  PLAN_SECOND_VIEW_MS,
  readFolded,
  referralsReadDue,
  storeFolded,
} from './sidebar';

describe('countLabel', () => {
  it.each([
    [0, ''],
    [-1, ''],
    [Number.NaN, ''],
    [1, '1'],
    [42, '42'],
    [999, '999'],
    [1000, '999+'],
  ])('%s → "%s"', (count, label) => {
    expect(countLabel(count)).toBe(label);
  });
});

describe('fold', () => {
  it.each([
    [false, 'Hide the sidebar (Ctrl+\\)'],
    [true, 'Show the sidebar (Ctrl+\\)'],
  ])('title when folded is %s', (folded, title) => {
    expect(foldTitle(folded)).toBe(title);
  });

  const key = (fields: Partial<Parameters<typeof isFoldShortcut>[0]>) => ({
    key: '\\',
    code: 'Backslash',
    ctrlKey: true,
    altKey: false,
    shiftKey: false,
    metaKey: false,
    ...fields,
  });
  it.each([
    ['Ctrl+\\', key({}), true],
    ['Ctrl and the backslash key on another layout', key({ key: '#' }), true],
    ['Ctrl and a backslash typed elsewhere', key({ code: 'IntlBackslash' }), true],
    ['without Ctrl', key({ ctrlKey: false }), false],
    ['with Alt', key({ altKey: true }), false],
    ['with Shift', key({ shiftKey: true, key: '|' }), false],
    ['with Super', key({ metaKey: true }), false],
    ['Ctrl+/', key({ key: '/', code: 'Slash' }), false],
  ])('%s → %s', (_case, event, fold) => {
    expect(isFoldShortcut(event)).toBe(fold);
  });

  it('stores "1" and "0" and reads them back', () => {
    const store = new Map<string, string>();
    const storage = {
      getItem: (k: string) => store.get(k) ?? null,
      setItem: (k: string, v: string) => void store.set(k, v),
    };
    expect(readFolded(storage)).toBe(false);
    storeFolded(storage, true);
    expect(store.get('sidebar.folded')).toBe('1');
    expect(readFolded(storage)).toBe(true);
    storeFolded(storage, false);
    expect(store.get('sidebar.folded')).toBe('0');
    expect(readFolded(storage)).toBe(false);
  });

  it('reads unfolded and keeps going when storage throws', () => {
    const broken = {
      getItem: () => {
        throw new Error('denied');
      },
      setItem: () => {
        throw new Error('quota');
      },
    };
    expect(readFolded(broken)).toBe(false);
    expect(() => storeFolded(broken, true)).not.toThrow();
    expect(readFolded(null)).toBe(false);
  });
});

describe('isPageName', () => {
  it.each([
    ['home', true],
    ['reminders', true],
    ['settings', true],
    ['Settings', false],
    ['', false],
    [null, false],
    [3, false],
  ])('%s → %s', (value, ok) => {
    expect(isPageName(value)).toBe(ok);
  });
});

describe('account row', () => {
  it.each([
    [{ name: 'Ada Lovelace', email: 'ada@example.org' }, 'Ada Lovelace', 'AL'],
    [{ name: '  ', email: 'grace.hopper@example.org' }, 'grace.hopper', 'GH'],
    [{ name: '', email: 'x@y' }, 'x', 'X'],
    [{ name: '', email: 'no-at-sign' }, 'no-at-sign', 'NS'],
    [{ name: '', email: '' }, '', '?'],
  ])('%o', (person, name, letters) => {
    expect(displayName(person)).toBe(name);
    expect(initials(person)).toBe(letters);
  });

  it('shows the default ask shortcut while the report is missing', () => {
    expect(askShortcut(null)).toBe('Alt+Shift+E');
  });
});

describe('referralsReadDue', () => {
  it.each([
    ['never read', null, 1_000, true],
    ['read 119 s ago', 0, 119_000, false],
    ['read 120 s ago', 0, 120_000, true],
  ])('%s → %s', (_case, last, now, due) => {
    expect(referralsReadDue(last, now)).toBe(due);
  });

  it.each([
    [null, false],
    [{}, false],
    [{ program: null }, false],
    [{ program: { enabled: false } }, false],
    [{ program: { enabled: true } }, true],
  ])('program %o enabled → %s', (state, enabled) => {
    expect(referralsEnabled(state)).toBe(enabled);
  });
});

describe('reading answers of the core', () => {
  it.each([
    ['signed out', { signedIn: false, person: null, error: null }, false, null],
    [
      'signed in',
      { signedIn: true, person: { id: 'u1', email: 'a@b', name: 'A', photoUrl: '' }, error: null },
      true,
      null,
    ],
    ['signed in without a person', { signedIn: true, person: null, error: null }, false, null],
    ['a failed Google sign-in', { signedIn: false, person: null, error: 'Try again.' }, false, 'Try again.'],
    ['not an object', 'nonsense', false, null],
  ])('account: %s', (_case, value, signedIn, error) => {
    const state = readAccountState(value);
    expect(state.signedIn).toBe(signedIn);
    expect(state.person !== null).toBe(signedIn);
    expect(state.error).toBe(error);
  });

  it('keeps history items with an id and fills missing fields', () => {
    const list = readHistoryList([
      { id: 'a', question: 'q', title: 't', stepCount: 2, hasPicture: true, created: 5, lastShown: 6 },
      { question: 'no id' },
      null,
      { id: '', title: 'empty id' },
      { id: 'b', created: 'soon' },
    ]);
    expect(list.map((i) => i.id)).toEqual(['a', 'b']);
    expect(list[0]).toMatchObject({ hasPicture: true, notebook: false, created: 5, lastShown: 6 });
    expect(list[1]).toMatchObject({ question: '', title: '', created: 0 });
    expect(readHistoryList({ not: 'a list' })).toEqual([]);
  });

  it.each([
    [{ items: [1, 2, 3], deleted: null }, 3],
    [[1, 2], 2],
    [null, 0],
    [{ items: 'x' }, 0],
  ])('diagrams %o → %s', (value, count) => {
    expect(countDiagrams(value)).toBe(count);
  });
});

describe('noticesToShow', () => {
  const report = { screenAccess: true, gesture: 'Ctrl-drag', gestureOn: true, gestureAllowed: true };
  it.each([
    ['no report', null, { screen: false, gesture: false }],
    ['everything allowed', report, { screen: false, gesture: false }],
    ['no screen access', { ...report, screenAccess: false }, { screen: true, gesture: false }],
    ['gesture on but not allowed', { ...report, gestureAllowed: false }, { screen: false, gesture: true }],
    ['gesture off and not allowed', { ...report, gestureOn: false, gestureAllowed: false }, { screen: false, gesture: false }],
    ['no gesture named', { ...report, gesture: '', gestureAllowed: false }, { screen: false, gesture: false }],
    ['both', { ...report, screenAccess: false, gestureAllowed: false }, { screen: true, gesture: true }],
  ])('%s', (_case, info, shown) => {
    expect(noticesToShow(info)).toEqual(shown);
  });
});

describe('delayedCalls', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('calls once 1.5 s after each event, not before', () => {
    const call = vi.fn();
    const soon = delayedCalls(PLAN_SECOND_VIEW_MS, call);
    soon.schedule();
    vi.advanceTimersByTime(1_000);
    soon.schedule();
    vi.advanceTimersByTime(499);
    expect(call).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(call).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(999);
    expect(call).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(1);
    expect(call).toHaveBeenCalledTimes(2);
    vi.advanceTimersByTime(60_000);
    expect(call).toHaveBeenCalledTimes(2);
  });

  it('drops the waiting calls when the view closes, and schedules afresh after', () => {
    const call = vi.fn();
    const soon = delayedCalls(PLAN_SECOND_VIEW_MS, call);
    soon.schedule();
    soon.schedule();
    vi.advanceTimersByTime(1_000);
    soon.cancel();
    vi.advanceTimersByTime(10_000);
    expect(call).not.toHaveBeenCalled();
    soon.schedule();
    vi.advanceTimersByTime(PLAN_SECOND_VIEW_MS);
    expect(call).toHaveBeenCalledTimes(1);
  });
});
