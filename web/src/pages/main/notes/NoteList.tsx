// The middle column: the notes of the current view, searchable, newest first.
import { forwardRef, useLayoutEffect, useRef, useState, type KeyboardEvent } from 'react';
import { icons } from './icons';
import { displayTitle, formatNoteDate, hasPicture, noteSnippet, sameId } from './library';
import { rowWindow, scrollToShow } from './rowWindow';
import type { Note, NotesView } from './types';

interface NoteListProps {
  title: string;
  view: NotesView;
  notes: Note[];
  // The library has not come yet: no empty-state text that would only flash.
  loading: boolean;
  totalInView: number;
  selectedId: string | null;
  query: string;
  now: number;
  onQuery(query: string): void;
  onSelect(id: string, focusEditor?: boolean): void;
  onNewNote(): void;
  onEmptyTrash(): void;
}

function emptyText(view: NotesView, query: string): [string, string] {
  if (query.trim()) return ['Nothing matches', `No notes hold “${query.trim()}”. Try fewer words.`];
  switch (view.kind) {
    case 'all':
      return ['Nothing written yet', 'Start a note for an idea, an answer worth keeping, or what to do next.'];
    case 'pinned':
      return ['Nothing pinned', 'Pin the notes you come back to, and they wait here at the top.'];
    case 'archived':
      return ['Nothing archived', 'Archive a note to put it away without deleting it.'];
    case 'trash':
      return ['The Trash is empty', 'Deleted notes stay here for 30 days, then go for good.'];
    case 'folder':
      return ['This folder is empty', 'New notes made here land in this folder.'];
  }
}

// Only the rows in sight (and a few beyond) are in the page: a library of thousands of notes would
// otherwise lay out and hold every row. Rows are one title line and one line below, all alike.
const ROW_GUESS_PX = 60; // until a drawn row is measured
const OVERSCAN_ROWS = 6;

