// The 3D diagrams page: every kept 3D answer as a tile with its picture, a box that asks for a
// new model, and per tile open, make again, copy the question and delete with Undo.
import { memo, useCallback, useEffect, useMemo, useRef, useState, type FormEvent } from 'react';
import { invoke, listen } from '../../../bridge';
import type { PageProps } from '../context';
import { Icon } from '../ui/icons';
import { pictureCache } from '../ui/pictures';
import { Banner, Button, EmptyState, PageHeader } from '../ui/ui';
import { deletedLine, readDiagramList, stepsLabel, tileActions, typedRequest, type DiagramTile } from './diagrams';
import './diagrams.css';

export interface DiagramsPageProps extends PageProps {
  diagrams: unknown;
  // Reads `diagrams_list` again.
  reload(): Promise<void>;
}

// A tile's picture is read once until the app says it changed ("diagram-picture").
const pictures = pictureCache('diagrams_picture');

const ACTION_TEXT = { open: 'Open', again: 'Make again', copy: 'Copy the question', delete: 'Delete' } as const;
type Action = keyof typeof ACTION_TEXT;

interface TileProps {
  tile: DiagramTile;
  version: number;
  menuOpen: boolean;
  onMenu(id: string | null): void;
  onAction(tile: DiagramTile, action: Action): void;
}

const Tile = memo(function Tile({ tile, version, menuOpen, onMenu, onAction }: TileProps) {
  const picture = pictures.usePicture(tile.id, tile.hasPicture, version);
  const steps = stepsLabel(tile.steps);
  return (
    <li className="diagram-tile" data-id={tile.id}>
      <button type="button" className="diagram-open" onClick={() => onAction(tile, 'open')} title={tile.question}>
        <span className="diagram-picture">
          {picture ? <img src={picture} alt="" draggable={false} /> : <Icon name="cube" size={34} />}
        </span>
        <span className="diagram-text">
          <span className="diagram-title">{tile.title}</span>
          {tile.subtitle && <span className="diagram-subtitle">{tile.subtitle}</span>}
          <span className="diagram-meta">
            {steps}
            {tile.fromScreen && <span className="diagram-tag">From your screen</span>}
          </span>
        </span>
      </button>
      <button
        type="button"
        className="diagram-menu-button"
        aria-label="More"
        aria-expanded={menuOpen}
        title="More"
        onClick={() => onMenu(menuOpen ? null : tile.id)}
      >
        <span aria-hidden="true">⋯</span>
      </button>
      {menuOpen && (
        <ul className="diagram-menu" role="menu">
          {tileActions(tile).map((action) => (
            <li key={action}>
              <button
                type="button"
                role="menuitem"
                className={action === 'delete' ? 'is-danger' : undefined}
                onClick={() => {
                  onMenu(null);
                  onAction(tile, action);
                }}
              >
                {ACTION_TEXT[action]}
              </button>
            </li>
          ))}
        </ul>
      )}
    </li>
  );
});

export function DiagramsPage({ diagrams, reload }: DiagramsPageProps) {
  const list = useMemo(() => readDiagramList(diagrams), [diagrams]);
  const loaded = diagrams !== null && diagrams !== undefined;
  const [typed, setTyped] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [note, setNote] = useState<string | null>(null);
  const [menu, setMenu] = useState<string | null>(null);
  const [pictureVersion, setPictureVersion] = useState(0);
  const reloadRef = useRef(reload);
  reloadRef.current = reload;

  useEffect(() => {
    const off = listen('diagram-picture', ({ payload }) => {
      if (typeof payload === 'string') pictures.forget(payload);
      setPictureVersion((v) => v + 1);
      void reloadRef.current();
    });
    // Leaving the page makes a deletion final.
    return () => {
      void off.then((fn) => fn());
      invoke('diagrams_commit').catch(() => undefined);
    };
  }, []);

  useEffect(() => {
    if (!menu) return;
    const close = (e: KeyboardEvent | MouseEvent) => {
      if (e instanceof KeyboardEvent && e.key !== 'Escape') return;
      if (e instanceof MouseEvent && (e.target as Element | null)?.closest?.('.diagram-menu, .diagram-menu-button')) return;
      setMenu(null);
    };
    window.addEventListener('keydown', close);
    window.addEventListener('mousedown', close);
    return () => {
      window.removeEventListener('keydown', close);
      window.removeEventListener('mousedown', close);
    };
  }, [menu]);

  const build = (e: FormEvent) => {
    e.preventDefault();
    setNote(null);
    const question = typedRequest(typed);
    if (question === null) {
      setError('Type what tidewick should build in 3D.');
      return;
    }
    setError(null);
    invoke('diagrams_make', { question }).then(
      () => setTyped(''),
      (failure: string) => setError(failure),
    );
  };

  const onAction = useCallback((tile: DiagramTile, action: Action) => {
    setError(null);
    setNote(null);
    const failed = (failure: string) => setError(failure);
    switch (action) {
      case 'open':
        invoke('diagrams_open', { id: tile.id }).catch(failed);
        break;
      case 'again':
        invoke('diagrams_make_again', { id: tile.id }).catch(failed);
        break;
      case 'copy':
        navigator.clipboard?.writeText(tile.question).then(
          () => setNote('The question is copied.'),
          () => setError('The question could not be copied.'),
        );
        break;
      case 'delete':
        pictures.forget(tile.id);
        invoke('diagrams_delete', { id: tile.id }).catch(failed);
        break;
    }
  }, []);

  return (
    <div className="page diagrams-page">
      <PageHeader
        title="3D diagrams"
        line="Every 3D model tidewick has built for you, kept on this computer. Open one to turn it again; it costs nothing."
      />
      <form className="diagram-ask" onSubmit={build}>
        <Icon name="cube" size={18} className="diagram-ask-icon" />
        <input
          type="text"
          value={typed}
          placeholder="What should tidewick build in 3D? e.g. how a gearbox works"
          aria-label="What should tidewick build in 3D?"
          spellCheck={false}
          onChange={(e) => setTyped(e.target.value)}
        />
        <Button kind="primary" type="submit">
          Build in 3D
        </Button>
      </form>

      {error && <Banner>{error}</Banner>}
      {note && <Banner kind="info">{note}</Banner>}

      {list.deleted !== null && (
        <div className="diagram-undo" role="status">
          <span>{deletedLine(list.deleted)}</span>
          <Button kind="quiet" small onClick={() => invoke('diagrams_undo').catch(() => undefined)}>
            Undo
          </Button>
        </div>
      )}

      {loaded && list.items.length === 0 && (
        <EmptyState icon="cube">
          No 3D diagrams yet. Type what you would like to see above, and tidewick builds a model you can turn.
        </EmptyState>
      )}

      {list.items.length > 0 && (
        <ul className="diagram-grid">
          {list.items.map((tile) => (
            <Tile
              key={tile.id}
              tile={tile}
              version={pictureVersion}
              menuOpen={menu === tile.id}
              onMenu={setMenu}
              onAction={onAction}
            />
          ))}
        </ul>
      )}
    </div>
  );
}
