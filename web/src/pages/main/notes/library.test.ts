import { describe, expect, it } from 'vitest';
import {
  countOpenNotes,
  displayTitle,
  formatNoteDate,
  inView,
  matchesQuery,
  mergeNotes,
  noteSnippet,
  pruneReplies,
  remoteAction,
  sortNotes,
  viewCounts,
  viewFor,
} from './library';
import type { Note, NotesView } from './types';

let seq = 0;
function note(fields: Partial<Note> = {}): Note {
  seq++;
  return {
    id: `00000000-0000-4000-8000-${String(seq).padStart(12, '0')}`,
    title: '',
    body: '',
    color: 'yellow',
    isPinned: false,
    createdAt: '2026-03-01T09:00:00Z',
    updatedAt: '2026-03-01T09:00:00Z',
    revision: 1,
    hasRichText: false,
    attachmentNames: [],
    ...fields,
  };
}

const T = '2026-03-02T10:00:00Z';
const FOLDER = 'ffffffff-0000-4000-8000-00000000000f';

describe('countOpenNotes', () => {
  it.each([
    { name: 'no library yet', notes: null, count: 0 },
    { name: 'empty library', notes: [], count: 0 },
    { name: 'plain notes count', notes: [note(), note({ isPinned: true })], count: 2 },
    { name: 'archived notes do not', notes: [note(), note({ archivedAt: T })], count: 1 },
    { name: 'trashed notes do not', notes: [note({ deletedAt: T }), note()], count: 1 },
    { name: 'archived and trashed', notes: [note({ deletedAt: T, archivedAt: T })], count: 0 },
    { name: 'a note in a folder counts', notes: [note({ folderID: FOLDER })], count: 1 },
  ])('$name → $count', ({ notes, count }) => {
    expect(countOpenNotes(notes ? { notes, folders: [] } : null)).toBe(count);
  });
});

describe('views', () => {
  const plain = note();
  const pinned = note({ isPinned: true });
  const archived = note({ archivedAt: T });
  const trashed = note({ deletedAt: T });
  const trashedArchived = note({ deletedAt: T, archivedAt: T });
  const filed = note({ folderID: FOLDER.toUpperCase() });
  const filedArchived = note({ folderID: FOLDER, archivedAt: T });
  const all = [plain, pinned, archived, trashed, trashedArchived, filed, filedArchived];
  const folder: NotesView = { kind: 'folder', id: FOLDER };

  it.each<[string, NotesView, Note[]]>([
    ['all: open notes only', { kind: 'all' }, [plain, pinned, filed]],
    ['pinned', { kind: 'pinned' }, [pinned]],
    ['archived, not trashed', { kind: 'archived' }, [archived, filedArchived]],
    ['trash, archived or not', { kind: 'trash' }, [trashed, trashedArchived]],
    ['folder ids match ignoring case', folder, [filed]],
  ])('%s', (_, view, expected) => {
    expect(all.filter((n) => inView(n, view))).toEqual(expected);
  });

  it('counts each view and each folder', () => {
    const counts = viewCounts(all);
    expect([counts.all, counts.pinned, counts.archived, counts.trash]).toEqual([3, 1, 2, 2]);
    expect(counts.folders.get(FOLDER)).toBe(1);
  });

  it.each<[string, Note, NotesView, NotesView['kind']]>([
    ['a trashed note opens in the Trash', trashed, { kind: 'all' }, 'trash'],
    ['an archived note opens in the archive', archived, folder, 'archived'],
    ['a note the view shows keeps the view', filed, folder, 'folder'],
    ['a note outside the folder opens in all notes', plain, folder, 'all'],
  ])('%s', (_, n, current, kind) => {
    expect(viewFor(n, current).kind).toBe(kind);
  });
});

describe('search', () => {
  const n = note({ title: 'Groceries', body: 'Milk\n\uFFFC\nOat flakes' });
  it.each([
    ['', true],
    ['groc', true],
    ['MILK', true],
    ['milk oat', true],
    ['milk rice', false],
    ['\uFFFC', true],
    ['  ', true],
  ])('%j → %s', (query, found) => {
    expect(matchesQuery(n, query)).toBe(found);
  });
});

describe('order', () => {
  it('pinned first, then the latest change; the Trash by when it was trashed', () => {
    const old = note({ updatedAt: '2026-01-01T00:00:00Z', deletedAt: '2026-03-05T00:00:00Z', title: 'old' });
    const fresh = note({ updatedAt: '2026-03-01T00:00:00Z', deletedAt: '2026-03-04T00:00:00Z', title: 'fresh' });
    const pin = note({ updatedAt: '2025-01-01T00:00:00Z', isPinned: true, title: 'pin' });
    const titles = (view: NotesView) => sortNotes([old, fresh, pin], view).map((x) => x.title);
    expect(titles({ kind: 'all' })).toEqual(['pin', 'fresh', 'old']);
    expect(titles({ kind: 'trash' })).toEqual(['old', 'fresh', 'pin']);
  });
});

