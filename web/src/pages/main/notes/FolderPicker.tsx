// The open note's folder: a button naming it and the page's own popover listing the folders.
import { useEffect, useRef, useState, type KeyboardEvent } from 'react';
import { sameId } from './library';
import { icons } from './icons';
import type { Folder } from './types';

export function FolderPicker(props: { folders: Folder[]; current: string | null; onPick(id: string | null): void }) {
  const [open, setOpen] = useState(false);
  const root = useRef<HTMLDivElement>(null);
  const here = props.folders.find((f) => sameId(f.id, props.current));
  const name = (folder: Folder) => folder.name || 'Untitled folder';

  // Closes on a press anywhere else; opening puts the focus on the folder the note is in.
  useEffect(() => {
    if (!open) return;
    root.current?.querySelector<HTMLElement>('[aria-checked="true"]')?.focus();
    const close = (event: MouseEvent) => {
      if (!root.current?.contains(event.target as Node)) setOpen(false);
    };
    document.addEventListener('mousedown', close);
    return () => document.removeEventListener('mousedown', close);
  }, [open]);

  const onKey = (event: KeyboardEvent<HTMLDivElement>) => {
    const items = [...(root.current?.querySelectorAll<HTMLButtonElement>('[role="menuitemradio"]') ?? [])];
    const at = items.indexOf(document.activeElement as HTMLButtonElement);
    if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
      event.preventDefault();
      items[(at + (event.key === 'ArrowDown' ? 1 : items.length - 1)) % items.length]?.focus();
    } else if (event.key === 'Escape') {
      event.preventDefault();
      setOpen(false);
      root.current?.querySelector<HTMLElement>('.notes-folder-pick')?.focus();
    }
  };

  const pick = (id: string | null) => {
    setOpen(false);
    if (id === null ? here : !sameId(id, here?.id)) props.onPick(id);
  };
  const item = (id: string | null, label: string) => {
    const checked = id === null ? !here : sameId(id, here?.id);
    return (
      <button
        key={id ?? ''}
        type="button"
        role="menuitemradio"
        aria-checked={checked}
        className="notes-folder-item"
        onClick={() => pick(id)}
      >
        <span className="notes-folder-item-name">{label}</span>
        {checked && icons.check}
      </button>
    );
  };

  return (
    <div className="notes-folder" ref={root} onKeyDown={onKey}>
      <button
        type="button"
        className="notes-folder-pick"
        title="Folder"
        aria-label={`Folder: ${here ? name(here) : 'No folder'}`}
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={() => setOpen((now) => !now)}
      >
        {icons.folder}
        <span className="notes-folder-name">{here ? name(here) : 'No folder'}</span>
        {icons.chevron}
      </button>
      {open && (
        <div className="notes-folder-pop" role="menu" aria-label="Move to folder">
          {item(null, 'No folder')}
          {props.folders.map((f) => item(f.id, name(f)))}
        </div>
      )}
    </div>
  );
}
