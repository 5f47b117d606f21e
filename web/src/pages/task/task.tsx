import { StrictMode, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { createRoot } from 'react-dom/client';
import { invoke, listen } from '../../bridge';
import { installTooltips } from '../shared/tooltips';
import {
  afterCommand,
  draftBoxHeight,
  FIRST_DRAFT,
  iconOf,
  keyMessage,
  keySign,
  takeView,
  type DraftState,
  type IconName,
  type TaskMessage,
  type TaskView,
} from './view';
import './task.css';

function send(event: TaskMessage): void {
  invoke('task_event', { event }).catch(() => undefined);
}

const ICON_PATHS: Record<IconName, string> = {
  sparkles: 'M12 3l1.8 5.2L19 10l-5.2 1.8L12 17l-1.8-5.2L5 10l5.2-1.8zM19 15l.8 2.2L22 18l-2.2.8L19 21l-.8-2.2L16 18l2.2-.8z',
  globe: 'M12 3a9 9 0 100 18 9 9 0 000-18zM3 12h18M12 3c2.5 2.5 3.5 5.5 3.5 9s-1 6.5-3.5 9c-2.5-2.5-3.5-5.5-3.5-9s1-6.5 3.5-9z',
  app: 'M4 4h7v7H4zM13 4h7v7h-7zM4 13h7v7H4zM13 13h7v7h-7z',
  clipboard: 'M9 4h6v3H9zM7 5H5v16h14V5h-2M8 12h8M8 16h5',
  text: 'M5 6h14M5 10h14M5 14h10M5 18h7',
  mail: 'M3 6h18v12H3zM3 6l9 7 9-7',
  page: 'M6 3h8l4 4v14H6zM14 3v4h4M9 12h6M9 16h6',
  note: 'M5 4h14v11l-5 5H5zM14 20v-5h5M8 9h8M8 13h5',
  bell: 'M6 16V11a6 6 0 0112 0v5l2 2H4zM10 20a2 2 0 004 0',
  calendar: 'M4 6h16v14H4zM4 10h16M8 3v5M16 3v5',
  hand: 'M8 13V6a1.5 1.5 0 013 0v5M11 11V4.5a1.5 1.5 0 013 0V11M14 11V6a1.5 1.5 0 013 0v8c0 4-2.5 7-6 7-2.5 0-4-1.2-5.5-3.5L4 14.5a1.5 1.5 0 012.5-1.6L8 15',
};

function Icon({ name }: { name: IconName }) {
  return (
    <svg className="icon" viewBox="0 0 24 24" aria-hidden="true">
      <path d={ICON_PATHS[name]} />
    </svg>
  );
}

function Spinner({ text }: { text: string }) {
  return (
    <p className="busy">
      <span className="spinner" aria-hidden="true" />
      {text}
    </p>
  );
}

function Task() {
  const [view, setView] = useState<TaskView | null>(null);
  const [draft, setDraft] = useState<DraftState>(FIRST_DRAFT);
  const card = useRef<HTMLElement>(null);
  const editor = useRef<HTMLTextAreaElement>(null);
  const viewRef = useRef<TaskView | null>(null);
  const draftRef = useRef(draft);
  viewRef.current = view;
  draftRef.current = draft;

  useEffect(() => {
    const unlisten = listen<TaskView>('task-view', ({ payload }) => {
      setDraft((state) => takeView(state, payload));
      setView(payload);
    });
    void unlisten.then(() => send({ type: 'ready' }));
    const onKey = (event: KeyboardEvent) => {
      const message = keyMessage(
        event,
        viewRef.current?.phase,
        draftRef.current.draft,
        document.activeElement === editor.current,
      );
      if (!message) return;
      event.preventDefault();
      send(message);
    };
    addEventListener('keydown', onKey);
    return () => {
      removeEventListener('keydown', onKey);
      void unlisten.then((stop) => stop());
    };
  }, []);

  // The window follows the card: at each new phase or run, and whenever the card's size changes.
  useLayoutEffect(() => {
    const element = card.current;
    if (!element) return;
    const report = () =>
      send({ type: 'size', h: Math.ceil(element.getBoundingClientRect().height) + 44 });
    report();
    const observer = new ResizeObserver(report);
    observer.observe(element);
    return () => observer.disconnect();
  }, [view?.phase, view?.run]);

  if (!view) return null;
  const editable = view.phase === 'ready' || view.phase === 'info';
  const hasDraft = view.draftLabel !== '';
  const cancel = () => send({ type: 'cancel' });
  // Copy, open and save answer with the core's text when they fail; the mark waits for success.
  const command = (event: TaskMessage, mark: 'copied' | 'saved' | null) => {
    const run = draftRef.current.run;
    setDraft((state) => ({ ...state, failure: null }));
    invoke('task_event', { event }).then(
      () => setDraft((state) => afterCommand(state, run, mark, null)),
      (failure: unknown) => setDraft((state) => afterCommand(state, run, mark, String(failure))),
    );
  };
  const failure = draft.failure && (
    <p className="failure" role="alert">
      {draft.failure}
    </p>
  );

  const draftBox = hasDraft && (
    <label className="draft">
      <span className="draft-label">{view.draftLabel}</span>
      <textarea
        ref={editor}
        value={draft.draft}
        readOnly={!editable}
        style={{ height: draftBoxHeight(draft.draft) }}
        onChange={(event) => setDraft({ ...draft, draft: event.target.value, copied: false })}
      />
    </label>
  );
  const list = (view.lines.length > 0 || view.notes.length > 0) && (
    <ul className="lines">
      {view.lines.map((line, i) => (
        <li key={`l${i}`}>
          <span className="arrow">→</span>
          {line}
        </li>
      ))}
      {view.notes.map((note, i) => (
        <li key={`n${i}`} className="note">
          <span className="arrow">✋</span>
          {note}
        </li>
      ))}
    </ul>
  );
  const copyButton = hasDraft && (
    <button
      onClick={() => command({ type: 'copy', text: draft.draft }, 'copied')}
    >
      {draft.copied ? 'Copied ✓' : 'Copy'}
    </button>
  );

  let body;
  switch (view.phase) {
    case 'thinking':
      body = (
        <>
          <Spinner text="Reading the screen and making a plan…" />
          <p className="typed">“{view.typed}”</p>
          <div className="buttons">
            <button onClick={cancel}>Cancel</button>
          </div>
        </>
      );
      break;
    case 'ready':
      body = (
        <>
          {view.say && <p className="say">{view.say}</p>}
          {draftBox}
          {list}
          <p className="hint">Nothing happens until you say yes.</p>
          {failure}
          <div className="buttons">
            <button onClick={cancel}>Cancel</button>
            {copyButton}
            <button
              className="primary"
              onClick={() => send({ type: 'confirm', draft: draft.draft })}
            >
              Yes, do it <kbd>{keySign(view.key)}</kbd>
            </button>
          </div>
        </>
      );
      break;
    case 'running':
      body = <Spinner text="Working…" />;
      break;
    case 'done':
      body = (
        <>
          <p className="result">
            <span className="tick">✓</span>
            {view.result}
          </p>
          {failure}
          <div className="buttons">
            {view.link && (
              <button onClick={() => command({ type: 'open', link: view.link ?? '' }, null)}>Open</button>
            )}
            <button className="primary" autoFocus onClick={cancel}>
              Done
            </button>
          </div>
        </>
      );
      break;
    case 'info':
      body = (
        <>
          {view.say && <p className="say">{view.say}</p>}
          {draftBox}
          {list}
          {failure}
          <div className="buttons">
            {hasDraft && (
              <button
                disabled={draft.saved}
                onClick={() => command({ type: 'saveNote', text: draft.draft }, 'saved')}
              >
                {draft.saved ? 'Saved ✓' : 'Save to Notes'}
              </button>
            )}
            {copyButton}
            <button className="primary" onClick={cancel}>
              Done
            </button>
          </div>
        </>
      );
      break;
    default:
      body = (
        <>
          <p className="result failed">
            <span className="warn">⚠</span>
            {view.result}
          </p>
          <div className="buttons">
            {view.canRetry && <button onClick={() => send({ type: 'retry' })}>Try again</button>}
            <button className="primary" onClick={cancel}>
              Close
            </button>
          </div>
        </>
      );
  }

  return (
    <article className="task" ref={card}>
      <header>
        <span className="badge">
          <Icon name={iconOf(view.icon)} />
        </span>
        <div className="heading">
          <h1>{view.title}</h1>
          {view.context && <p className="context">{view.context}</p>}
        </div>
        <button className="close" title="Close (Esc)" onClick={cancel}>
          ×
        </button>
      </header>
      {body}
    </article>
  );
}

installTooltips();
createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <Task />
  </StrictMode>,
);
