import { StrictMode, useEffect, useState } from 'react';
import { createRoot } from 'react-dom/client';
import { invoke, listen } from '../../bridge';
import { reportPageErrors } from '../shared/page';
import './panel.css';

interface PanelView {
  question?: string;
  status?: string;
  failure?: string;
  title?: string;
  steps?: { title?: string }[];
  index?: number;
}

function send(msg: Record<string, unknown>): void {
  invoke('panel_event', { msg }).catch((failure: string) =>
    console.error('panel: message not sent:', failure),
  );
}

function Panel() {
  const [view, setView] = useState<PanelView | null>(null);

  useEffect(() => {
    const unlisten = listen<PanelView | null>('panel', ({ payload }) => setView(payload));
    void unlisten.then(() => send({ type: 'ready' }));
    const onKey = (event: KeyboardEvent) => event.key === 'Escape' && send({ type: 'close' });
    addEventListener('keydown', onKey);
    return () => {
      removeEventListener('keydown', onKey);
      void unlisten.then((fn) => fn());
    };
  }, []);

  if (!view) return <div className="panel" />;
  const steps = view.steps ?? [];
  return (
    <div className="panel">
      {view.question && <p className="question">{view.question}</p>}
      {view.status === 'failed' ? (
        <p className="failure">⚠ {view.failure}</p>
      ) : (
        <>
          {view.title && <p className="title">{view.title}</p>}
          <ol className="steps">
            {steps.map((step, i) => (
              <li key={i} className={i === view.index ? 'current' : undefined}>
                {step.title || `Step ${i + 1}`}
              </li>
            ))}
          </ol>
        </>
      )}
    </div>
  );
}

reportPageErrors(send);
createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <Panel />
  </StrictMode>,
);
