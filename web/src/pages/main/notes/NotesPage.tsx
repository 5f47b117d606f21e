// The Notes page of the main window: views and folders, the note list and the editor.
import type { Editor } from '@tiptap/react';
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { invoke, listen } from '../../../bridge';
import type { PageProps } from '../context';
import {
  attachmentNames,
  docToText,
  editorFontFamily,
  editorFontSize,
  explanationViewHtml,
  hasPlayLine,
  plainTextToHtml,
  type NoteExplanation,
  type DocNode,
} from './docText';
import { FolderPicker } from './FolderPicker';
import { IconButton, icons } from './icons';
import {
  liveFolders,
  mergeNotes,
  pruneReplies,
  type Reply,
  remoteAction,
  sameId,
  sameView,
  viewCounts,
  viewFor,
  visibleNotes,
  inView,
  formatNoteDate,
} from './library';
import { NoteEditor } from './NoteEditor';
import { NoteList } from './NoteList';
import { NotesNav } from './NotesNav';
import { saveQueue, subscribeSaves } from './saveQueue';
import type { SaveStatus } from './saveScheduler';
import { NOTE_COLORS, type EditorFont, type Folder, type Note, type NotesLibrary, type NotesView } from './types';
import './notes.css';

export interface NotesPageProps extends PageProps {
  library: NotesLibrary | null;
  // Signed in, the notes already go to the account.
  signedIn: boolean;
  // Reads `notes_all` again.
  reload(): Promise<void>;
  // A note to open, set for one moment by "notes-changed" with an id; call onNoteOpened once used.
  openNoteId: string | null;
  onNoteOpened(): void;
}

type Toast = { text: string; error?: boolean; action?: { label: string; run(): void } };
type Confirm = { text: string; confirm: string; run(): void };
type Shown = { id: string; html: string; seq: number; readOnly: boolean };

const EMPTY: Note[] = [];
const COLOR_NAMES: Record<string, string> = {
  yellow: 'Yellow',
  green: 'Green',
  blue: 'Blue',
  pink: 'Pink',
  purple: 'Purple',
  orange: 'Orange',
  gray: 'Gray',
};

function failureText(failure: unknown): string {
  return typeof failure === 'string' ? failure : failure instanceof Error ? failure.message : 'Something went wrong.';
}

function viewTitle(view: NotesView, folders: Folder[]): string {
  switch (view.kind) {
    case 'all':
      return 'All notes';
    case 'pinned':
      return 'Pinned';
    case 'archived':
      return 'Archived';
    case 'trash':
      return 'Trash';
    case 'folder':
      return folders.find((f) => sameId(f.id, view.id))?.name || 'Folder';
  }
}

function isBlank(note: Note): boolean {
  return !note.title.trim() && !note.body.split('\uFFFC').join('').trim() && !note.attachmentNames.length;
}

function SaveLine({ status, note, now }: { status: SaveStatus; note: Note; now: number }) {
  // Saves take milliseconds; a word that flickers on every pause in typing would only distract.
  const busy = status.kind === 'pending' || status.kind === 'saving';
  const [slow, setSlow] = useState(false);
  useEffect(() => {
    setSlow(false);
    if (!busy) return;
    const timer = setTimeout(() => setSlow(true), 1500);
    return () => clearTimeout(timer);
  }, [busy]);
  if (busy && slow) return <span className="notes-save is-busy">Saving…</span>;
  if (status.kind === 'failed')
    return (
      <span className="notes-save is-failed" role="status">
        {status.retryInMs === null ? status.message : `Not saved yet: ${status.message}`}
        {status.retryInMs !== null && (
          <button type="button" className="notes-link-button" onClick={() => void saveQueue.flush()}>
            Try now
          </button>
        )}
      </span>
    );
  return <span className="notes-save">Edited {formatNoteDate(note.updatedAt, now)}</span>;
}

