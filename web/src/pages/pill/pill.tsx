import { StrictMode, useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { createRoot } from 'react-dom/client';
import type { Editor } from '@tiptap/react';
import { invoke, listen, popupMenu } from '../../bridge';
import { installTooltips } from '../shared/tooltips';
import { answerTitle } from '../main/history/history';
import { useThumbnail } from '../main/history/thumbnail';
import type { HistoryItem } from '../main/shell/records';
import { attachmentNames, docToText, editorFontFamily, editorFontSize, type DocNode } from '../main/notes/docText';
import { displayTitle, formatNoteDate, noteSnippet, sameId } from '../main/notes/library';
import { icons } from '../main/notes/icons';
import { NoteEditor } from '../main/notes/NoteEditor';
import { saveQueue } from '../main/notes/saveQueue';
import type { EditorFont, Folder, Note, NotesLibrary } from '../main/notes/types';
import {
  DEFAULT_PREFS,
  dueLabel,
  effectiveDue,
  isOpen,
  readReminderText,
  type Reminder,
  type ReminderPrefs,
} from '../main/reminders/logic';
import {
  agoLabel,
  CLOSE_SECONDS,
  ctrlNAction,
  dwellGrowth,
  DWELL_END_SECONDS,
  easeOutQuad,
  escapeAction,
  keepOpenOf,
  moveHighlight,
  notchOf,
  OPEN_SECONDS,
  recentTooltip,
  redDotAt,
  remindersToday,
  routeOf,
  saveNoteAsSnippet,
  shapeAt,
  shapePath,
  sortForNotch,
  springAt,
  startFromRoute,
  type NotchGeometry,
  type PillCommand,
  type PillSetup,
  type ShortcutKeys,
  type Tab,
} from './logic';
import '../main/notes/notes.css';
import './pill.css';

type AskMode = 'auto' | 'visual' | 'text';

const IS_MAC = navigator.userAgent.includes('Mac');
const CTRL = IS_MAC ? '⌘' : 'Ctrl+';

function send(event: Record<string, unknown>): Promise<unknown> {
  return invoke('pill_event', { event }).catch(() => undefined);
}

function failureText(failure: unknown): string {
  return typeof failure === 'string' ? failure : failure instanceof Error ? failure.message : 'Something went wrong.';
}

// The notch zone is a bare area over the notch: a press asks the core to open the panel.
function Zone() {
  return <div className="zone" onPointerDown={() => void send({ type: 'open' })} />;
}

const MODES: readonly (readonly [AskMode, string, string])[] = [
  ['auto', 'Auto', 'Auto: tidewick picks a drawing or words for each question'],
  ['visual', 'Visual', 'Visual: the answer is drawn'],
  ['text', 'Text', 'Text: the answer in plain, simple words, with no drawing'],
];

function RecentRow({ item, now }: { item: HistoryItem; now: number }) {
  const thumb = useThumbnail(item.id, item.hasPicture);
  const { title, subtitle } = answerTitle(item);
  return (
    <button
      type="button"
      className="recent-row"
      title={recentTooltip(title, subtitle, item.highQuality)}
      onClick={() => void send({ type: 'openSaved', id: item.id })}
    >
      <span className="recent-thumb">{thumb ? <img src={thumb} alt="" /> : <span className="recent-icon">{icons.notes}</span>}</span>
      <span className="recent-title">{title}</span>
      <span className="recent-ago">{agoLabel(item.lastShown, now, (ms) => formatNoteDate(new Date(ms).toISOString(), now))}</span>
    </button>
  );
}

function AskTab(props: {
  keys: ShortcutKeys;
  recent: HistoryItem[];
  now: number;
  fieldRef: React.RefObject<HTMLTextAreaElement>;
  onComposing(on: boolean): void;
}) {
  const [text, setText] = useState('');
  const [mode, setMode] = useState<AskMode>('auto');
  const [pick, setPick] = useState<'text' | 'visual'>('visual');
  const picks = useRef(0);

  const readPick = useCallback((question: string, chosen: AskMode) => {
    const ticket = ++picks.current;
    invoke<string>('ask_mode_pick', { question, marked: false, mode: chosen })
      .then((answer) => (answer === 'text' ? 'text' : 'visual'))
      .catch(() => (chosen === 'text' ? 'text' : 'visual'))
      .then((value: 'text' | 'visual') => {
        if (ticket === picks.current) setPick(value);
      });
  }, []);

  useEffect(() => {
    invoke<string>('ask_mode_get').then(
      (m) => setMode(m === 'visual' || m === 'text' ? m : 'auto'),
      () => undefined,
    );
    const off = listen<string>('ask-mode', ({ payload }) =>
      setMode(payload === 'visual' || payload === 'text' ? payload : 'auto'),
    );
    return () => void off.then((stop) => stop());
  }, []);

  const choose = useCallback(
    (next: AskMode) => {
      setMode(next);
      invoke('ask_mode_set', { mode: next }).catch(() => undefined);
      readPick(text, next);
    },
    [readPick, text],
  );

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (!event.ctrlKey || event.altKey || event.shiftKey) return;
      const index = ['1', '2', '3'].indexOf(event.key);
      if (index < 0) return;
      event.preventDefault();
      choose(MODES[index][0]);
    };
    addEventListener('keydown', onKey);
    return () => removeEventListener('keydown', onKey);
  }, [choose]);

  const submit = () => {
    const question = text.trim();
    if (!question) return;
    void send({ type: 'ask', question, mode });
    setText('');
  };

  const picked = mode === 'text' || (mode === 'auto' && pick === 'text') ? 'text' : 'visual';
  return (
    <div className="ask">
      <div className="ask-field">
        <textarea
          ref={props.fieldRef}
          rows={1}
          value={text}
          placeholder="Ask anything"
          onChange={(event) => {
            setText(event.target.value);
            readPick(event.target.value, mode);
            event.target.style.height = 'auto';
            event.target.style.height = `${Math.min(62, event.target.scrollHeight)}px`;
          }}
          onCompositionStart={() => props.onComposing(true)}
          onCompositionEnd={() => props.onComposing(false)}
          onKeyDown={(event) => {
            if (event.key === 'Enter' && !event.shiftKey && !event.nativeEvent.isComposing) {
              event.preventDefault();
              submit();
            }
          }}
        />
        {text && <span className="enter-sign">↵</span>}
      </div>
      <div className="modes" title="Answer as">
        {MODES.map(([value, label, title]) => (
          <button
            key={value}
            type="button"
            title={title}
            className={mode === value ? 'on' : ''}
            onMouseDown={(event) => event.preventDefault()}
            onClick={() => choose(value)}
          >
            {label}
          </button>
        ))}
        {mode === 'auto' && text.trim() && (
          <span className="pick">
            Auto picks <b>{pick === 'text' ? 'Text' : 'Visual'}</b>
          </span>
        )}
      </div>
      <button
        type="button"
        className="mark-button"
        title={`Draw around what you want explained, then ask in the box next to it. Esc cancels.\nAnywhere: hold ${IS_MAC ? '⌘' : 'Ctrl'} and drag.`}
        onClick={() => {
          void send({ type: 'mark', draft: text });
          setText('');
        }}
      >
        <span>Mark part of the screen</span>
        <kbd>{props.keys.ask}</kbd>
      </button>
      {props.recent.length === 0 ? (
        <p className="recent-empty">Answers you open show up here, ready to see again for free.</p>
      ) : (
        <div className="recent">
          <div className="recent-label">Recent</div>
          {props.recent.map((item) => (
            <RecentRow key={item.id} item={item} now={props.now} />
          ))}
        </div>
      )}
      <footer className="ask-footer">
        <span>{`↩ ask  ·  ${CTRL}1 2 3 mode  ·  Esc close`}</span>
        <span>{picked === 'text' ? 'Text answers open in a card' : 'The drawing appears on your screen'}</span>
      </footer>
    </div>
  );
}

