// The Snippets page: a searchable list beside an editor with highlighting, copy, duplicate,
// save to a file and delete with undo. Edits are sent as one change after a short pause and
// flushed whenever the user leaves the snippet, the page or the window.
import { useCallback, useEffect, useMemo, useRef, useState, type KeyboardEvent } from 'react';
import { invoke, onAppQuit } from '../../../bridge';
import type { PageProps } from '../context';
import { createEditQueue, type EditQueue } from './editQueue';
import { CodeEditor } from './editor';
import { CopyIcon, DuplicateIcon, PinIcon, PlusIcon, SaveIcon, SearchIcon, TrashIcon } from '../ui/icons';
import { detectLanguage, LANGUAGES, languageOf } from './languages';
import {
  filterSnippets,
  isBlankSnippet,
  languageAfterCodeChange,
  languagePicked,
  mergeSnippets,
  proposedFileName,
  rowPreview,
  snippetHeading,
  type Snippet,
  type SnippetEdit,
} from './logic';
import { PageButton } from '../ui/controls';
import { Notice, useNotice } from '../ui/notice';
import './snippets.css';

export { countSnippets } from './logic';
export type { Snippet } from './logic';

export interface SnippetsPageProps extends PageProps {
  snippets: Snippet[] | null;
  // Reads `snippets_all` again.
  reload(): Promise<void>;
}

const SAVE_PAUSE_MS = 500;

type SaveState = 'saved' | 'saving' | 'failed';

function isTyping(target: EventTarget | null): boolean {
  return (
    target instanceof HTMLElement &&
    (target.isContentEditable || /^(INPUT|TEXTAREA|SELECT)$/.test(target.tagName))
  );
}

function copiedLine(snippet: Snippet): string | null {
  if (!snippet.copyCount) return null;
  return snippet.copyCount === 1 ? 'Copied once' : `Copied ${snippet.copyCount} times`;
}