describe('list texts', () => {
  it.each([
    { title: 'Plan', body: 'Plan\nCall Sam\nBook hall', shown: 'Plan', snippet: 'Call Sam Book hall' },
    { title: '', body: 'First line\nsecond', shown: 'First line', snippet: 'second' },
    { title: '  ', body: '\uFFFC\nCaption', shown: 'Caption', snippet: '' },
    { title: 'Only a title', body: '', shown: 'Only a title', snippet: '' },
    { title: '', body: '', shown: '', snippet: '' },
  ])('$title / $body', ({ title, body, shown, snippet }) => {
    const n = note({ title, body });
    expect(displayTitle(n)).toBe(shown);
    expect(noteSnippet(n)).toBe(snippet);
  });

  it('cuts a long snippet with an ellipsis', () => {
    const s = noteSnippet(note({ title: 't', body: 'word '.repeat(100) }), 20);
    expect(s.length).toBeLessThanOrEqual(20);
    expect(s.endsWith('…')).toBe(true);
  });
});

describe('formatNoteDate', () => {
  const now = new Date(2026, 2, 11, 15, 0).getTime(); // a Wednesday afternoon, local time
  const at = (...parts: [number, number, number, number?, number?]) =>
    new Date(parts[0], parts[1], parts[2], parts[3] ?? 12, parts[4] ?? 0).toISOString();
  it.each([
    ['earlier today', at(2026, 2, 11, 9, 5), '9:05 AM'],
    ['just after midnight', at(2026, 2, 11, 0, 1), '12:01 AM'],
    ['yesterday late', at(2026, 2, 10, 23, 59), 'Yesterday'],
    ['within the week', at(2026, 2, 6), 'Friday'],
    ['a week ago', at(2026, 2, 4), 'Mar 4'],
    ['last year', at(2025, 11, 24), 'Dec 24, 2025'],
    ['a clock ahead of ours', at(2026, 2, 12, 8), '8:00 AM'],
    ['no time', undefined, ''],
    ['not a time', 'soon', ''],
  ])('%s', (_, iso, shown) => {
    expect(formatNoteDate(iso, now)).toBe(shown);
  });
});

describe('laying the page’s replies over the shell’s copy', () => {
  const a = note({ title: 'a', revision: 3 });
  const b = note({ title: 'b', revision: 1 });
  const key = (n: Note) => n.id.toLowerCase();
  const reply = (n: Note, at = 0) => ({ note: n, at });

  it.each([
    { name: 'a newer reply wins', reply: { ...a, title: 'a2', revision: 4 }, title: 'a2' },
    { name: 'an equal reply wins', reply: { ...a, title: 'a=', revision: 3 }, title: 'a=' },
    { name: 'an older reply loses to a change made elsewhere', reply: { ...a, title: 'a1', revision: 2 }, title: 'a' },
  ])('$name', ({ reply: r, title }) => {
    const merged = mergeNotes([a, b], new Map([[key(a), reply(r)]]), new Set());
    expect(merged.map((n) => n.title)).toEqual([title, 'b']);
  });

  it('adds notes made here that the copy lacks and hides notes deleted here', () => {
    const made = note({ title: 'new' });
    const merged = mergeNotes([a, b], new Map([[key(made), reply(made)]]), new Set([key(b)]));
    expect(merged.map((n) => n.title)).toEqual(['a', 'new']);
  });

  it.each([
    { name: 'the copy caught up', listed: [a], r: reply({ ...a, revision: 3 }), now: 0, kept: false },
    { name: 'the copy is older', listed: [a], r: reply({ ...a, revision: 4 }), now: 0, kept: true },
    { name: 'a note made a moment ago, not listed yet', listed: [], r: reply(b, 1000), now: 3000, kept: true },
    { name: 'a note the copy still lacks later was deleted elsewhere', listed: [], r: reply(b, 1000), now: 7000, kept: false },
  ])('prune: $name', ({ listed, r, now, kept }) => {
    const replies = new Map([[key(r.note), r]]);
    expect(pruneReplies(listed, replies, now).has(key(r.note))).toBe(kept);
  });
});

describe('remoteAction', () => {
  const listed = note({ revision: 5 });
  it.each([
    { name: 'note gone', listed: undefined, known: 5, busy: false, action: 'gone' },
    { name: 'same version', listed, known: 5, busy: false, action: 'none' },
    { name: 'our own save is newer than the list', listed, known: 6, busy: true, action: 'none' },
    { name: 'changed elsewhere, editor idle', listed, known: 4, busy: false, action: 'reload' },
    { name: 'changed elsewhere while typing', listed, known: 4, busy: true, action: 'defer' },
  ] as const)('$name → $action', ({ listed, known, busy, action }) => {
    expect(remoteAction({ listed, knownRevision: known, busy })).toBe(action);
  });
});