function NotesList(props: {
  notes: Note[];
  search: string;
  highlight: string | null;
  now: number;
  searchRef: React.RefObject<HTMLInputElement>;
  onSearch(text: string): void;
  onOpen(id: string): void;
}) {
  return (
    <div className="pill-notes">
      <input
        ref={props.searchRef}
        className="pill-search"
        placeholder="Search notes"
        value={props.search}
        onChange={(event) => props.onSearch(event.target.value)}
      />
      <div className="pill-note-list">
        {props.notes.length === 0 && (
          <p className="pill-empty">{props.search ? 'No notes match.' : 'No notes yet. Drop files here or make one.'}</p>
        )}
        {props.notes.map((note) => (
          <button
            key={note.id}
            type="button"
            className={`pill-note-row${sameId(props.highlight, note.id) ? ' is-highlighted' : ''}`}
            data-note={note.id}
            onClick={() => props.onOpen(note.id)}
          >
            <span className="pill-note-title">
              {note.isPinned && <span className="pin">{icons.pin}</span>}
              {displayTitle(note) || 'New Note'}
            </span>
            <span className="pill-note-meta">
              {formatNoteDate(note.updatedAt, props.now)} {noteSnippet(note, 70)}
            </span>
          </button>
        ))}
      </div>
    </div>
  );
}