export function SnippetsPage({ snippets, reload }: SnippetsPageProps) {
  const [items, setItems] = useState<Snippet[]>(snippets ?? []);
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [draft, setDraft] = useState<{ id: string; title: string; code: string } | null>(null);
  const [query, setQuery] = useState('');
  const [saveState, setSaveState] = useState<SaveState>('saved');
  const { notice, show, dismiss } = useNotice();

  const itemsRef = useRef(items);
  itemsRef.current = items;
  const selectedRef = useRef(selectedId);
  selectedRef.current = selectedId;
  const searchRef = useRef<HTMLInputElement>(null);
  const titleRef = useRef<HTMLInputElement>(null);
  const codeRef = useRef<HTMLTextAreaElement>(null);
  const listRef = useRef<HTMLUListElement>(null);
  const pageRef = useRef<HTMLDivElement>(null);
  const editorPaneRef = useRef<HTMLElement>(null);
  const reloadRef = useRef(reload);
  reloadRef.current = reload;

  const replaceItem = useCallback((snippet: Snippet) => {
    setItems((list) => {
      const at = list.findIndex((item) => item.id === snippet.id);
      if (at < 0) return [...list, snippet];
      const next = [...list];
      next[at] = snippet;
      return next;
    });
  }, []);

  const queueRef = useRef<EditQueue<SnippetEdit> | null>(null);
  if (!queueRef.current) {
    queueRef.current = createEditQueue<SnippetEdit>({
      delayMs: SAVE_PAUSE_MS,
      send(id, edit) {
        setSaveState('saving');
        // The guess follows the code only when it is sent, not on every keystroke.
        const stored = itemsRef.current.find((item) => item.id === id);
        const language =
          edit.code !== undefined && stored && edit.languageIsManual === undefined
            ? languageAfterCodeChange(stored, edit.code, detectLanguage)
            : {};
        return invoke<Snippet>('snippet_edit', { id, edit: { ...edit, ...language } });
      },
      onSaved(_id, answer) {
        const saved = answer as Snippet;
        // The next queued send may run before React renders; it must see this answer (a language
        // just picked by hand must not be guessed over).
        itemsRef.current = itemsRef.current.map((item) => (item.id === saved.id ? saved : item));
        replaceItem(saved);
        setSaveState('saved');
        void reloadRef.current();
      },
      onError(_id, failure) {
        setSaveState('failed');
        show(failure, { tone: 'error' });
      },
    });
  }
  const queue = queueRef.current;

  // Made or removed here but maybe not yet in the shell's copy (its reads can cross ours).
  const addedRef = useRef(new Map<string, Snippet>());
  const removedRef = useRef(new Set<string>());
  const noteAdded = useCallback((snippet: Snippet) => {
    removedRef.current.delete(snippet.id);
    addedRef.current.set(snippet.id, snippet);
  }, []);
  const noteRemoved = useCallback((id: string) => {
    addedRef.current.delete(id);
    removedRef.current.add(id);
    setItems((list) => list.filter((item) => item.id !== id));
  }, []);

  // The shell's list is the truth once it has caught up; a draft being typed is kept over it.
  useEffect(() => {
    if (!snippets) return;
    const ids = new Set(snippets.map((snippet) => snippet.id));
    for (const id of [...addedRef.current.keys()]) if (ids.has(id)) addedRef.current.delete(id);
    for (const id of [...removedRef.current]) if (!ids.has(id)) removedRef.current.delete(id);
    setItems(mergeSnippets(snippets, addedRef.current, removedRef.current));
  }, [snippets]);

  const selected = items.find((item) => item.id === selectedId) ?? null;

  // Adopt a change made elsewhere (the tray, the sync) unless the user is editing this snippet.
  useEffect(() => {
    if (!selected) {
      setDraft(null);
      return;
    }
    setDraft((current) => {
      const editing = editorPaneRef.current?.contains(document.activeElement) ?? false;
      if (current && current.id === selected.id && (editing || queue.hasPending(selected.id))) return current;
      if (
        current &&
        current.id === selected.id &&
        current.title === selected.title &&
        current.code === selected.code
      )
        return current;
      return { id: selected.id, title: selected.title, code: selected.code };
    });
  }, [selected, queue]);

  // The snippet the user leaves: its edits go out, and it goes away when nothing was written.
  const leave = useCallback(
    async (id: string | null) => {
      if (!id) return;
      await queue.flush(id);
      try {
        const removed = await invoke<boolean>('snippet_discard_if_empty', { id });
        if (removed) {
          noteRemoved(id);
          void reloadRef.current();
        }
      } catch {
        // Only an empty snippet would have gone; keeping it is harmless.
      }
    },
    [queue, noteRemoved],
  );

  const select = useCallback(
    (id: string | null) => {
      const previous = selectedRef.current;
      if (previous === id) return;
      setSelectedId(id);
      if (previous) void leave(previous);
    },
    [leave],
  );

  // Leaving the page flushes and discards like switching does; hiding the window flushes.
  useEffect(() => {
    const flush = () => void queue.flush();
    const onVisibility = () => document.visibilityState === 'hidden' && flush();
    window.addEventListener('blur', flush);
    window.addEventListener('pagehide', flush);
    document.addEventListener('visibilitychange', onVisibility);
    const stopQuitFlush = onAppQuit(() => queue.flush());
    return () => {
      stopQuitFlush();
      window.removeEventListener('blur', flush);
      window.removeEventListener('pagehide', flush);
      document.removeEventListener('visibilitychange', onVisibility);
      void leave(selectedRef.current);
      queue.dispose();
    };
  }, [queue, leave]);

  const shown = useMemo(
    () =>
      items.map((item) =>
        draft && item.id === draft.id ? { ...item, title: draft.title, code: draft.code } : item,
      ),
    [items, draft],
  );
  const shownRef = useRef(shown);
  shownRef.current = shown;

  // The order and the matches are taken again only when the search, the selection, the set of
  // snippets or a pin changes, so the row being edited neither jumps nor vanishes while typing.
  const orderKey = `${query}|${selectedId}|${items.map((item) => `${item.id}:${item.isPinned ? 1 : 0}`).join(',')}`;
  const order = useMemo(
    () => filterSnippets(shownRef.current, query).map((item) => item.id),
    [orderKey, query],
  );
  const rows = order
    .map((id) => shown.find((item) => item.id === id) ?? null)
    .filter((item): item is Snippet => item !== null);

  const failed = useCallback((failure: unknown) => show(String(failure), { tone: 'error' }), [show]);

  const createSnippet = useCallback(async () => {
    try {
      const created = await invoke<Snippet>('snippet_create', { edit: {} });
      noteAdded(created);
      replaceItem(created);
      setQuery('');
      select(created.id);
      setDraft({ id: created.id, title: '', code: '' });
      requestAnimationFrame(() => titleRef.current?.focus());
      void reload();
    } catch (failure) {
      failed(failure);
    }
  }, [noteAdded, replaceItem, select, reload, failed]);

  const onTitle = (title: string) => {
    if (!draft) return;
    setDraft({ ...draft, title });
    queue.change(draft.id, { title });
  };

  const onCode = (code: string) => {
    if (!draft) return;
    setDraft({ ...draft, code });
    queue.change(draft.id, { code });
  };

  const sendNow = useCallback(
    async (id: string, edit: SnippetEdit) => {
      queue.change(id, edit);
      await queue.flush(id);
    },
    [queue],
  );

  const copy = useCallback(
    async (snippet: Snippet) => {
      await queue.flush(snippet.id);
      try {
        replaceItem(await invoke<Snippet>('snippet_copy', { id: snippet.id }));
        show('Copied to the clipboard');
      } catch (failure) {
        failed(failure);
      }
    },
    [queue, replaceItem, show, failed],
  );

  const duplicate = useCallback(
    async (snippet: Snippet) => {
      await queue.flush(snippet.id);
      try {
        const copy = await invoke<Snippet>('snippet_duplicate', { id: snippet.id });
        noteAdded(copy);
        replaceItem(copy);
        select(copy.id);
        show('Duplicated');
        void reload();
      } catch (failure) {
        failed(failure);
      }
    },
    [queue, noteAdded, replaceItem, select, show, reload, failed],
  );

  const saveToFile = useCallback(
    async (snippet: Snippet) => {
      await queue.flush(snippet.id);
      const current = itemsRef.current.find((item) => item.id === snippet.id) ?? snippet;
      try {
        const path = await invoke<string>('snippet_save_file', {
          id: snippet.id,
          name: proposedFileName(current),
        });
        show(`Saved to ${path}`, { lifetimeMs: 9000 });
      } catch (failure) {
        failed(failure);
      }
    },
    [queue, show, failed],
  );

  const restore = useCallback(
    async (removed: Snippet) => {
      try {
        const back = await invoke<Snippet>('snippet_restore', { snippet: removed });
        noteAdded(back);
        replaceItem(back);
        select(back.id);
        void reload();
      } catch (failure) {
        failed(failure);
      }
    },
    [noteAdded, replaceItem, select, reload, failed],
  );

  const remove = useCallback(
    async (snippet: Snippet) => {
      await queue.flush(snippet.id);
      const at = rows.findIndex((row) => row.id === snippet.id);
      const next = rows[at + 1] ?? rows[at - 1] ?? null;
      try {
        const removed = await invoke<Snippet>('snippet_delete', { id: snippet.id });
        noteRemoved(snippet.id);
        if (selectedRef.current === snippet.id) setSelectedId(next?.id ?? null);
        void reload();
        if (!isBlankSnippet(removed))
          show(`Deleted “${snippetHeading(removed)}”`, {
            action: { label: 'Undo', run: () => void restore(removed) },
            lifetimeMs: 8000,
          });
      } catch (failure) {
        failed(failure);
      }
    },
    [queue, rows, noteRemoved, reload, show, restore, failed],
  );

  // Page shortcuts: Ctrl+N new, Ctrl+F search, Ctrl+Shift+C copy the open snippet.
  useEffect(() => {
    const onKey = (event: globalThis.KeyboardEvent) => {
      // A shell that keeps hidden pages mounted must not hand them the keys.
      if (!pageRef.current?.getClientRects().length) return;
      if (!event.ctrlKey || event.altKey || event.metaKey) return;
      const key = event.key.toLowerCase();
      if (key === 'n' && !event.shiftKey) {
        event.preventDefault();
        void createSnippet();
      } else if (key === 'f' && !event.shiftKey) {
        event.preventDefault();
        searchRef.current?.focus();
        searchRef.current?.select();
      } else if (key === 'c' && event.shiftKey && selected) {
        event.preventDefault();
        void copy(selected);
      }
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, [createSnippet, copy, selected]);

  const focusRow = (id: string) =>
    requestAnimationFrame(() => listRef.current?.querySelector<HTMLElement>(`[data-id="${id}"]`)?.focus());

  const onListKey = (event: KeyboardEvent<HTMLUListElement>) => {
    if (isTyping(event.target) || rows.length === 0) return;
    const at = rows.findIndex((row) => row.id === selectedId);
    const move = (to: number) => {
      const row = rows[Math.max(0, Math.min(rows.length - 1, to))]!;
      select(row.id);
      focusRow(row.id);
    };
    if (event.key === 'ArrowDown') {
      event.preventDefault();
      move(at + 1);
    } else if (event.key === 'ArrowUp') {
      event.preventDefault();
      move(at < 0 ? 0 : at - 1);
    } else if (event.key === 'Home') {
      event.preventDefault();
      move(0);
    } else if (event.key === 'End') {
      event.preventDefault();
      move(rows.length - 1);
    } else if (event.key === 'Enter' && selected) {
      event.preventDefault();
      codeRef.current?.focus();
    } else if ((event.key === 'Delete' || event.key === 'Backspace') && selected) {
      event.preventDefault();
      void remove(selected);
    }
  };

  const onSearchKey = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === 'Escape' && query) {
      event.preventDefault();
      setQuery('');
    } else if ((event.key === 'ArrowDown' || event.key === 'Enter') && rows.length > 0) {
      event.preventDefault();
      const first = rows[0]!;
      select(first.id);
      focusRow(first.id);
    }
  };

  const language = selected ? languageOf(selected.language) : null;
  const pickerValue = selected?.languageIsManual ? languageOf(selected.language).id : 'auto';
  const pickerHasValue = LANGUAGES.some((entry) => entry.id === pickerValue) || pickerValue === 'auto';

  return (
    <div className="snip-page" ref={pageRef}>
      <aside className="snip-side" aria-label="Snippets">
        <header className="snip-side-head">
          <h1 className="snip-title">Snippets</h1>
          <PageButton
            page="snip"
            variant="primary"
            onClick={() => void createSnippet()}
            title="New snippet (Ctrl+N)"
          >
            <PlusIcon />
            <span>New</span>
          </PageButton>
        </header>
        <label className="snip-search">
          <SearchIcon />
          <input
            ref={searchRef}
            type="search"
            value={query}
            placeholder="Search snippets"
            aria-label="Search snippets"
            onChange={(event) => setQuery(event.target.value)}
            onKeyDown={onSearchKey}
          />
        </label>
        {snippets === null && items.length === 0 ? (
          <p className="snip-side-note">Reading your snippets…</p>
        ) : rows.length === 0 ? (
          query.trim() ? (
            <div className="snip-side-empty">
              <p>Nothing matches “{query.trim()}”.</p>
              <button type="button" className="snip-link" onClick={() => setQuery('')}>
                Clear the search
              </button>
            </div>
          ) : (
            <div className="snip-side-empty">
              <p>No snippets yet.</p>
              <p className="snip-muted">
                Keep the code you reach for often: commands, queries, the bits you always look up.
              </p>
            </div>
          )
        ) : (
          <ul ref={listRef} className="snip-list" role="listbox" aria-label="Snippets" onKeyDown={onListKey}>
            {rows.map((row) => {
              const rowLanguage = languageOf(row.language);
              const preview = rowPreview(row);
              return (
                <li
                  key={row.id}
                  data-id={row.id}
                  role="option"
                  aria-selected={row.id === selectedId}
                  tabIndex={row.id === selectedId || (!selectedId && row === rows[0]) ? 0 : -1}
                  className={`snip-row${row.id === selectedId ? ' snip-row--selected' : ''}`}
                  onClick={() => select(row.id)}
                  onFocus={() => select(row.id)}
                >
                  <div className="snip-row-top">
                    <span className={`snip-row-title${row.title.trim() ? '' : ' snip-row-title--code'}`}>
                      {snippetHeading(row)}
                    </span>
                    {row.isPinned && (
                      <span className="snip-row-pin" title="Pinned">
                        <PinIcon filled />
                      </span>
                    )}
                  </div>
                  {preview && <pre className="snip-row-preview">{preview}</pre>}
                  <span className="snip-row-lang">{rowLanguage.label}</span>
                </li>
              );
            })}
          </ul>
        )}
      </aside>

      <section className="snip-main" ref={editorPaneRef} aria-label="Snippet">
        {selected && draft && language ? (
          <>
            <header className="snip-main-head">
              <input
                ref={titleRef}
                className="snip-title-input"
                value={draft.title}
                placeholder="Untitled snippet"
                aria-label="Title"
                maxLength={500}
                onChange={(event) => onTitle(event.target.value)}
                onBlur={() => void queue.flush(selected.id)}
                onKeyDown={(event) => {
                  if (event.key === 'Enter') {
                    event.preventDefault();
                    codeRef.current?.focus();
                  } else if (event.key === 'Escape') {
                    event.preventDefault();
                    focusRow(selected.id);
                  }
                }}
              />
              <span className="snip-meta-facts">
                {copiedLine(selected) && <span>{copiedLine(selected)}</span>}
                {selected.source && <span>From {selected.source}</span>}
              </span>
              <span className={`snip-save snip-save--${saveState}`} aria-live="polite">
                {saveState === 'saving' ? 'Saving…' : saveState === 'failed' ? 'Not saved' : 'Saved'}
              </span>
            </header>
            <div className="snip-meta">
              <label className="snip-lang">
                <select
                  value={pickerHasValue ? pickerValue : selected.language}
                  onChange={(event) =>
                    void sendNow(selected.id, languagePicked(event.target.value, draft.code, detectLanguage))
                  }
                  aria-label="Language"
                >
                  <option value="auto">
                    {selected.languageIsManual ? 'Detect automatically' : `Auto · ${language.label}`}
                  </option>
                  {!pickerHasValue && <option value={selected.language}>{selected.language}</option>}
                  {LANGUAGES.map((entry) => (
                    <option key={entry.id} value={entry.id}>
                      {entry.label}
                    </option>
                  ))}
                </select>
              </label>
              <div className="snip-tools">
                <PageButton
                  page="snip"
                  shape="icon"
                  variant={selected.isPinned ? 'on' : undefined}
                  aria-pressed={selected.isPinned}
                  title={selected.isPinned ? 'Unpin' : 'Pin to the top'}
                  onClick={() => void sendNow(selected.id, { pinned: !selected.isPinned })}
                >
                  <PinIcon filled={selected.isPinned} />
                </PageButton>
                <PageButton
                  page="snip"
                  shape="icon"
                  title="Duplicate"
                  onClick={() => void duplicate(selected)}
                >
                  <DuplicateIcon />
                </PageButton>
                <PageButton
                  page="snip"
                  shape="icon"
                  title="Save to a file in Downloads"
                  onClick={() => void saveToFile(selected)}
                >
                  <SaveIcon />
                </PageButton>
                <PageButton
                  page="snip"
                  shape="icon"
                  variant="danger"
                  title="Delete"
                  onClick={() => void remove(selected)}
                >
                  <TrashIcon />
                </PageButton>
                <PageButton
                  page="snip"
                  variant="primary"
                  title="Copy the code (Ctrl+Shift+C)"
                  onClick={() => void copy(selected)}
                  disabled={!draft.code}
                >
                  <CopyIcon />
                  <span>Copy</span>
                </PageButton>
              </div>
            </div>
            <CodeEditor
              ref={codeRef}
              code={draft.code}
              language={language.id}
              onChange={onCode}
              onBlur={() => void queue.flush(selected.id)}
              onEscape={() => focusRow(selected.id)}
            />
          </>
        ) : (
          <div className="snip-main-empty">
            <p className="snip-main-empty-title">
              {items.length ? 'Pick a snippet to read or change it.' : 'Your code, one copy away.'}
            </p>
            <p className="snip-muted">
              Save a command or query here and copy it back whenever you need it. Press Ctrl+N to start one.
            </p>
          </div>
        )}
      </section>
      <Notice notice={notice} onDismiss={dismiss} className="snip-notice" />
    </div>
  );
}
