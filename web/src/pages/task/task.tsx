import { StrictMode, useEffect, useState } from 'react';
import { createRoot } from 'react-dom/client';
import { invoke, listen } from '../../bridge';
import './task.css';

interface TaskView {
  phase?: string;
  title?: string;
  context?: string;
  say?: string;
  result?: string;
}

function send(event: Record<string, unknown>): void {
  invoke('task_event', { event }).catch((failure: string) =>
    console.error('task: message not sent:', failure),
  );
}

function Task() {
  const [view, setView] = useState<TaskView | null>(null);

  useEffect(() => {
    const unlisten = listen<TaskView | null>('task-view', ({ payload }) => setView(payload));
    void unlisten.then(() => send({ type: 'ready' }));
    const onKey = (event: KeyboardEvent) => event.key === 'Escape' && send({ type: 'cancel' });
    addEventListener('keydown', onKey);
    return () => {
      removeEventListener('keydown', onKey);
      void unlisten.then((fn) => fn());
    };
  }, []);

  if (!view) return null;
  const text = view.phase === 'done' || view.phase === 'failed' ? view.result : view.say;
  return (
    <article className="task">
      <header>
        <h1>{view.title}</h1>
        <button className="close" title="Close (Esc)" onClick={() => send({ type: 'cancel' })}>
          ×
        </button>
      </header>
      {view.context && <p className="context">{view.context}</p>}
      {text && <p className="text">{text}</p>}
    </article>
  );
}

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <Task />
  </StrictMode>,
);