function RemindersTab(props: {
  reminders: Reminder[];
  now: number;
  fieldRef: React.RefObject<HTMLInputElement>;
  onError(text: string): void;
  onChanged(): void;
}) {
  const [title, setTitle] = useState('');
  const [prefs, setPrefs] = useState<ReminderPrefs>(DEFAULT_PREFS);
  useEffect(() => {
    invoke<ReminderPrefs>('reminder_prefs').then(setPrefs, () => undefined);
  }, []);
  const open = props.reminders
    .filter(isOpen)
    .sort((a, b) => (effectiveDue(a) ?? Infinity) - (effectiveDue(b) ?? Infinity));
  const add = async () => {
    const text = title.trim();
    if (!text) return;
    const read = readReminderText(text, Date.now(), prefs.defaultMinutes);
    const edit = read.due === null ? { title: read.title } : { title: read.title, dueAt: new Date(read.due).toISOString() };
    try {
      await invoke('reminder_add', { edit });
      setTitle('');
      props.onChanged();
    } catch (failure) {
      props.onError(failureText(failure));
    }
  };
  const complete = async (reminder: Reminder) => {
    try {
      await invoke('reminder_complete', { id: reminder.id, done: true });
      props.onChanged();
    } catch (failure) {
      props.onError(failureText(failure));
    }
  };
  return (
    <div className="pill-reminders">
      <input
        ref={props.fieldRef}
        className="pill-search"
        placeholder="New reminder"
        value={title}
        onChange={(event) => setTitle(event.target.value)}
        onKeyDown={(event) => {
          if (event.key === 'Enter' && !event.nativeEvent.isComposing) void add();
        }}
      />
      <div className="pill-note-list">
        {open.length === 0 && <p className="pill-empty">Nothing to remember. Type above to add a reminder.</p>}
        {open.map((reminder) => {
          const due = effectiveDue(reminder) ?? NaN;
          const late = Number.isFinite(due) && due < props.now;
          return (
            <div key={reminder.id} className="pill-reminder-row">
              <button type="button" className="pill-check" title="Complete" onClick={() => void complete(reminder)} />
              <span className="pill-note-title">{reminder.title}</span>
              {Number.isFinite(due) && (
                <span className={`pill-due${late ? ' is-late' : ''}`}>{dueLabel(due, props.now)}</span>
              )}
            </div>
          );
        })}
      </div>
    </div>
  );
}

