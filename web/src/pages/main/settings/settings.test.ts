import { describe, expect, it } from 'vitest';
import { readPlanView } from '../shell/records';
import {
  defaultLink,
  keepChoices,
  lastBackupLine,
  minutesToTime,
  notionDetail,
  recordPress,
  savedLine,
  shortcutWarning,
  readSyncStatus,
  signOutStep,
  syncAgo,
  syncLine,
  timeToMinutes,
  updateRow,
  type KeyPress,
  type ShortcutRow,
} from './settings';

const press = (key: string, code: string, mods: Partial<KeyPress> = {}): KeyPress => ({
  key,
  code,
  ctrlKey: false,
  altKey: false,
  shiftKey: false,
  metaKey: false,
  ...mods,
});

describe('recordPress', () => {
  it.each([
    ['Escape stops', press('Escape', 'Escape', { ctrlKey: true }), { kind: 'stop' }],
    ['a lone Control waits', press('Control', 'ControlLeft', { ctrlKey: true }), { kind: 'ignore' }],
    ['a lone AltGraph waits', press('AltGraph', 'AltRight'), { kind: 'ignore' }],
    ['a lone Meta waits', press('Meta', 'MetaLeft', { metaKey: true }), { kind: 'ignore' }],
    [
      'a letter alone asks for a modifier',
      press('n', 'KeyN'),
      { kind: 'needModifier', message: 'Use Ctrl or Alt with the key.' },
    ],
    [
      'Shift is not enough',
      press('N', 'KeyN', { shiftKey: true }),
      { kind: 'needModifier', message: 'Use Ctrl or Alt with the key.' },
    ],
    ['Ctrl+Alt+N', press('n', 'KeyN', { ctrlKey: true, altKey: true }), { kind: 'keys', keys: 'Control+Alt+KeyN' }],
    [
      'every modifier, in order',
      press('F5', 'F5', { metaKey: true, shiftKey: true, altKey: true, ctrlKey: true }),
      { kind: 'keys', keys: 'Control+Alt+Shift+Super+F5' },
    ],
    // The code, not the typed character: Alt+Shift+E reads the same on any layout.
    ['the key code is kept', press('€', 'KeyE', { altKey: true, shiftKey: true }), { kind: 'keys', keys: 'Alt+Shift+KeyE' }],
  ])('%s', (_name, given, expected) => {
    expect(recordPress(given)).toEqual(expected);
  });
});

const row = (over: Partial<ShortcutRow>): ShortcutRow => ({
  kind: 'newNote',
  title: 'New note',
  keys: 'Ctrl+Alt+N',
  isDefault: true,
  ok: true,
  error: null,
  ...over,
});

describe('shortcut rows', () => {
  it('warns only while shortcuts are on and the row is not working', () => {
    const broken = row({ ok: false, error: 'the key combination is already taken by another program' });
    expect(shortcutWarning(broken, true)).toBe(
      'Ctrl+Alt+N is not working: the key combination is already taken by another program. Another app may use it; choose other keys.',
    );
    expect(shortcutWarning(broken, false)).toBeNull();
    expect(shortcutWarning(row({ ok: false }), true)).toContain('is not working: unknown reason.');
    expect(shortcutWarning(row({}), true)).toBeNull();
  });

  it.each([
    ['ask', 'Use Alt+Shift+E'],
    ['newNote', 'Use Ctrl+Alt+N'],
    ['notch', 'Use Ctrl+Alt+Space'],
    ['reminder', 'Use Ctrl+Alt+R'],
  ])('a changed %s row offers its default back', (kind, link) => {
    expect(defaultLink(row({ kind, isDefault: false, keys: 'Ctrl+Alt+K' }))).toBe(link);
    expect(defaultLink(row({ kind, isDefault: true }))).toBeNull();
  });
});

