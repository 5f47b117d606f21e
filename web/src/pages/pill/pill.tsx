import { StrictMode, useEffect, useState } from 'react';
import { createRoot } from 'react-dom/client';
import { invoke } from '../../bridge';
import { showJson } from '../shared/page';
import './pill.css';

function send(event: Record<string, unknown>): void {
  invoke('pill_event', { event }).catch((failure: string) =>
    console.error('pill: message not sent:', failure),
  );
}

// The notch zone is a bare area over the notch: a press asks the core to open the panel.
function Zone() {
  return <div className="zone" onPointerDown={() => send({ type: 'open' })} />;
}

function Panel() {
  const [setup, setSetup] = useState<{ ok: boolean; text: string } | null>(null);

  useEffect(() => {
    invoke('pill_setup').then(
      (value) => setSetup({ ok: true, text: showJson(value) }),
      (failure: string) => setSetup({ ok: false, text: failure }),
    );
  }, []);

  return (
    <div className="pill">
      <header className="brand">tidewick</header>
      {setup && <pre className={setup.ok ? 'setup' : 'setup error'}>{setup.text}</pre>}
    </div>
  );
}

createRoot(document.getElementById('root')!).render(
  <StrictMode>{location.hash === '#zone' ? <Zone /> : <Panel />}</StrictMode>,
);
