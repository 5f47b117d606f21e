import { invoke, listen } from '../../bridge';
import './pointer.css';

interface Spot {
  x: number;
  y: number;
  label?: string;
}

const pointer = document.getElementById('pointer')!;
const label = document.getElementById('label')!;

function place(spot: Spot | null): void {
  if (!spot || typeof spot.x !== 'number' || typeof spot.y !== 'number') {
    pointer.hidden = true;
    return;
  }
  pointer.style.transform = `translate(${spot.x}px, ${spot.y}px)`;
  label.textContent = (spot.label ?? '').trim();
  pointer.hidden = false;
}

// A spot sent before the page listens is lost, so listen first, then say ready.
listen<Spot | null>('pointer', ({ payload }) => place(payload))
  .then(() => invoke('pointer_page_ready'))
  .catch((failure: string) => console.error('pointer: not ready:', failure));