describe('sign-out step', () => {
  it('signs out at once when nothing is synced, or when the check gave no answer', () => {
    expect(signOutStep({ synced: false, unsent: 0, what: '', error: null })).toEqual({ kind: 'plain' });
    expect(signOutStep(null)).toEqual({ kind: 'plain' });
    expect(signOutStep('This part of tidewick is not available yet.')).toEqual({ kind: 'plain' });
  });

  it('asks a plain confirmation when everything reached the account', () => {
    expect(signOutStep({ synced: true, unsent: 0, what: '', error: null })).toEqual({
      kind: 'confirm',
      title: 'Sign out?',
      text: "Your notes are saved in your account. They'll be removed from this computer and come back when you sign in.",
    });
  });

  it.each([
    [
      { synced: true, unsent: 1, what: '1 note', error: "Couldn't reach tidewick's server." },
      "1 note hasn't reached your account yet.",
      "Couldn't reach tidewick's server. Signing out now deletes it from this computer for good.",
    ],
    [
      { synced: true, unsent: 6, what: '2 notes, 1 folder, 1 reminder and 2 snippets', error: null },
      "2 notes, 1 folder, 1 reminder and 2 snippets haven't reached your account yet.",
      'Signing out now deletes them from this computer for good.',
    ],
    [
      { synced: true, unsent: 2, what: '1 note and 1 3D diagram', error: 'The last sync took too long.' },
      "1 note and 1 3D diagram haven't reached your account yet.",
      'The last sync took too long. Signing out now deletes them from this computer for good.',
    ],
  ])('warns and names what would be lost: %j', (check, title, text) => {
    expect(signOutStep(check)).toEqual({ kind: 'warn', title, text });
  });
});

describe('update row', () => {
  const status = (state: string, over = {}) => ({
    state,
    version: '1.4.0',
    progress: 0.426,
    error: null as string | null,
    autoInstall: true,
    ...over,
  });
  it.each([
    ['checking', 'Checking…', 'check', true],
    ['downloading', 'Downloading 1.4.0 (43%)', 'check', true],
    ['ready', 'Version 1.4.0 is ready', 'install', false],
    ['latest', 'You have the latest version', 'check', false],
    ['idle', 'Checked every few hours', 'check', false],
  ])('%s', (state, detail, button, busy) => {
    expect(updateRow(status(state))).toEqual({ kind: 'row', detail, button, busy });
  });
  it('says why a check failed, or that it does not know', () => {
    expect(updateRow(status('error', { error: 'the feed is not signed' }))).toMatchObject({
      detail: 'Could not check: the feed is not signed',
    });
    expect(updateRow(status('error'))).toMatchObject({ detail: 'Could not check: unknown reason' });
  });
  it.each([
    "Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn't connect to server",
    'Could not resolve host: updates.tidewick.app',
    'Operation timed out after 20001 milliseconds with 0 bytes received',
    'SSL certificate problem: unable to get local issuer certificate',
  ])('puts a feed that was not reached in plain words: %s', (error) => {
    expect(updateRow(status('error', { error }))).toMatchObject({
      detail: 'Could not reach the update server. Check the connection, then press Check now.',
    });
  });
  it('shows no rows while updates are off, one row for a packaged build', () => {
    expect(updateRow(status('off'))).toEqual({ kind: 'none' });
    expect(updateRow(null)).toEqual({ kind: 'none' });
    expect(updateRow(status('store'))).toEqual({ kind: 'packaged', detail: "Installed by your system's package manager" });
  });
});

describe('storage rows', () => {
  it('adds a kept count set elsewhere to the choices', () => {
    expect(keepChoices(5)).toEqual([3, 5, 7, 14, 30]);
    expect(keepChoices(7)).toEqual([3, 7, 14, 30]);
  });

  const now = new Date(2026, 4, 14, 10, 0).getTime();
  const entry = (made: number) => ({ name: 'b.zip', bytes: 1, made, automatic: true });
  it.each([
    ['none yet', [], 'None yet'],
    ['today', [entry(new Date(2026, 4, 14, 8, 5).getTime())], 'today, 8:05 AM'],
    ['yesterday', [entry(new Date(2026, 4, 13, 23, 59).getTime())], 'yesterday, 11:59 PM'],
    ['earlier, the newest one', [entry(new Date(2026, 3, 2, 9, 30).getTime()), entry(new Date(2026, 2, 1).getTime())], '2 Apr, 9:30 AM'],
  ])('last backup: %s', (_name, backups, line) => {
    expect(lastBackupLine({ on: true, keep: 7, folder: '', backups }, null, now)).toBe(line);
  });
  it('shows the last press of "Back up now" over the newest time', () => {
    expect(lastBackupLine({ on: true, keep: 7, folder: '', backups: [entry(now)] }, 'Not backed up: disk full', now)).toBe(
      'Not backed up: disk full',
    );
  });

  it.each([
    [0, '0 explanations saved on this computer'],
    [1, '1 explanation saved on this computer'],
    [12, '12 explanations saved on this computer'],
  ])('%s saved', (count, line) => {
    expect(savedLine(count)).toBe(line);
  });
});

