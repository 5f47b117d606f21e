import { StrictMode, useCallback, useEffect, useState } from 'react';
import { createRoot } from 'react-dom/client';
import { invoke, listen } from '../../bridge';
import { showJson } from '../shared/page';
import './main.css';

type Report = { state: 'loading' } | { state: 'ok'; text: string } | { state: 'error'; text: string };

function Main() {
  const [report, setReport] = useState<Report>({ state: 'loading' });

  const read = useCallback(() => {
    invoke('platform_info').then(
      (info) => setReport({ state: 'ok', text: showJson(info) }),
      (failure: string) => setReport({ state: 'error', text: failure }),
    );
  }, []);

  useEffect(() => {
    read();
    const unlistens = ['info-changed', 'permissions-changed'].map((event) => listen(event, read));
    return () => unlistens.forEach((unlisten) => void unlisten.then((fn) => fn()));
  }, [read]);

  return (
    <div className="shell">
      <nav className="sidebar">
        <img className="wordmark" src="/brand/wordmark.svg" alt="tidewick" />
      </nav>
      <main className="content">
        <h1>This computer</h1>
        {report.state === 'loading' && <p className="muted">Reading…</p>}
        {report.state === 'ok' && <pre className="report">{report.text}</pre>}
        {report.state === 'error' && <p className="error">{report.text}</p>}
      </main>
    </div>
  );
}

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <Main />
  </StrictMode>,
);
