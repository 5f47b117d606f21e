// The 3D models page: the library of ready-made models by group, searched by name, detail or
// part, each opened on the panel and the stage with a click.
import { useEffect, useMemo, useRef, useState } from 'react';
import { invoke, listen } from '../../../bridge';
import type { PageProps } from '../context';
import { Icon, type IconName } from '../ui/icons';
import { pictureCache } from '../ui/pictures';
import { Banner, EmptyState, PageHeader, SearchField } from '../ui/ui';
import { cardLine, countLine, emptyText, groupsWithModels, pictureOrder, readModels, shownGroups, type GroupKey, type LibraryModel } from './models';
import './models.css';

const GROUP_ICONS: Record<GroupKey, IconName> = {
  body: 'body',
  life: 'life',
  space: 'space',
  science: 'science',
  machines: 'machines',
  vehicles: 'vehicles',
  home: 'home',
  tech: 'tech',
  places: 'places',
  parts: 'parts',
  more: 'cube',
};

// A model's picture is made by the app's 3D stage and read once until "library-picture" says it
// is there; until then the card shows its group's icon.
const pictures = pictureCache('library_picture');

interface CardProps {
  model: LibraryModel;
  icon: IconName;
  busy: boolean;
  version: number;
  onOpen(model: LibraryModel): void;
}

function ModelCard({ model, icon, busy, version, onOpen }: CardProps) {
  const picture = pictures.usePicture(model.id, true, version);
  return (
    <li className="model-card" data-id={model.id}>
      <button type="button" title={`Open the ${model.name} in 3D`} disabled={busy} onClick={() => onOpen(model)}>
        <span className={picture ? 'model-picture' : 'model-picture is-empty'}>
          {picture ? <img src={picture} alt="" draggable={false} /> : <Icon name={icon} size={30} />}
        </span>
        <span className="model-text">
          <span className="model-name">{model.name}</span>
          <span className="model-line">{cardLine(model)}</span>
          {model.detail && <span className="model-parts">{model.parts.length} parts</span>}
        </span>
      </button>
    </li>
  );
}

export function ModelsPage(_: PageProps) {
  const [models, setModels] = useState<LibraryModel[] | null>(null);
  const [search, setSearch] = useState('');
  const [only, setOnly] = useState<GroupKey | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [versions, setVersions] = useState<Record<string, number>>({});
  const mounted = useRef(true);

  useEffect(() => {
    pictures.forgetMissing();
    const off = listen('library-picture', ({ payload }) => {
      if (typeof payload !== 'string') return;
      pictures.forget(payload);
      setVersions((v) => ({ ...v, [payload]: (v[payload] ?? 0) + 1 }));
    });
    return () => void off.then((fn) => fn());
  }, []);

  const list = useMemo(() => models ?? [], [models]);
  const groups = useMemo(() => shownGroups(list, search, only), [list, search, only]);
  const buttons = useMemo(() => groupsWithModels(list), [list]);

  // The app makes the missing pictures while this page is shown, the cards in view first; it
  // pauses while a model is open and goes on when the window is back.
  useEffect(() => {
    if (!list.length) return;
    const ids = pictureOrder(list, groups);
    const make = () => void invoke('library_pictures_make', { ids }).catch(() => {});
    make();
    window.addEventListener('focus', make);
    return () => {
      window.removeEventListener('focus', make);
      void invoke('library_pictures_make', { ids: [] }).catch(() => {});
    };
  }, [list, groups]);

  useEffect(() => {
    mounted.current = true;
    invoke('library_list').then(
      (list) => mounted.current && setModels(readModels(list)),
      () => mounted.current && setModels([]),
    );
    return () => {
      mounted.current = false;
    };
  }, []);

  const open = (model: LibraryModel) => {
    setError(null);
    setBusy(true);
    invoke('library_open', { id: model.id }).then(
      () => mounted.current && setBusy(false),
      (e: unknown) => {
        if (!mounted.current) return;
        setBusy(false);
        setError(e instanceof Error ? e.message : String(e));
      },
    );
  };

  return (
    <div className="page models-page">
      <PageHeader title="3D models" line="Ready-made models to turn around and explore part by part. Free, as often as you like.">
        {models && <span className="models-count">{countLine(groups)}</span>}
      </PageHeader>
      <SearchField value={search} onChange={setSearch} placeholder="Search models and parts" clearTitle="Clear the search" />
      {buttons.length > 0 && (
        <div className="model-groups" role="group" aria-label="Groups">
          <button type="button" className={only === null ? 'is-on' : undefined} aria-pressed={only === null} onClick={() => setOnly(null)}>
            All
          </button>
          {buttons.map((group) => (
            <button
              type="button"
              key={group.key}
              className={only === group.key ? 'is-on' : undefined}
              aria-pressed={only === group.key}
              onClick={() => setOnly(only === group.key ? null : group.key)}
            >
              {group.title}
            </button>
          ))}
        </div>
      )}
      {error && <Banner>{error}</Banner>}
      {models &&
        (groups.length === 0 ? (
          <EmptyState icon="models">{emptyText(search.trim() !== '')}</EmptyState>
        ) : (
          groups.map(({ group, models: shown }) => (
            <section className="model-group" key={group.key} data-group={group.key}>
              <h2>{group.title}</h2>
              <ul className="model-grid">
                {shown.map((model) => (
                  <ModelCard
                    key={model.id}
                    model={model}
                    icon={GROUP_ICONS[group.key]}
                    busy={busy}
                    version={versions[model.id] ?? 0}
                    onOpen={open}
                  />
                ))}
              </ul>
            </section>
          ))
        ))}
    </div>
  );
}
