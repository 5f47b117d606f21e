import { getCurrentWindow, invoke } from '../../bridge';
import { reportPageErrors } from '../shared/page';

const status = document.getElementById('status')!;

function post(msg: Record<string, unknown>): Promise<void> {
  return invoke<void>('card_event', { msg }).catch((failure: string) => {
    console.error('card: message not sent:', failure);
    throw failure;
  });
}

document.getElementById('drag-strip')!.addEventListener('mousedown', (event) => {
  if (event.button !== 0) return;
  event.preventDefault();
  getCurrentWindow()
    .startDragging()
    .catch((failure: string) => console.error('card: drag failed:', failure));
});

reportPageErrors((msg) => void post(msg).catch(() => {}));

post({ type: 'ready' }).then(
  () => (status.textContent = ''),
  (failure: string) => (status.textContent = failure),
);