describe('reminder time', () => {
  it.each([
    [0, '00:00'],
    [9 * 60 + 5, '09:05'],
    [1439, '23:59'],
  ])('%s minutes read as %s and back', (minutes, time) => {
    expect(minutesToTime(minutes)).toBe(time);
    expect(timeToMinutes(time)).toBe(minutes);
  });
  it.each(['', '24:00', '12:60', 'noon'])('"%s" is not a time', (value) => {
    expect(timeToMinutes(value)).toBeNull();
  });
});

describe('notion and plan', () => {
  it('names the page new pages go inside', () => {
    expect(notionDetail({ connected: true, pageName: 'Inbox' })).toBe('New pages go inside “Inbox”.');
    expect(notionDetail({ connected: true, pageName: '' })).toBe('New pages go inside “Untitled”.');
    expect(notionDetail({ connected: false, pageName: null })).toBe(
      'Not connected: a summary is copied and Notion opens, for you to paste.',
    );
  });
  it('reads a missing plan answer as the default view', () => {
    expect(readPlanView(null)).toEqual({
      signedIn: true,
      name: 'Pro',
      admin: false,
      threeD: { limit: 1, used: 0, left: 1, resetsAt: null },
      stale: false,
    });
    expect(readPlanView({ signedIn: true, name: 'Max', admin: true, threeD: { limit: null, used: 3, left: null, resetsAt: null }, stale: true })).toMatchObject({
      name: 'Max',
      threeD: { limit: null, used: 3, left: null },
      stale: true,
    });
  });
});

describe('syncLine', () => {
  const now = Date.UTC(2030, 5, 15, 12, 0, 0);
  const status = (fields: object) => readSyncStatus({ on: true, running: false, syncedAt: null, error: null, ...fields })!;
  it.each([
    ['a run going', { running: true }, { text: 'Syncing…', bad: false, busy: true }],
    [
      'a run going after a failure',
      { running: true, error: "Couldn't reach tidewick's server.", syncedAt: now - 60_000 },
      { text: 'Syncing…', bad: true, busy: true },
    ],
    [
      'the last run failed',
      { error: "Couldn't reach tidewick's server.", syncedAt: now - 60_000 },
      { text: "Couldn't reach tidewick's server.", bad: true, busy: false },
    ],
    ['an empty error reads as none', { error: '', syncedAt: now - 10_000 }, { text: 'Synced just now', bad: false, busy: false }],
    ['synced a while ago', { syncedAt: now - 3 * 60_000 }, { text: 'Synced 3 min ago', bad: false, busy: false }],
    ['never synced yet', {}, { text: 'Waiting to sync…', bad: false, busy: false }],
  ])('%s', (_, fields, line) => {
    expect(syncLine(status(fields), now, 'en-GB')).toEqual(line);
  });

  it('reads a payload as the core sends it and refuses what is not one', () => {
    expect(
      readSyncStatus({ on: true, running: false, first: false, notesTotal: 3, notesDone: 1, syncedAt: 5, error: null }),
    ).toEqual({ on: true, running: false, syncedAt: 5, error: null });
    expect(readSyncStatus(null)).toBeNull();
    expect(readSyncStatus('on')).toBeNull();
    expect(readSyncStatus({ on: 'yes', syncedAt: '5', error: 7 })).toEqual({ on: false, running: false, syncedAt: null, error: null });
  });
});

describe('syncAgo', () => {
  const now = Date.UTC(2030, 5, 15, 12, 0, 0);
  it.each([
    [44_499, 'just now'],
    [44_500, '1 min ago'], // 44.5 s rounds to 45
    [89_000, '1 min ago'],
    [90_000, '2 min ago'],
    [3_599_000, '60 min ago'],
    [3_600_000, '1 h ago'],
    [5_399_000, '1 h ago'],
    [5_400_000, '2 h ago'],
    [86_399_000, '24 h ago'],
    [-5_000, 'just now'], // a clock set back
  ])('%i ms ago reads %s', (ago, text) => {
    expect(syncAgo(now - ago, now)).toBe(text);
  });

  it('gives the day and the short month after a day', () => {
    const at = Date.UTC(2030, 2, 4, 12, 0, 0);
    expect(syncAgo(at, at + 86_400_000, 'en-GB', 'UTC')).toBe('4 Mar');
    expect(syncAgo(at, at + 86_400_000, 'en-US', 'UTC')).toBe('Mar 4');
  });
});