function OpenNote(props: {
  note: Note;
  font: EditorFont;
  // A note just made: what the user types next is its title.
  focusTitle: boolean;
  onError(text: string): void;
  onEditorReady(editor: Editor | null): void;
}) {
  const { note } = props;
  const [shown, setShown] = useState<{ html: string; seq: number } | null>(null);
  const seq = useRef(0);
  const [title, setTitle] = useState(note.title);
  const titleField = useRef<HTMLInputElement>(null);
  const editor = useRef<Editor | null>(null);
  useEffect(() => {
    if (props.focusTitle) titleField.current?.focus();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [note.id]);
  useEffect(() => {
    let current = true;
    setTitle(note.title);
    invoke<string | null>('note_content', { id: note.id }).then(
      (html) => current && setShown({ html: html ?? '', seq: ++seq.current }),
      () => current && setShown({ html: '', seq: ++seq.current }),
    );
    return () => {
      current = false;
    };
    // Another note only: a save of this one must not reload what is being typed.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [note.id]);
  const onChange = useCallback(
    (read: () => { html: string; doc: DocNode }) => {
      saveQueue.edit(note.id, {
        content: () => {
          const { html, doc } = read();
          return { html, text: docToText(doc), attachments: attachmentNames(doc, note.attachmentNames) };
        },
      });
    },
    [note.id, note.attachmentNames],
  );
  return (
    <div className="pill-open-note">
      <input
        ref={titleField}
        className="pill-note-title-field"
        placeholder="Title"
        value={title}
        onChange={(event) => {
          setTitle(event.target.value);
          saveQueue.edit(note.id, { title: event.target.value });
        }}
        onKeyDown={(event) => {
          if (event.key !== 'Enter' || event.nativeEvent.isComposing || !editor.current) return;
          event.preventDefault();
          editor.current.commands.focus('start');
        }}
      />
      {shown && (
        <NoteEditor
          html={shown.html}
          seq={shown.seq}
          readOnly={!!note.deletedAt}
          fontFamily={editorFontFamily(props.font.style)}
          fontSize={editorFontSize(props.font.size)}
          onChange={onChange}
          onBlur={() => void saveQueue.flush()}
          onOpenLink={(url) => void invoke('note_open_link', { url }).catch((f) => props.onError(failureText(f)))}
          onError={props.onError}
          onReady={(ready) => {
            editor.current = ready;
            props.onEditorReady(ready);
          }}
        />
      )}
    </div>
  );
}

function HeaderButton(props: { title: string; onClick(event: React.MouseEvent<HTMLButtonElement>): void; children: ReactNode }) {
  return (
    <button type="button" className="pill-head-button" title={props.title} onClick={props.onClick}>
      {props.children}
    </button>
  );
}

function Panel() {
  const [geometry, setGeometry] = useState<NotchGeometry | null>(null);
  const [keys, setKeys] = useState<ShortcutKeys>({ ask: '', newNote: '', notch: '', reminder: '' });
  const [dot, setDot] = useState(true);
  const [sort, setSort] = useState('edited');
  const [open, setOpen] = useState(false);
  const [shown, setShown] = useState(false);
  const [progress, setProgress] = useState(0);
  const [growth, setGrowth] = useState(0);
  const [near, setNear] = useState(false);
  const [tab, setTab] = useState<Tab>('ask');
  const [noteId, setNoteId] = useState<string | null>(null);
  const [library, setLibrary] = useState<NotesLibrary>({ notes: [], folders: [] });
  const [reminders, setReminders] = useState<Reminder[]>([]);
  const [recent, setRecent] = useState<HistoryItem[]>([]);
  const [search, setSearch] = useState('');
  const [highlight, setHighlight] = useState<string | null>(null);
  const [dragging, setDragging] = useState(false);
  const [held, setHeld] = useState(false);
  const [menu, setMenu] = useState(false);
  const [composing, setComposing] = useState(false);
  const [prompt, setPrompt] = useState<string | null>(null);
  const [version, setVersion] = useState<string | null>(null);
  const [font, setFont] = useState<EditorFont>({ style: 'system', size: 14 });
  const [now, setNow] = useState(Date.now());
  const [toast, setToast] = useState<string | null>(null);
  // Bumped by each new-reminder request, so that a request on the open tab renders again.
  const [, setReminderFocusAsked] = useState(0);

  const askField = useRef<HTMLTextAreaElement>(null);
  const freshNote = useRef<string | null>(null);
  const searchField = useRef<HTMLInputElement>(null);
  const reminderField = useRef<HTMLInputElement>(null);
  const editor = useRef<Editor | null>(null);
  const animation = useRef<number | null>(null);
  const dwellAnimation = useRef<number | null>(null);
  const progressRef = useRef(0);
  const growthRef = useRef(0);
  const rememberRef = useRef(true);
  const stateRef = useRef({ tab, noteId });
  stateRef.current = { tab, noteId };

  const showError = useCallback((text: string) => {
    setToast(text);
    setTimeout(() => setToast((shownText) => (shownText === text ? null : shownText)), 4000);
  }, []);

  const readNotes = useCallback(() => invoke<NotesLibrary>('notes_all').then(setLibrary, () => undefined), []);
  const readReminders = useCallback(() => invoke<Reminder[]>('reminders_all').then(setReminders, () => undefined), []);
  const readRecent = useCallback(
    () => invoke<HistoryItem[]>('history_list', { limit: 6 }).then((items) => setRecent(items.slice(0, 6)), () => undefined),
    [],
  );

  // ---- motion ----
  const animateTo = useCallback((target: 0 | 1) => {
    if (animation.current) cancelAnimationFrame(animation.current);
    const from = progressRef.current;
    const started = performance.now();
    const step = (time: number) => {
      const t = (time - started) / 1000;
      const value =
        target === 1 ? from + (1 - from) * springAt(t) : from * (1 - easeOutQuad(t / CLOSE_SECONDS));
      const done = target === 1 ? t >= OPEN_SECONDS : t >= CLOSE_SECONDS;
      progressRef.current = done ? target : value;
      setProgress(progressRef.current);
      if (done) {
        animation.current = null;
        if (target === 0) void send({ type: 'closed' });
        return;
      }
      animation.current = requestAnimationFrame(step);
    };
    animation.current = requestAnimationFrame(step);
  }, []);

  const animateDwell = useCallback((seconds: number | null) => {
    if (dwellAnimation.current) cancelAnimationFrame(dwellAnimation.current);
    const from = growthRef.current;
    const started = performance.now();
    const step = (time: number) => {
      const t = (time - started) / 1000;
      const value =
        seconds !== null ? dwellGrowth(t, seconds) : from * (1 - easeOutQuad(t / DWELL_END_SECONDS));
      const done = seconds !== null ? t >= Math.max(seconds, 0.01) : t >= DWELL_END_SECONDS;
      growthRef.current = done ? (seconds !== null ? 1 : 0) : value;
      setGrowth(growthRef.current);
      dwellAnimation.current = done ? null : requestAnimationFrame(step);
    };
    dwellAnimation.current = requestAnimationFrame(step);
  }, []);

  const applySetup = useCallback((setup: PillSetup, first: boolean) => {
    if (setup.geometry) setGeometry(setup.geometry);
    setDot(setup.dot);
    setSort(setup.sort);
    setKeys(setup.keys);
    rememberRef.current = setup.remember;
    if (!first) return;
    const start = startFromRoute(setup.route);
    setTab(start.tab);
    setNoteId(start.note);
    if (setup.open) {
      setOpen(true);
      setShown(true);
      progressRef.current = 1;
      setProgress(1);
    }
  }, []);

  const closeNote = useCallback(async () => {
    const id = stateRef.current.noteId;
    if (!id) return;
    await saveQueue.flush();
    setNoteId(null);
    const discarded = await invoke<boolean>('note_discard_if_empty', { id }).catch(() => false);
    if (discarded) {
      void readNotes();
      setTab('notes');
    }
  }, [readNotes]);

  const newNote = useCallback(async () => {
    try {
      await saveQueue.flush();
      const note = await invoke<Note>('note_create', { folder: null, title: '' });
      await readNotes();
      freshNote.current = note.id;
      setTab('notes');
      setNoteId(note.id);
    } catch (failure) {
      showError(failureText(failure));
    }
  }, [readNotes, showError]);

  // The field may not be drawn yet when the shortcut arrives (the tab switch and the panel's first
  // frame come later on a busy machine): the focus waits for the first render that has it.
  const reminderFocusWanted = useRef(false);
  const focusReminder = useCallback(() => {
    reminderFocusWanted.current = true;
    setTab('reminders');
    setNoteId(null);
    setReminderFocusAsked((asked) => asked + 1);
  }, []);
  useEffect(() => {
    if (!reminderFocusWanted.current || !reminderField.current) return;
    reminderFocusWanted.current = false;
    reminderField.current.focus();
  });

  const runCommand = useCallback(
    (command: PillCommand) => {
      const { noteId: note } = stateRef.current;
      switch (command.kind) {
        case 'ask':
          setTab('ask');
          break;
        case 'notes':
          if (!note) setTab('notes');
          break;
        case 'reminders':
          focusReminder();
          break;
        case 'newNote':
          void newNote();
          break;
        case 'note':
          if (command.id) {
            void readNotes();
            setTab('notes');
            setNoteId(command.id);
          }
          break;
        case 'focus':
          if (stateRef.current.tab === 'ask' && !note) setTimeout(() => askField.current?.focus(), 30);
          break;
      }
    },
    [focusReminder, newNote, readNotes],
  );

  // ---- events from the core ----
  useEffect(() => {
    const offs = [
      listen<NotchGeometry>('pill-geometry', ({ payload }) => setGeometry(payload)),
      listen<{ remember: boolean }>('pill-open', ({ payload }) => {
        rememberRef.current = payload.remember;
        animateDwell(null);
        if (!payload.remember) {
          setNoteId(null);
          setTab('ask');
        }
        void readNotes();
        void readReminders();
        void readRecent();
        setOpen(true);
        requestAnimationFrame(() => {
          setShown(true);
          animateTo(1);
        });
        setTimeout(() => {
          const { tab: current, noteId: note } = stateRef.current;
          if (!payload.remember || (current === 'ask' && !note)) askField.current?.focus();
        }, 60);
      }),
      listen('pill-close', () => {
        setOpen(false);
        setShown(false);
        setSearch('');
        setHighlight(null);
        setDragging(false);
        setPrompt(null);
        animateTo(0);
        void (async () => {
          const id = stateRef.current.noteId;
          await saveQueue.flush();
          if (id) {
            const discarded = await invoke<boolean>('note_discard_if_empty', { id }).catch(() => false);
            if (discarded) {
              setNoteId(null);
              setTab('notes');
              void readNotes();
            }
          }
          if (!rememberRef.current) setNoteId(null);
        })();
      }),
      listen<boolean>('pill-near', ({ payload }) => setNear(!!payload)),
      listen<number | null>('pill-dwell', ({ payload }) => animateDwell(typeof payload === 'number' ? payload : null)),
      listen<boolean>('pill-drop-target', ({ payload }) => setDragging(!!payload)),
      listen<ShortcutKeys>('pill-keys', ({ payload }) => setKeys(payload)),
      listen<PillSetup>('pill-settings', ({ payload }) => applySetup(payload, false)),
      listen<PillCommand>('pill-command', ({ payload }) => runCommand(payload)),
      listen('notes-changed', () => void readNotes()),
      listen('reminders-changed', () => void readReminders()),
      listen<EditorFont>('editor-font', ({ payload }) => setFont(payload)),
    ];
    return () => offs.forEach((off) => void off.then((stop) => stop()));
  }, [animateDwell, animateTo, applySetup, readNotes, readRecent, readReminders, runCommand]);

  // ---- start ----
  // After the listeners are in place: the core holds back its commands to the panel until the
  // setup is asked for, and one sent while the page loaded comes with the answer.
  useEffect(() => {
    invoke<PillSetup>('pill_setup').then((setup) => {
      applySetup(setup, true);
      if (setup.command) runCommand(setup.command);
    }, () => undefined);
    invoke<{ version?: string }>('platform_info').then((info) => setVersion(info?.version ?? null), () => undefined);
    invoke<EditorFont>('editor_font').then(setFont, () => undefined);
    void readNotes();
    void readReminders();
    void readRecent();
    const clock = setInterval(() => setNow(Date.now()), 30_000);
    return () => clearInterval(clock);
  }, [applySetup, readNotes, readReminders, readRecent, runCommand]);

  // ---- messages to the core ----
  const route = routeOf(tab, noteId);
  useEffect(() => {
    if (geometry) void send({ type: 'route', route });
  }, [route, geometry]);

  const keepOpen = keepOpenOf({ held, menu, composing, dragging, prompt: prompt !== null });
  const sentKeepOpen = useRef(false);
  useEffect(() => {
    if (keepOpen === sentKeepOpen.current) return;
    sentKeepOpen.current = keepOpen;
    void send({ type: 'keepOpen', on: keepOpen });
  }, [keepOpen]);

  // ---- lists ----
  const notes = useMemo(() => {
    const q = search.trim().toLocaleLowerCase();
    const live = library.notes.filter((n) => !n.deletedAt && !n.archivedAt);
    const found = q
      ? live.filter((n) => n.title.toLocaleLowerCase().includes(q) || n.body.toLocaleLowerCase().includes(q))
      : live;
    return sortForNotch(found, sort);
  }, [library.notes, search, sort]);
  const openNote = noteId ? library.notes.find((n) => sameId(n.id, noteId)) ?? null : null;
  const today = remindersToday(reminders, now);
  const overdue = reminders.some((r) => {
    const due = Date.parse(r.snoozedUntil ?? r.dueAt ?? '');
    return !r.completedAt && !r.deletedAt && Number.isFinite(due) && due < now;
  });

  // ---- keys ----
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (!open || composing || prompt !== null) return;
      if (event.key === 'Escape') {
        const action = escapeAction({ menu, composing, prompt: prompt !== null, note: !!noteId, tab, search });
        if (action === 'closeNote') void closeNote();
        else if (action === 'clearSearch') setSearch('');
        else if (action === 'close') void send({ type: 'close' });
        if (action) event.preventDefault();
        return;
      }
      if ((event.ctrlKey || event.metaKey) && !event.shiftKey && !event.altKey && event.key.toLowerCase() === 'n') {
        event.preventDefault();
        if (ctrlNAction(tab, !!noteId) === 'focusReminder') focusReminder();
        else void newNote();
        return;
      }
      if (tab !== 'notes' || noteId) return;
      const target = event.target as HTMLElement | null;
      const inOtherField =
        target && (target.tagName === 'INPUT' || target.tagName === 'TEXTAREA') && target !== searchField.current;
      if (inOtherField) return;
      if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
        event.preventDefault();
        const next = moveHighlight(
          notes.map((n) => n.id),
          highlight,
          event.key === 'ArrowDown',
        );
        setHighlight(next);
        if (next) document.querySelector(`[data-note="${next}"]`)?.scrollIntoView({ block: 'nearest' });
      } else if (event.key === 'Enter') {
        const chosen = highlight ?? notes[0]?.id;
        if (chosen) {
          event.preventDefault();
          setNoteId(chosen);
        }
      }
    };
    addEventListener('keydown', onKey);
    return () => removeEventListener('keydown', onKey);
  }, [open, composing, prompt, menu, noteId, tab, search, notes, highlight, closeNote, focusReminder, newNote]);

  // ---- pointer: inside asks for the keyboard, outside closes ----
  const panelRef = useRef<HTMLDivElement | null>(null);
  useEffect(() => {
    const onDown = (event: PointerEvent) => {
      if (progressRef.current <= 0.5 || !open) return;
      const inside = panelRef.current?.contains(event.target as Node);
      if (inside) {
        setHeld(true);
        void send({ type: 'focus' });
      } else if (prompt !== null) {
        setPrompt(null);
      } else {
        void send({ type: 'close' });
      }
    };
    const onUp = () => setHeld(false);
    addEventListener('pointerdown', onDown);
    addEventListener('pointerup', onUp);
    return () => {
      removeEventListener('pointerdown', onDown);
      removeEventListener('pointerup', onUp);
    };
  }, [open, prompt]);

  // ---- menus ----
  // The menu takes the focus from the panel, which closes on losing it unless it is kept open:
  // the core hears of it before the menu opens.
  const menuOpening = async () => {
    setMenu(true);
    sentKeepOpen.current = true;
    await send({ type: 'keepOpen', on: true });
  };
  const moreMenu = async (event: React.MouseEvent<HTMLButtonElement>) => {
    const box = event.currentTarget.getBoundingClientRect();
    await menuOpening();
    const chosen = await popupMenu(
      [
        { id: 'newNote', text: 'New Note' },
        { id: 'newReminder', text: 'New Reminder' },
        { id: 'manageNotes', text: 'Manage Notes…' },
        { id: '-1', text: '-' },
        { id: 'notesFolder', text: 'Open Notes Folder' },
        { id: '-2', text: '-' },
        { id: 'settings', text: 'Settings…' },
        { id: 'about', text: `About tidewick${version ? ` (version ${version})` : ''}` },
        { id: '-3', text: '-' },
        { id: 'quit', text: 'Quit tidewick' },
      ],
      box.left,
      box.bottom + 4,
    ).catch(() => null);
    setMenu(false);
    if (chosen === 'newNote') void newNote();
    else if (chosen === 'newReminder') focusReminder();
    else if (chosen === 'manageNotes') void send({ type: 'main', page: 'notes', note: null });
    else if (chosen === 'notesFolder') void send({ type: 'notesFolder' });
    else if (chosen === 'settings' || chosen === 'about') void send({ type: 'main', page: 'settings', note: null });
    else if (chosen === 'quit') void send({ type: 'quit' });
  };

  const noteMenu = async (event: React.MouseEvent<HTMLButtonElement>) => {
    if (!openNote) return;
    const box = event.currentTarget.getBoundingClientRect();
    await menuOpening();
    const chosen = await popupMenu(
      [
        { id: 'copy', text: 'Copy Text' },
        { id: 'duplicate', text: 'Duplicate' },
        { id: 'snippet', text: 'Save as Snippet' },
        { id: 'main', text: 'Open in Notes' },
      ],
      box.left,
      box.bottom + 4,
    ).catch(() => null);
    setMenu(false);
    try {
      await saveQueue.flush();
      if (chosen === 'copy') await invoke('note_copy_text', { id: openNote.id });
      else if (chosen === 'snippet') {
        // The list's copy of the note is read again so the snippet has what was just typed.
        const library = await invoke<NotesLibrary>('notes_all');
        setLibrary(library);
        const saved = library.notes.find((n) => sameId(n.id, openNote.id)) ?? openNote;
        await saveNoteAsSnippet(saved, (cmd, args) => invoke(cmd, args));
      }
      else if (chosen === 'duplicate') {
        const copy = await invoke<Note>('note_duplicate', { id: openNote.id });
        await readNotes();
        setNoteId(copy.id);
      } else if (chosen === 'main') void send({ type: 'main', page: 'notes', note: openNote.id });
    } catch (failure) {
      showError(failureText(failure));
    }
  };

  const folderMenu = async (event: React.MouseEvent<HTMLButtonElement>) => {
    if (!openNote) return;
    const box = event.currentTarget.getBoundingClientRect();
    const live: Folder[] = library.folders.filter((f) => !f.deletedAt);
    await menuOpening();
    const chosen = await popupMenu(
      [
        { id: 'none', text: 'No Folder', checked: !openNote.folderID },
        ...live.map((f) => ({ id: `f:${f.id}`, text: f.name, checked: sameId(f.id, openNote.folderID) })),
        { id: '-', text: '-' },
        { id: 'new', text: 'New Folder…' },
      ],
      box.left,
      box.bottom + 4,
    ).catch(() => null);
    setMenu(false);
    try {
      if (chosen === 'new') setPrompt('');
      else if (chosen === 'none') await invoke('note_change', { id: openNote.id, change: { folder: null } });
      else if (chosen?.startsWith('f:'))
        await invoke('note_change', { id: openNote.id, change: { folder: chosen.slice(2) } });
      if (chosen && chosen !== 'new') await readNotes();
    } catch (failure) {
      showError(failureText(failure));
    }
  };

  const createFolder = async () => {
    const name = (prompt ?? '').trim();
    if (!name || !openNote) return;
    try {
      const folder = await invoke<Folder>('folder_create', { name });
      await invoke('note_change', { id: openNote.id, change: { folder: folder.id } });
      setPrompt(null);
      await readNotes();
    } catch (failure) {
      showError(failureText(failure));
    }
  };

  const changeOpenNote = async (change: Record<string, unknown>, close = false) => {
    if (!openNote) return;
    try {
      await saveQueue.flush();
      await invoke('note_change', { id: openNote.id, change });
      if (close) setNoteId(null);
      await readNotes();
    } catch (failure) {
      showError(failureText(failure));
    }
  };

  // ---- drawing ----
  const notch = notchOf(geometry);
  if (!notch || !geometry) return <div className="pill-root" />;
  const size = geometry.size;
  const shape = shapeAt(notch, size, progress, growth);
  const cx = notch.x + notch.w / 2;
  const drawn = geometry.hasNotch || geometry.virtual || progress > 0.001;
  const headerHeight = Math.max(notch.h, 30);
  const contentLeft = cx - size.w / 2 + 14;
  const dotAt = redDotAt(notch);
  const showDot = dot && near && progress < 0.01 && overdue;
  const columns = `1fr ${notch.w + 10}px 1fr`;

  return (
    <div className="pill-root">
      <svg className="pill-shape" width="100%" height="100%" style={{ filter: `drop-shadow(0 6px 18px rgba(0,0,0,${0.55 * progress}))` }}>
        {drawn && (
          <path
            d={shapePath(cx, shape)}
            fill="#000"
            stroke={geometry.virtual && progress < 0.02 ? 'rgba(255,255,255,0.16)' : 'none'}
            strokeWidth={1}
          />
        )}
      </svg>
      {showDot && <span className="pill-dot" style={{ left: dotAt.x, top: dotAt.y }} />}
      {(open || progress > 0) && (
        <div
          ref={panelRef}
          className={`pill-panel${shown ? ' is-shown' : ''}`}
          style={{
            left: contentLeft,
            width: size.w - 28,
            height: size.h,
            clipPath: `inset(0 ${Math.max(0, (size.w - shape.width) / 2 - 14 + shape.shoulder)}px ${Math.max(
              0,
              size.h - shape.height,
            )}px ${Math.max(0, (size.w - shape.width) / 2 - 14 + shape.shoulder)}px round 0 0 ${shape.corner}px ${shape.corner}px)`,
            opacity: Math.min(1, progress * 1.6),
          }}
        >
          <header className="pill-header" style={{ height: headerHeight, gridTemplateColumns: columns }}>
            <div className="pill-head-left">
              {noteId ? (
                <button type="button" className="pill-back" title="Back to the notes (Esc)" onClick={() => void closeNote()}>
                  {icons.back} Notes
                </button>
              ) : (
                <span className="pill-brand">
                  <svg className="pill-scribble" width="16" height="12" viewBox="0 0 16 12" aria-hidden="true">
                    <path d="M1 8c2-5 4-5 5-1s3 4 4 0 3-5 5-2" fill="none" stroke="currentColor" strokeWidth="1.8" strokeLinecap="round" />
                  </svg>{' '}
                  tidewick
                </span>
              )}
            </div>
            <div />
            <div className="pill-head-right">
              {noteId && openNote ? (
                <>
                  <HeaderButton title="Folder" onClick={(e) => void folderMenu(e)}>
                    {icons.folder}
                  </HeaderButton>
                  <HeaderButton
                    title={openNote.isPinned ? 'Unpin' : 'Pin'}
                    onClick={() => void changeOpenNote({ pinned: !openNote.isPinned })}
                  >
                    {icons.pin}
                  </HeaderButton>
                  <HeaderButton title="Move to Trash" onClick={() => void changeOpenNote({ trashed: true }, true)}>
                    {icons.trash}
                  </HeaderButton>
                  <HeaderButton title="More" onClick={(e) => void noteMenu(e)}>
                    ⋯
                  </HeaderButton>
                </>
              ) : (
                <>
                  {tab === 'notes' && (
                    <>
                      <HeaderButton title={`New Note (${CTRL}N)`} onClick={() => void newNote()}>
                        {icons.plus}
                      </HeaderButton>
                      <HeaderButton title="Manage Notes" onClick={() => void send({ type: 'main', page: 'notes', note: null })}>
                        Manage Notes
                      </HeaderButton>
                    </>
                  )}
                  {tab === 'reminders' && (
                    <>
                      <HeaderButton title="New Reminder" onClick={focusReminder}>
                        New Reminder
                      </HeaderButton>
                      <HeaderButton
                        title="Manage Reminders"
                        onClick={() => void send({ type: 'main', page: 'reminders', note: null })}
                      >
                        Manage Reminders
                      </HeaderButton>
                    </>
                  )}
                  <HeaderButton title="More" onClick={(e) => void moreMenu(e)}>
                    ⋯
                  </HeaderButton>
                </>
              )}
            </div>
          </header>
          {!noteId && (
            <nav className="pill-tabs">
              {(['ask', 'notes', 'reminders'] as const).map((name) => (
                <button
                  key={name}
                  type="button"
                  className={tab === name ? 'on' : ''}
                  onClick={() => {
                    setTab(name);
                    setHighlight(null);
                  }}
                >
                  {name === 'ask' ? 'Ask' : name === 'notes' ? 'Notes' : 'Reminders'}
                  {name === 'reminders' && today.count > 0 && (
                    <span className={`pill-count${today.late ? ' is-late' : ''}`}>{today.count}</span>
                  )}
                </button>
              ))}
            </nav>
          )}
          <div className="pill-body">
            {dragging && !noteId ? (
              <div className="pill-drop">Drop to create a new note</div>
            ) : noteId && openNote ? (
              <OpenNote
                note={openNote}
                font={font}
                focusTitle={freshNote.current === openNote.id}
                onError={showError}
                onEditorReady={(ready) => {
                  editor.current = ready;
                }}
              />
            ) : tab === 'ask' ? (
              <AskTab keys={keys} recent={recent} now={now} fieldRef={askField} onComposing={setComposing} />
            ) : tab === 'notes' ? (
              <NotesList
                notes={notes}
                search={search}
                highlight={highlight}
                now={now}
                searchRef={searchField}
                onSearch={setSearch}
                onOpen={(id) => setNoteId(id)}
              />
            ) : (
              <RemindersTab
                reminders={reminders}
                now={now}
                fieldRef={reminderField}
                onError={showError}
                onChanged={() => void readReminders()}
              />
            )}
          </div>
          {prompt !== null && (
            <div className="pill-prompt">
              <div className="pill-prompt-box">
                <div className="pill-prompt-title">New Folder</div>
                <input
                  autoFocus
                  placeholder="Folder name"
                  value={prompt}
                  onChange={(event) => setPrompt(event.target.value)}
                  onKeyDown={(event) => {
                    if (event.key === 'Escape') setPrompt(null);
                    if (event.key === 'Enter') void createFolder();
                  }}
                />
                <div className="pill-prompt-buttons">
                  <button type="button" onClick={() => setPrompt(null)}>
                    Cancel
                  </button>
                  <button type="button" disabled={!prompt.trim()} onClick={() => void createFolder()}>
                    Create
                  </button>
                </div>
              </div>
            </div>
          )}
          {toast && <div className="pill-toast">{toast}</div>}
        </div>
      )}
    </div>
  );
}

installTooltips();
createRoot(document.getElementById('root')!).render(
  <StrictMode>{location.hash === '#zone' ? <Zone /> : <Panel />}</StrictMode>,
);
