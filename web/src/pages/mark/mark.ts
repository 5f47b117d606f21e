import { invoke, listen } from '../../bridge';
import './mark.css';

interface MarkBegin {
  run?: number;
}

const status = document.getElementById('status')!;
let run = 0;

void listen<MarkBegin | null>('mark-begin', ({ payload }) => {
  run = typeof payload?.run === 'number' ? payload.run : 0;
  status.textContent = '';
});

addEventListener('keydown', (event) => {
  if (event.key !== 'Escape') return;
  // Hiding is the core's job; a failure leaves nothing for the page to do.
  invoke('mark_hide', { run }).catch(() => {});
});

invoke('mark_page_ready').catch((failure: string) => (status.textContent = failure));
