// What the notes page shows of the library: views, counts, search, order and list texts.
import { clockLabel } from '../../shared/clock';
import type { Folder, Note, NotesLibrary, NotesView } from './types';

const OBJECT = '\uFFFC';

// The store matches ids ignoring ASCII case; so must the page.
export function sameId(a: string | undefined | null, b: string | undefined | null): boolean {
  return !!a && !!b && a.toLowerCase() === b.toLowerCase();
}

export function isOpenNote(note: Note): boolean {
  return !note.deletedAt && !note.archivedAt;
}

// Notes neither deleted nor archived.
export function countOpenNotes(library: NotesLibrary | null | undefined): number {
  return library ? library.notes.filter(isOpenNote).length : 0;
}

export function liveFolders(folders: readonly Folder[]): Folder[] {
  return folders.filter((folder) => !folder.deletedAt);
}

export function inView(note: Note, view: NotesView): boolean {
  switch (view.kind) {
    case 'all':
      return isOpenNote(note);
    case 'pinned':
      return isOpenNote(note) && note.isPinned;
    case 'archived':
      return !note.deletedAt && !!note.archivedAt;
    case 'trash':
      return !!note.deletedAt;
    case 'folder':
      return isOpenNote(note) && sameId(note.folderID, view.id);
  }
}

export interface ViewCounts {
  all: number;
  pinned: number;
  archived: number;
  trash: number;
  // Keyed by lower-cased folder id.
  folders: Map<string, number>;
}

export function viewCounts(notes: readonly Note[]): ViewCounts {
  const counts: ViewCounts = { all: 0, pinned: 0, archived: 0, trash: 0, folders: new Map() };
  for (const note of notes) {
    if (note.deletedAt) counts.trash++;
    else if (note.archivedAt) counts.archived++;
    else {
      counts.all++;
      if (note.isPinned) counts.pinned++;
      if (note.folderID) {
        const key = note.folderID.toLowerCase();
        counts.folders.set(key, (counts.folders.get(key) ?? 0) + 1);
      }
    }
  }
  return counts;
}

function searchable(note: Note): string {
  return `${note.title}\n${note.body}`.split(OBJECT).join(' ').toLowerCase();
}

// Every word of the query must appear in the title or the text.
export function matchesQuery(note: Note, query: string): boolean {
  const words = query.split(OBJECT).join(' ').toLowerCase().split(/\s+/).filter(Boolean);
  if (!words.length) return true;
  const text = searchable(note);
  return words.every((word) => text.includes(word));
}

function time(iso: string | undefined): number {
  const ms = iso ? Date.parse(iso) : NaN;
  return Number.isNaN(ms) ? 0 : ms;
}

// Pinned notes first (not in the Trash or the archive), then the latest change first; the Trash
// orders by when a note went there.
export function sortNotes(notes: readonly Note[], view: NotesView): Note[] {
  const byPin = view.kind !== 'trash' && view.kind !== 'archived';
  const stamp = (note: Note) => (view.kind === 'trash' ? time(note.deletedAt) : time(note.updatedAt));
  return [...notes].sort((a, b) => {
    if (byPin && a.isPinned !== b.isPinned) return a.isPinned ? -1 : 1;
    return stamp(b) - stamp(a) || a.id.localeCompare(b.id);
  });
}

export function visibleNotes(notes: readonly Note[], view: NotesView, query: string): Note[] {
  return sortNotes(
    notes.filter((note) => inView(note, view) && matchesQuery(note, query)),
    view,
  );
}

function bodyLines(note: Note): string[] {
  return note.body
    .split('\n')
    .map((line) => line.split(OBJECT).join('').trim())
    .filter(Boolean);
}

// The title, else the first line of text; empty when the note has neither.
export function displayTitle(note: Note): string {
  return note.title.trim() || bodyLines(note)[0] || '';
}