export const NoteList = forwardRef<HTMLInputElement, NoteListProps>(function NoteList(props, searchRef) {
  const list = useRef<HTMLDivElement>(null);
  const index = props.notes.findIndex((note) => sameId(note.id, props.selectedId));

  const [scrollTop, setScrollTop] = useState(0);
  const [viewHeight, setViewHeight] = useState(800);
  const [rowHeight, setRowHeight] = useState(ROW_GUESS_PX);
  const hasRows = !props.loading && props.notes.length > 0;

  useLayoutEffect(() => {
    const box = list.current;
    if (!box) return;
    const measure = () => {
      setViewHeight(box.clientHeight);
      const row = box.querySelector<HTMLElement>('.notes-item');
      const height = row?.getBoundingClientRect().height;
      if (height && height > 0) setRowHeight(height);
    };
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(box);
    return () => observer.disconnect();
  }, [hasRows]);

  // Keeps the open note in sight when it is chosen from elsewhere.
  useLayoutEffect(() => {
    const box = list.current;
    if (!box) return;
    const to = scrollToShow(index, rowHeight, box.scrollTop, box.clientHeight);
    if (to === null) return;
    box.scrollTop = to;
    setScrollTop(box.scrollTop);
    // Only a new choice scrolls: a list that changes under the open note stays where it is.
  }, [props.selectedId]);

  // A shorter list may have pulled the scroll position back.
  useLayoutEffect(() => {
    if (list.current) setScrollTop(list.current.scrollTop);
  }, [props.notes]);

  const onListKey = (event: KeyboardEvent) => {
    if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
      event.preventDefault();
      const next = Math.min(
        props.notes.length - 1,
        Math.max(0, index + (event.key === 'ArrowDown' ? 1 : -1)),
      );
      const note = props.notes[next];
      if (note) {
        props.onSelect(note.id);
        requestAnimationFrame(() =>
          (list.current?.querySelector('.notes-item.is-selected') as HTMLElement | null)?.focus(),
        );
      }
    } else if (event.key === 'Enter' && props.selectedId) {
      event.preventDefault();
      props.onSelect(props.selectedId, true);
    }
  };

  const shown = rowWindow(props.notes.length, rowHeight, scrollTop, viewHeight, OVERSCAN_ROWS);
  const [emptyTitle, emptyBody] = emptyText(props.view, props.query);
  const canCreate = props.view.kind !== 'trash';

  return (
    <section className="notes-list" aria-label={props.title}>
      <header className="notes-list-head">
        <div className="notes-list-titlebar">
          <h2 className="notes-list-title">{props.title}</h2>
          {canCreate ? (
            <button
              type="button"
              className="notes-button is-primary"
              title="New note (Ctrl+N)"
              onClick={props.onNewNote}
            >
              {icons.plus}
              <span>New note</span>
            </button>
          ) : (
            props.totalInView > 0 && (
              <button type="button" className="notes-button is-quiet" onClick={props.onEmptyTrash}>
                Empty Trash
              </button>
            )
          )}
        </div>
        <label className="notes-search">
          {icons.search}
          <input
            ref={searchRef}
            type="search"
            value={props.query}
            placeholder="Search notes"
            aria-label="Search notes"
            title="Search notes (Ctrl+F)"
            onChange={(event) => props.onQuery(event.target.value)}
            onKeyDown={(event) => {
              if (event.key === 'Escape' && props.query) {
                event.preventDefault();
                props.onQuery('');
              } else if (event.key === 'ArrowDown' && props.notes.length) {
                event.preventDefault();
                props.onSelect(props.notes[0].id);
                requestAnimationFrame(() =>
                  (list.current?.querySelector('.notes-item') as HTMLElement | null)?.focus(),
                );
              }
            }}
          />
        </label>
      </header>

      {props.loading ? (
        <div className="notes-items" aria-busy="true" />
      ) : props.notes.length ? (
        <div
          className="notes-items"
          role="listbox"
          aria-label={props.title}
          ref={list}
          onKeyDown={onListKey}
          onScroll={(event) => setScrollTop(event.currentTarget.scrollTop)}
        >
          <div style={{ height: shown.first * rowHeight }} aria-hidden="true" />
          {props.notes.slice(shown.first, shown.end).map((note, at) => {
            const selected = sameId(note.id, props.selectedId);
            const title = displayTitle(note);
            const snippet = noteSnippet(note);
            return (
              <div
                key={note.id}
                role="option"
                aria-selected={selected}
                aria-setsize={props.notes.length}
                aria-posinset={shown.first + at + 1}
                tabIndex={selected || (index < 0 && note === props.notes[0]) ? 0 : -1}
                className={'notes-item' + (selected ? ' is-selected' : '')}
                data-color={note.color}
                onClick={() => props.onSelect(note.id)}
                onDoubleClick={() => props.onSelect(note.id, true)}
              >
                <span className="notes-item-color" aria-hidden="true" />
                <div className="notes-item-text">
                  <div className="notes-item-top">
                    <span className={'notes-item-title' + (title ? '' : ' is-untitled')}>
                      {title || 'New note'}
                    </span>
                    {note.isPinned && props.view.kind !== 'pinned' && (
                      <span className="notes-item-pin" title="Pinned">
                        {icons.pin}
                      </span>
                    )}
                  </div>
                  <div className="notes-item-bottom">
                    <span className="notes-item-date">
                      {formatNoteDate(props.view.kind === 'trash' ? note.deletedAt : note.updatedAt, props.now)}
                    </span>
                    <span className="notes-item-snippet">
                      {snippet || (hasPicture(note) ? 'Picture' : 'No more text')}
                    </span>
                  </div>
                </div>
              </div>
            );
          })}
          <div style={{ height: (props.notes.length - shown.end) * rowHeight }} aria-hidden="true" />
        </div>
      ) : (
        <div className="notes-empty">
          <p className="notes-empty-title">{emptyTitle}</p>
          <p className="notes-empty-body">{emptyBody}</p>
          {canCreate && !props.query.trim() && (
            <button type="button" className="notes-button" onClick={props.onNewNote}>
              {icons.plus}
              <span>New note</span>
            </button>
          )}
        </div>
      )}
    </section>
  );
});