export function NotesPage(props: NotesPageProps) {
  const { library, now } = props;
  // The shell may hand a new function on every render; leaving a note must not follow it.
  const reloadRef = useRef(props.reload);
  reloadRef.current = props.reload;
  const reload = useCallback(() => reloadRef.current(), []);
  const base = library?.notes ?? EMPTY;
  const folders = useMemo(() => liveFolders(library?.folders ?? []), [library]);
  const [replies, setReplies] = useState<Map<string, Reply>>(() => new Map());
  const [gone, setGone] = useState<Set<string>>(() => new Set());
  const notes = useMemo(() => mergeNotes(base, replies, gone), [base, replies, gone]);
  const notesRef = useRef(notes);
  notesRef.current = notes;

  const [view, setView] = useState<NotesView>({ kind: 'all' });
  const [query, setQuery] = useState('');
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const selectedRef = useRef<string | null>(null);
  const [shown, setShown] = useState<Shown | null>(null);
  const [title, setTitle] = useState('');
  const [font, setFont] = useState<EditorFont>({ style: 'system', size: 14 });
  const [status, setStatus] = useState<SaveStatus>(saveQueue.currentStatus());
  const [toast, setToast] = useState<Toast | null>(null);
  const [confirm, setConfirm] = useState<Confirm | null>(null);
  const [fetchingFormat, setFetchingFormat] = useState(false);
  const [colorsOpen, setColorsOpen] = useState(false);
  const [recheck, setRecheck] = useState(0);
  // In a narrow space the note covers the list while it is open.
  const [reading, setReading] = useState(false);
  const colorsRef = useRef<HTMLDivElement>(null);

  // The colour menu closes on a click anywhere else.
  useEffect(() => {
    if (!colorsOpen) return;
    const close = (event: MouseEvent) => {
      if (!colorsRef.current?.contains(event.target as Node)) setColorsOpen(false);
    };
    document.addEventListener('mousedown', close);
    return () => document.removeEventListener('mousedown', close);
  }, [colorsOpen]);

  const knownRevision = useRef(0);
  const seq = useRef(0);
  const lastInput = useRef(0);
  const fresh = useRef(new Set<string>());
  const editor = useRef<Editor | null>(null);
  const titleInput = useRef<HTMLInputElement>(null);
  const searchInput = useRef<HTMLInputElement>(null);
  const pendingFocus = useRef<'title' | 'editor' | null>(null);

  const showError = useCallback((failure: unknown) => setToast({ text: failureText(failure), error: true }), []);

  // The shell's copy caught up: its own version shows through again.
  useEffect(() => {
    setReplies((current) => pruneReplies(base, current, Date.now()));
    setGone((current) => {
      const listed = new Set(base.map((n) => n.id.toLowerCase()));
      const kept = new Set([...current].filter((key) => listed.has(key)));
      return kept.size === current.size ? current : kept;
    });
  }, [base]);

  const applyReply = useCallback((note: Note) => {
    if (sameId(note.id, selectedRef.current)) knownRevision.current = Math.max(knownRevision.current, note.revision);
    setReplies((current) => new Map(current).set(note.id.toLowerCase(), { note, at: Date.now() }));
  }, []);

  const markGone = useCallback((id: string) => {
    saveQueue.drop(id);
    setGone((current) => new Set(current).add(id.toLowerCase()));
  }, []);

  useEffect(
    () =>
      subscribeSaves({
        saved: (note) => {
          applyReply(note);
          // A title changed elsewhere rides along with our own save's reply.
          if (
            sameId(note.id, selectedRef.current) &&
            !saveQueue.isDirty(note.id) &&
            document.activeElement !== titleInput.current
          )
            setTitle(note.title);
        },
        status: (next) => {
          setStatus(next);
          if (next.kind === 'failed' && next.retryInMs === null) showError(next.message);
        },
      }),
    [applyReply, showError],
  );

  // ---- opening and leaving notes ----

  const loadHtml = useCallback(async (note: Note): Promise<{ html: string; readOnly: boolean }> => {
    if (!note.hasRichText) {
      if (hasPlayLine(note.body)) {
        const explanation = await invoke<NoteExplanation | null>('note_explanation', { id: note.id }).catch(
          () => null,
        );
        if (explanation) return { html: explanationViewHtml(note.body, explanation), readOnly: false };
      }
      return { html: plainTextToHtml(note.body), readOnly: false };
    }
    const html = await invoke<string | null>('note_content', { id: note.id }).catch(() => null);
    // Editing the plain form would overwrite the formatting that could not be read.
    if (html === null) {
      setToast({ text: 'This note’s formatting could not be read, so it opens read-only.', error: true });
      return { html: plainTextToHtml(note.body), readOnly: true };
    }
    return { html, readOnly: false };
  }, []);

  const askForFormatting = useCallback((note: Note) => {
    setFetchingFormat(false);
    if (note.hasRichText || note.deletedAt) return;
    void invoke<boolean>('note_html_pending', { id: note.id })
      .catch(() => false)
      .then((pending) => {
        if (!pending || !sameId(selectedRef.current, note.id)) return;
        setFetchingFormat(true);
        void invoke<boolean>('note_html_now', { id: note.id })
          .catch(() => false)
          .then((came) => {
            if (!came) setTimeout(() => setFetchingFormat(false), 20_000);
          });
      });
  }, []);

  const leaveNote = useCallback(
    async (id: string) => {
      const saved = await saveQueue.flush();
      if (!saved || !fresh.current.has(id.toLowerCase())) return;
      fresh.current.delete(id.toLowerCase());
      const discarded = await invoke<boolean>('note_discard_if_empty', { id }).catch(() => false);
      if (discarded) {
        markGone(id);
        void reload();
      }
    },
    [markGone, reload],
  );

  // Shows a note, first when it is opened, then again for a version made elsewhere. A version
  // that arrives after the user started typing is not shown: the local edit wins and is saved.
  const loading = useRef<string | null>(null);
  const show = useCallback(
    async (note: Note, opening: boolean) => {
      const version = `${note.id.toLowerCase()}@${note.revision}`;
      if (!opening && loading.current === version) return;
      loading.current = version;
      const started = Date.now();
      if (opening) {
        knownRevision.current = note.revision;
        setTitle(note.title);
      }
      const { html, readOnly } = await loadHtml(note);
      if (loading.current === version) loading.current = null;
      if (!sameId(selectedRef.current, note.id)) return;
      if (!opening) {
        if (saveQueue.isDirty(note.id) || lastInput.current >= started) return;
        knownRevision.current = note.revision;
        setTitle(note.title);
      }
      setShown({ id: note.id, html, seq: ++seq.current, readOnly: readOnly || !!note.deletedAt });
      askForFormatting(note);
    },
    [loadHtml, askForFormatting],
  );

  const showRef = useRef(show);
  showRef.current = show;

  const openNote = useCallback(
    (id: string | null, focus: 'title' | 'editor' | null = null) => {
      const previous = selectedRef.current;
      if (id && sameId(previous, id)) {
        if (focus === 'editor') editor.current?.commands.focus();
        if (focus === 'title') titleInput.current?.focus();
        return;
      }
      selectedRef.current = id;
      setSelectedId(id);
      setShown(null);
      setColorsOpen(false);
      setFetchingFormat(false);
      pendingFocus.current = focus;
      lastInput.current = 0;
      if (previous) void leaveNote(previous);
      const note = id ? notesRef.current.find((n) => sameId(n.id, id)) : undefined;
      if (note) void show(note, true);
    },
    [leaveNote, show],
  );

  // Leaving the page counts as leaving the note.
  useEffect(
    () => () => {
      const id = selectedRef.current;
      if (id) void leaveNote(id);
      else void saveQueue.flush();
    },
    [leaveNote],
  );

  const visible = useMemo(() => visibleNotes(notes, view, query), [notes, view, query]);
  const counts = useMemo(() => viewCounts(notes), [notes]);
  const selected = notes.find((n) => sameId(n.id, selectedId));

  // A note to open from elsewhere (the tray, the notch, a shortcut).
  const { openNoteId, onNoteOpened } = props;
  const askedAgainFor = useRef<string | null>(null);
  useEffect(() => {
    if (!openNoteId || !library) return;
    const note = notes.find((n) => sameId(n.id, openNoteId));
    // A note made a moment ago may not be in the library yet: read it once more first.
    if (!note && askedAgainFor.current !== openNoteId) {
      askedAgainFor.current = openNoteId;
      void reload();
      return;
    }
    askedAgainFor.current = null;
    onNoteOpened();
    if (!note) return;
    if (note.revision === 1 && isBlank(note)) fresh.current.add(note.id.toLowerCase());
    setQuery('');
    setView((current) => viewFor(note, current));
    openNote(note.id, isBlank(note) ? 'title' : null);
  }, [openNoteId, library, notes, onNoteOpened, openNote, reload]);

  // With nothing open, the newest note of the view opens.
  useEffect(() => {
    if (!library || selectedRef.current || openNoteId) return;
    const first = visibleNotes(notesRef.current, view, '')[0];
    if (first) openNote(first.id);
  }, [library, view, openNote, openNoteId]);

  // A change made elsewhere to the open note: taken when the user is not typing.
  useEffect(() => {
    const id = selectedRef.current;
    if (!id || !shown || !sameId(shown.id, id)) return;
    const listed = notes.find((n) => sameId(n.id, id));
    const typing = Date.now() - lastInput.current < 2000;
    const action = remoteAction({ listed, knownRevision: knownRevision.current, busy: saveQueue.isDirty(id) || typing });
    if (action === 'gone') {
      selectedRef.current = null;
      setSelectedId(null);
      setShown(null);
    } else if (action === 'defer') {
      const timer = setTimeout(() => setRecheck((n) => n + 1), 1500);
      return () => clearTimeout(timer);
    } else if (action === 'reload' && listed) {
      void show(listed, false);
    }
  }, [notes, shown, status, recheck, show]);

  // The formatting of a note synced from another computer arrived.
  useEffect(() => {
    const unlisten = listen<string>('note-html', ({ payload }) => {
      const id = selectedRef.current;
      if (!id || typeof payload !== 'string' || payload.toUpperCase() !== id.toUpperCase()) return;
      setFetchingFormat(false);
      if (saveQueue.isDirty(id) || lastInput.current) return;
      void invoke<string | null>('note_content', { id })
        .catch(() => null)
        .then((html) => {
          if (html !== null && sameId(selectedRef.current, id) && !saveQueue.isDirty(id) && !lastInput.current)
            setShown((current) => (current && sameId(current.id, id) ? { ...current, html, seq: ++seq.current } : current));
        });
    });
    return () => void unlisten.then((fn) => fn());
  }, []);

  useEffect(() => {
    invoke<EditorFont>('editor_font').then(setFont, () => undefined);
    const unlistenFont = listen<EditorFont>('editor-font', ({ payload }) => payload && setFont(payload));
    const unlistenError = listen<string>('notes-error', ({ payload }) => showError(payload));
    // The picture and link of a note saved from the card may have come with a sync.
    const unlistenLinks = listen('note-links-changed', () => {
      const id = selectedRef.current;
      const note = id ? notesRef.current.find((n) => sameId(n.id, id)) : undefined;
      if (note && !note.hasRichText && hasPlayLine(note.body) && !saveQueue.isDirty(note.id) && !lastInput.current)
        void showRef.current(note, false);
    });
    return () => {
      void unlistenFont.then((fn) => fn());
      void unlistenError.then((fn) => fn());
      void unlistenLinks.then((fn) => fn());
    };
  }, [showError]);

  useEffect(() => {
    if (!toast) return;
    const timer = setTimeout(() => setToast(null), toast.action ? 7000 : 4000);
    return () => clearTimeout(timer);
  }, [toast]);

  // ---- edits ----

  const onTitle = (value: string) => {
    setTitle(value);
    if (!selectedId) return;
    lastInput.current = Date.now();
    saveQueue.edit(selectedId, { title: value });
  };

  const onEditorChange = useCallback((read: () => { html: string; doc: DocNode }) => {
    const id = selectedRef.current;
    if (!id) return;
    lastInput.current = Date.now();
    saveQueue.edit(id, {
      content: () => {
        const { html, doc } = read();
        const existing = notesRef.current.find((n) => sameId(n.id, id))?.attachmentNames ?? [];
        return { html, text: docToText(doc), attachments: attachmentNames(doc, existing) };
      },
    });
  }, []);

  const onEditorReady = useCallback((ready: Editor | null) => {
    editor.current = ready;
    if (!ready) return;
    const focus = pendingFocus.current;
    pendingFocus.current = null;
    if (focus === 'editor') ready.commands.focus('end');
    if (focus === 'title') titleInput.current?.focus();
  }, []);

  // ---- note commands ----

  const neighbour = (note: Note): string | null => {
    const index = visible.findIndex((n) => sameId(n.id, note.id));
    const next = visible[index + 1] ?? visible[index - 1];
    return next && !sameId(next.id, note.id) ? next.id : null;
  };

  const change = async (note: Note, patch: Record<string, unknown>): Promise<Note | null> => {
    try {
      const updated = await invoke<Note>('note_change', { id: note.id, change: patch });
      applyReply(updated);
      void reload();
      return updated;
    } catch (failure) {
      showError(failure);
      return null;
    }
  };

  const newNote = async () => {
    const folder = view.kind === 'folder' ? view.id : null;
    if (!(await saveQueue.flush())) return showError('Your last change is not saved yet.');
    try {
      const note = await invoke<Note>('note_create', { folder, title: '' });
      fresh.current.add(note.id.toLowerCase());
      applyReply(note);
      notesRef.current = [...notesRef.current, note];
      setQuery('');
      if (view.kind !== 'folder' && view.kind !== 'all') setView({ kind: 'all' });
      setReading(true);
      openNote(note.id, 'title');
      void reload();
    } catch (failure) {
      showError(failure);
    }
  };

  const trash = async (note: Note) => {
    await saveQueue.flush();
    const next = neighbour(note);
    const updated = await change(note, { trashed: true });
    if (!updated) return;
    fresh.current.delete(note.id.toLowerCase());
    openNote(next);
    setToast({
      text: 'Moved to the Trash.',
      action: { label: 'Undo', run: () => void change(updated, { trashed: false }).then((n) => n && openNote(n.id)) },
    });
  };

  const restore = async (note: Note) => {
    const next = neighbour(note);
    const updated = await change(note, { trashed: false });
    if (!updated) return;
    openNote(next);
    setToast({
      text: updated.archivedAt ? 'Restored to Archived.' : 'Restored.',
      action: {
        label: 'Show',
        run: () => {
          setView(viewFor(updated, { kind: 'all' }));
          openNote(updated.id);
        },
      },
    });
  };

  const archive = async (note: Note, archived: boolean) => {
    await saveQueue.flush();
    const next = neighbour(note);
    const updated = await change(note, { archived });
    if (!updated) return;
    if (!inView(updated, view)) openNote(next);
    setToast({
      text: archived ? 'Archived.' : 'Back in your notes.',
      action: { label: 'Undo', run: () => void change(updated, { archived: !archived }) },
    });
  };

  const deleteForever = (note: Note) =>
    setConfirm({
      text: 'Delete this note for good? This cannot be undone.',
      confirm: 'Delete for good',
      run: async () => {
        const next = neighbour(note);
        try {
          await invoke('note_delete', { id: note.id });
          markGone(note.id);
          openNote(next);
          void reload();
        } catch (failure) {
          showError(failure);
        }
      },
    });

  const emptyTrash = () =>
    setConfirm({
      text: `Delete all ${counts.trash === 1 ? 'the note' : `${counts.trash} notes`} in the Trash for good? This cannot be undone.`,
      confirm: 'Empty Trash',
      run: async () => {
        try {
          const count = await invoke<number>('notes_empty_trash');
          for (const note of notesRef.current) if (note.deletedAt) markGone(note.id);
          if (view.kind === 'trash') openNote(null);
          setToast({ text: count === 1 ? 'One note deleted for good.' : `${count} notes deleted for good.` });
          void reload();
        } catch (failure) {
          showError(failure);
        }
      },
    });

  const duplicate = async (note: Note) => {
    await saveQueue.flush();
    try {
      const copy = await invoke<Note>('note_duplicate', { id: note.id });
      applyReply(copy);
      notesRef.current = [...notesRef.current, copy];
      setView((current) => viewFor(copy, current));
      openNote(copy.id, 'title');
      void reload();
    } catch (failure) {
      showError(failure);
    }
  };

  const copyText = async (note: Note) => {
    await saveQueue.flush();
    try {
      await invoke('note_copy_text', { id: note.id });
      setToast({ text: 'Copied to the clipboard.' });
    } catch (failure) {
      showError(failure);
    }
  };

  const openLink = (url: string) => void invoke('note_open_link', { url }).catch(showError);

  // ---- folders ----

  const createFolder = async (name: string) => {
    try {
      const folder = await invoke<Folder>('folder_create', { name });
      await reload();
      // The new folder is empty: the note of the view left behind closes with it.
      chooseView({ kind: 'folder', id: folder.id });
      return true;
    } catch (failure) {
      showError(failure);
      return false;
    }
  };

  const renameFolder = async (folder: Folder, name: string) => {
    try {
      await invoke<Folder>('folder_rename', { id: folder.id, name });
      await reload();
      return true;
    } catch (failure) {
      showError(failure);
      return false;
    }
  };

  const deleteFolder = async (folder: Folder) => {
    try {
      await invoke('folder_delete', { id: folder.id });
      if (view.kind === 'folder' && sameId(view.id, folder.id)) setView({ kind: 'all' });
      setToast({ text: `“${folder.name}” is gone; its notes are in All notes.` });
    } catch (failure) {
      showError(failure);
    }
    // Its notes changed folder in the store; the reply carries none of them.
    setReplies(new Map());
    void reload();
  };

  const chooseView = (next: NotesView) => {
    setReading(false);
    if (sameView(next, view)) return;
    setView(next);
    const first = visibleNotes(notesRef.current, next, query)[0];
    openNote(first ? first.id : null);
  };

  // A file dropped beside the editor must not make the window open it in place of the page.
  useEffect(() => {
    const guard = (event: DragEvent) => {
      if (event.dataTransfer?.types.includes('Files')) event.preventDefault();
    };
    addEventListener('dragover', guard);
    addEventListener('drop', guard);
    return () => {
      removeEventListener('dragover', guard);
      removeEventListener('drop', guard);
    };
  }, []);

  // ---- keys ----

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.defaultPrevented || !(event.ctrlKey || event.metaKey) || event.altKey || event.shiftKey) return;
      const key = event.key.toLowerCase();
      if (key === 'n') {
        event.preventDefault();
        void newNoteRef.current();
      } else if (key === 'f') {
        event.preventDefault();
        searchInput.current?.focus();
        searchInput.current?.select();
      }
    };
    addEventListener('keydown', onKey);
    return () => removeEventListener('keydown', onKey);
  }, []);
  const newNoteRef = useRef(newNote);
  newNoteRef.current = newNote;

  // ---- render ----

  const readOnly = !!selected?.deletedAt || !!shown?.readOnly;

  return (
    <div className="notes-root">
    <div className={'notes-page' + (reading ? ' is-reading' : '')}>
      <NotesNav
        view={view}
        counts={counts}
        folders={folders}
        onView={chooseView}
        onCreateFolder={createFolder}
        onRenameFolder={renameFolder}
        onDeleteFolder={(folder) => void deleteFolder(folder)}
      />

      <NoteList
        ref={searchInput}
        title={viewTitle(view, folders)}
        view={view}
        notes={visible}
        loading={!library}
        totalInView={view.kind === 'trash' ? counts.trash : visible.length}
        selectedId={selectedId}
        query={query}
        now={now}
        onQuery={setQuery}
        onSelect={(id, focus) => {
          setReading(true);
          openNote(id, focus ? 'editor' : null);
        }}
        onNewNote={() => void newNote()}
        onEmptyTrash={emptyTrash}
      />

      <section className="notes-pane" aria-label="Note">
        {!library ? (
          <div className="notes-pane-empty">
            <p className="notes-empty-body">Opening your notes…</p>
          </div>
        ) : !selected ? (
          <div className="notes-pane-empty">
            <div className="notes-pane-empty-mark">{icons.notes}</div>
            <p className="notes-empty-title">{notes.length ? 'Pick a note' : 'Your notes live here'}</p>
            <p className="notes-empty-body">
              {notes.length
                ? 'Choose one from the list, or start a new one with Ctrl+N.'
                : props.signedIn
                  ? 'Write things down, paste pictures in, save answers from the card. Everything is kept on this computer and synced with your account.'
                  : 'Write things down, paste pictures in, save answers from the card. Everything stays on this computer and syncs when you sign in.'}
            </p>
          </div>
        ) : (
          <>
            <header className="notes-pane-head" data-color={selected.color}>
              <div className="notes-pane-tools">
                <IconButton
                  className="notes-back"
                  title="Back to the list"
                  aria-label="Back to the list"
                  onClick={() => setReading(false)}
                >
                  {icons.back}
                </IconButton>
                {readOnly ? (
                  <span className="notes-pane-where">{icons.trash} In the Trash</span>
                ) : (
                  <FolderPicker
                    folders={folders}
                    current={selected.folderID ?? null}
                    onPick={(folder) => void change(selected, { folder })}
                  />
                )}
                <span className="notes-tool-spacer" />
                {!selected.deletedAt && (
                  <>
                    <div className="notes-colors" ref={colorsRef}>
                      <IconButton
                        title={`Colour: ${COLOR_NAMES[selected.color] ?? selected.color}`}
                        aria-label="Colour"
                        aria-expanded={colorsOpen}
                        onClick={() => setColorsOpen((open) => !open)}
                      >
                        <span className="notes-swatch" data-color={selected.color} />
                      </IconButton>
                      {colorsOpen && (
                        <div
                          className="notes-colors-pop"
                          role="menu"
                          onKeyDown={(event) => event.key === 'Escape' && setColorsOpen(false)}
                        >
                          {NOTE_COLORS.map((color) => (
                            <button
                              key={color}
                              type="button"
                              role="menuitemradio"
                              aria-checked={selected.color === color}
                              title={COLOR_NAMES[color]}
                              className={'notes-swatch-button' + (selected.color === color ? ' is-current' : '')}
                              autoFocus={selected.color === color}
                              onClick={() => {
                                setColorsOpen(false);
                                if (selected.color !== color) void change(selected, { color });
                              }}
                            >
                              <span className="notes-swatch" data-color={color} />
                            </button>
                          ))}
                        </div>
                      )}
                    </div>
                    <IconButton
                      className={selected.isPinned ? 'is-on' : undefined}
                      title={selected.isPinned ? 'Unpin' : 'Pin to the top'}
                      aria-pressed={selected.isPinned}
                      disabled={!!selected.archivedAt}
                      onClick={() => void change(selected, { pinned: !selected.isPinned })}
                    >
                      {icons.pin}
                    </IconButton>
                    <IconButton
                      className={selected.archivedAt ? 'is-on' : undefined}
                      title={selected.archivedAt ? 'Unarchive' : 'Archive'}
                      aria-pressed={!!selected.archivedAt}
                      onClick={() => void archive(selected, !selected.archivedAt)}
                    >
                      {icons.archive}
                    </IconButton>
                  </>
                )}
                <IconButton
                  title="Copy text"
                  onClick={() => void copyText(selected)}
                >
                  {icons.copy}
                </IconButton>
                {!selected.deletedAt && (
                  <>
                    <IconButton
                      title="Duplicate"
                      onClick={() => void duplicate(selected)}
                    >
                      {icons.duplicate}
                    </IconButton>
                    <IconButton
                      className="is-danger"
                      title="Move to the Trash"
                      onClick={() => void trash(selected)}
                    >
                      {icons.trash}
                    </IconButton>
                  </>
                )}
              </div>
            </header>

            {selected.deletedAt && (
              <div className="notes-banner">
                <span className="notes-banner-text">Notes in the Trash are deleted for good after 30 days.</span>
                <span className="notes-banner-actions">
                  <button type="button" className="notes-button" onClick={() => void restore(selected)}>
                    {icons.restore}
                    <span>Restore</span>
                  </button>
                  <button type="button" className="notes-button is-danger" onClick={() => deleteForever(selected)}>
                    Delete for good
                  </button>
                </span>
              </div>
            )}
            {!selected.deletedAt && selected.archivedAt && (
              <div className="notes-banner is-quiet">
                <span className="notes-banner-text">Archived: kept, but out of All notes.</span>
                <button type="button" className="notes-button is-quiet" onClick={() => void archive(selected, false)}>
                  Unarchive
                </button>
              </div>
            )}

            <div className="notes-sheet" data-color={selected.color}>
              <input
                ref={titleInput}
                className="notes-title-input"
                value={title}
                placeholder="Title"
                aria-label="Title"
                maxLength={1000}
                readOnly={readOnly}
                onChange={(event) => onTitle(event.target.value)}
                onBlur={() => void saveQueue.flush()}
                onKeyDown={(event) => {
                  if (event.key === 'Enter' || (event.key === 'ArrowDown' && !event.shiftKey)) {
                    event.preventDefault();
                    editor.current?.commands.focus('start');
                  }
                }}
              />
              {shown && sameId(shown.id, selected.id) ? (
                <NoteEditor
                  key={shown.id}
                  html={shown.html}
                  seq={shown.seq}
                  readOnly={readOnly}
                  fontFamily={editorFontFamily(font.style)}
                  fontSize={editorFontSize(font.size)}
                  onChange={onEditorChange}
                  onBlur={() => void saveQueue.flush()}
                  onOpenLink={openLink}
                  onError={showError}
                  onReady={onEditorReady}
                />
              ) : (
                <div className="notes-editor is-loading" aria-busy="true" />
              )}
            </div>

            <footer className="notes-pane-foot" data-save-state={status.kind}>
              {fetchingFormat ? (
                <span className="notes-save is-busy">Getting this note's formatting from your account…</span>
              ) : (
                <SaveLine status={status} note={selected} now={now} />
              )}
            </footer>
          </>
        )}
      </section>

      {confirm && (
        <div className="notes-dialog-backdrop" onClick={() => setConfirm(null)}>
          <div
            className="notes-dialog"
            role="alertdialog"
            aria-modal="true"
            aria-label={confirm.confirm}
            onClick={(event) => event.stopPropagation()}
            onKeyDown={(event) => event.key === 'Escape' && setConfirm(null)}
          >
            <p>{confirm.text}</p>
            <div className="notes-dialog-actions">
              <button type="button" className="notes-button is-quiet" onClick={() => setConfirm(null)}>
                Cancel
              </button>
              <button
                type="button"
                className="notes-button is-danger"
                autoFocus
                onClick={() => {
                  const run = confirm.run;
                  setConfirm(null);
                  run();
                }}
              >
                {confirm.confirm}
              </button>
            </div>
          </div>
        </div>
      )}

      {toast && (
        <div className={'notes-toast' + (toast.error ? ' is-error' : '')} role={toast.error ? 'alert' : 'status'}>
          <span>{toast.text}</span>
          {toast.action && (
            <button
              type="button"
              className="notes-link-button"
              onClick={() => {
                toast.action?.run();
                setToast(null);
              }}
            >
              {toast.action.label}
            </button>
          )}
          <IconButton aria-label="Dismiss" onClick={() => setToast(null)}>
            {icons.close}
          </IconButton>
        </div>
      )}
    </div>
    </div>
  );
}