export function noteSnippet(note: Note, max = 140): string {
  const lines = bodyLines(note);
  if (!note.title.trim()) lines.shift();
  else if (lines[0] === note.title.trim()) lines.shift();
  const text = lines.join(' ').replace(/\s+/g, ' ');
  return text.length > max ? text.slice(0, max - 1).trimEnd() + '…' : text;
}

export function hasPicture(note: Note): boolean {
  return note.body.includes(OBJECT);
}

const DAY = 86_400_000;

function startOfDay(ms: number): number {
  const d = new Date(ms);
  return new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
}

// Short and calm: the time today, "Yesterday", the weekday within a week, else the date.
export function formatNoteDate(iso: string | undefined, now: number): string {
  const ms = time(iso);
  if (!ms) return '';
  const days = Math.round((startOfDay(now) - startOfDay(ms)) / DAY);
  const date = new Date(ms);
  if (days <= 0) return clockLabel(ms);
  if (days === 1) return 'Yesterday';
  if (days < 7) return date.toLocaleDateString('en-US', { weekday: 'long' });
  const sameYear = date.getFullYear() === new Date(now).getFullYear();
  return date.toLocaleDateString(
    'en-US',
    sameYear ? { month: 'short', day: 'numeric' } : { month: 'short', day: 'numeric', year: 'numeric' },
  );
}

// The library the page shows: the shell's copy with the page's own newer replies laid over it
// (the note commands announce nothing, so the shell's copy lags until it reloads).
export function mergeNotes(
  base: readonly Note[],
  replies: ReadonlyMap<string, Reply>,
  gone: ReadonlySet<string>,
): Note[] {
  const seen = new Set<string>();
  const merged: Note[] = [];
  for (const note of base) {
    const key = note.id.toLowerCase();
    if (gone.has(key)) continue;
    seen.add(key);
    const reply = replies.get(key)?.note;
    merged.push(reply && reply.revision >= note.revision ? reply : note);
  }
  for (const [key, reply] of replies) if (!seen.has(key) && !gone.has(key)) merged.push(reply.note);
  return merged;
}

export interface Reply {
  note: Note;
  // When it came (ms): a copy read before it may still lack a note made a moment ago.
  at: number;
}

export const REPLY_GRACE_MS = 5000;

// Replies the shell's copy has caught up with are dropped, so later changes made elsewhere
// show through; so is a reply for a note the copy no longer lists once the copy has had time
// to list it (the note was deleted elsewhere).
export function pruneReplies(
  base: readonly Note[],
  replies: ReadonlyMap<string, Reply>,
  now: number,
): Map<string, Reply> {
  const byId = new Map(base.map((note) => [note.id.toLowerCase(), note]));
  const kept = new Map<string, Reply>();
  for (const [key, reply] of replies) {
    const listed = byId.get(key);
    if (listed ? listed.revision < reply.note.revision : now - reply.at < REPLY_GRACE_MS) kept.set(key, reply);
  }
  return kept;
}

export type RemoteAction = 'none' | 'reload' | 'defer' | 'gone';

// What to do with the open note when the library shows a version the editor has not loaded:
// never overwrite what the user is typing; take the new version once the editor is idle.
export function remoteAction(input: {
  listed: Note | undefined;
  knownRevision: number;
  busy: boolean;
}): RemoteAction {
  if (!input.listed) return 'gone';
  if (input.listed.revision <= input.knownRevision) return 'none';
  return input.busy ? 'defer' : 'reload';
}

// The view that shows a given note.
export function viewFor(note: Note, current: NotesView): NotesView {
  if (note.deletedAt) return { kind: 'trash' };
  if (note.archivedAt) return { kind: 'archived' };
  return inView(note, current) ? current : { kind: 'all' };
}

export function sameView(a: NotesView, b: NotesView): boolean {
  return a.kind === b.kind && (a.kind !== 'folder' || (b.kind === 'folder' && sameId(a.id, b.id)));
}
