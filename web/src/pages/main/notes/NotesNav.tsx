// The left column of the notes page: the fixed views and the user's folders.
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { IconButton, icons } from './icons';
import { sameView, type ViewCounts } from './library';
import type { Folder, NotesView } from './types';

interface NotesNavProps {
  view: NotesView;
  counts: ViewCounts;
  folders: Folder[];
  onView(view: NotesView): void;
  onCreateFolder(name: string): Promise<boolean>;
  onRenameFolder(folder: Folder, name: string): Promise<boolean>;
  onDeleteFolder(folder: Folder): void;
}

function NavRow(props: {
  active: boolean;
  icon: ReactNode;
  label: string;
  count?: number;
  onClick(): void;
  children?: ReactNode;
}) {
  return (
    <div className={'notes-nav-row' + (props.active ? ' is-active' : '')}>
      <button
        type="button"
        className="notes-nav-main"
        aria-current={props.active ? 'page' : undefined}
        onClick={props.onClick}
      >
        <span className="notes-nav-icon">{props.icon}</span>
        <span className="notes-nav-label">{props.label}</span>
        {!!props.count && <span className="notes-nav-count">{props.count}</span>}
      </button>
      {props.children}
    </div>
  );
}

// An inline name field: Enter keeps, Escape or leaving with nothing typed cancels.
function NameField(props: { initial: string; label: string; onDone(name: string | null): Promise<boolean> | void }) {
  const [value, setValue] = useState(props.initial);
  const input = useRef<HTMLInputElement>(null);
  const finished = useRef(false);
  useEffect(() => {
    input.current?.focus();
    input.current?.select();
  }, []);
  const finish = async (name: string | null) => {
    if (finished.current) return;
    finished.current = true;
    const kept = await props.onDone(name);
    if (kept === false) {
      finished.current = false;
      input.current?.focus();
    }
  };
  return (
    <input
      ref={input}
      className="notes-nav-input"
      value={value}
      maxLength={200}
      aria-label={props.label}
      placeholder="Folder name"
      onChange={(event) => setValue(event.target.value)}
      onBlur={() => void finish(value.trim() ? value : null)}
      onKeyDown={(event) => {
        if (event.key === 'Enter') {
          event.preventDefault();
          void finish(value.trim() ? value : null);
        } else if (event.key === 'Escape') {
          event.preventDefault();
          void finish(null);
        }
      }}
    />
  );
}

export function NotesNav(props: NotesNavProps) {
  const [creating, setCreating] = useState(false);
  const [renaming, setRenaming] = useState<string | null>(null);
  const [confirming, setConfirming] = useState<string | null>(null);
  const { view, counts } = props;

  const fixed: [NotesView, ReactNode, string, number][] = [
    [{ kind: 'all' }, icons.notes, 'All notes', counts.all],
    [{ kind: 'pinned' }, icons.pin, 'Pinned', counts.pinned],
    [{ kind: 'archived' }, icons.archive, 'Archived', counts.archived],
  ];

  return (
    <nav className="notes-nav" aria-label="Notes views">
      {fixed.map(([target, icon, label, count]) => (
        <NavRow
          key={target.kind}
          active={sameView(view, target)}
          icon={icon}
          label={label}
          count={count}
          onClick={() => props.onView(target)}
        />
      ))}

      <div className="notes-nav-heading">
        <span>Folders</span>
        <IconButton
          title="New folder"
          aria-label="New folder"
          onClick={() => setCreating(true)}
        >
          {icons.plus}
        </IconButton>
      </div>

      <div className="notes-nav-folders">
        {props.folders.map((folder) => {
          const target: NotesView = { kind: 'folder', id: folder.id };
          if (renaming === folder.id)
            return (
              <div className="notes-nav-row is-editing" key={folder.id}>
                <span className="notes-nav-icon">{icons.folder}</span>
                <NameField
                  initial={folder.name}
                  label="Folder name"
                  onDone={async (name) => {
                    if (name === null || name === folder.name) {
                      setRenaming(null);
                      return true;
                    }
                    const ok = await props.onRenameFolder(folder, name);
                    if (ok) setRenaming(null);
                    return ok;
                  }}
                />
              </div>
            );
          if (confirming === folder.id)
            return (
              <div className="notes-nav-confirm" key={folder.id} role="alertdialog" aria-label="Delete folder">
                <p>
                  Delete “{folder.name}”? Its notes stay in <strong>All notes</strong>.
                </p>
                <div className="notes-nav-confirm-actions">
                  <button type="button" className="notes-button is-quiet" onClick={() => setConfirming(null)}>
                    Keep
                  </button>
                  <button
                    type="button"
                    className="notes-button is-danger"
                    autoFocus
                    onClick={() => {
                      setConfirming(null);
                      props.onDeleteFolder(folder);
                    }}
                  >
                    Delete folder (notes stay)
                  </button>
                </div>
              </div>
            );
          return (
            <NavRow
              key={folder.id}
              active={sameView(view, target)}
              icon={icons.folder}
              label={folder.name || 'Untitled folder'}
              count={counts.folders.get(folder.id.toLowerCase())}
              onClick={() => props.onView(target)}
            >
              <span className="notes-nav-actions">
                <IconButton
                  title="Rename folder"
                  aria-label={`Rename ${folder.name}`}
                  onClick={() => setRenaming(folder.id)}
                >
                  {icons.pencil}
                </IconButton>
                <IconButton
                  title="Delete folder (notes stay)"
                  aria-label={`Delete ${folder.name}`}
                  onClick={() => setConfirming(folder.id)}
                >
                  {icons.close}
                </IconButton>
              </span>
            </NavRow>
          );
        })}
        {creating && (
          <div className="notes-nav-row is-editing">
            <span className="notes-nav-icon">{icons.folder}</span>
            <NameField
              initial=""
              label="New folder name"
              onDone={async (name) => {
                if (name === null) {
                  setCreating(false);
                  return true;
                }
                const ok = await props.onCreateFolder(name);
                if (ok) setCreating(false);
                return ok;
              }}
            />
          </div>
        )}
        {!props.folders.length && !creating && (
          <button type="button" className="notes-nav-empty" onClick={() => setCreating(true)}>
            Group notes into folders
          </button>
        )}
      </div>

      <div className="notes-nav-bottom">
        <NavRow
          active={view.kind === 'trash'}
          icon={icons.trash}
          label="Trash"
          count={counts.trash}
          onClick={() => props.onView({ kind: 'trash' })}
        />
      </div>
    </nav>
  );
}
