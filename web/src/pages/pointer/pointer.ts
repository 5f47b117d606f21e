import { invoke, listen } from '../../bridge';
import { readSpot, type Point } from './motion';
import './pointer.css';

const pointer = document.getElementById('pointer')!;
const ring = document.getElementById('ring')!;
const label = document.getElementById('label')!;
let last: Point | null = null;

const at = (p: Point, extra = '') => `translate(${p.x}px, ${p.y}px)${extra}`;

function pulse(p: Point, delayMs: number): void {
  ring.getAnimations().forEach((a) => a.cancel());
  ring.style.transform = at(p);
  ring.animate(
    [
      { transform: at(p, ' scale(0.2)'), opacity: 0 },
      { transform: at(p, ' scale(0.45)'), opacity: 0.9, offset: 0.2 },
      { transform: at(p, ' scale(1)'), opacity: 0 },
    ],
    { duration: 800, delay: delayMs, easing: 'ease-out', fill: 'backwards' },
  );
}

function show(payload: unknown): void {
  const spot = readSpot(payload);
  if (!spot) {
    document.body.classList.remove('on');
    last = null;
    return;
  }
  label.textContent = spot.label;
  pointer.classList.toggle('left', spot.left);
  pointer.classList.toggle('above', spot.above);
  pointer.getAnimations().forEach((a) => a.cancel());
  pointer.style.transform = at(spot);
  document.body.classList.add('on');
  if (!last || spot.glide === null) {
    pointer.animate([{ transform: at(spot, ' scale(1.5)') }, { transform: at(spot, ' scale(1)') }], {
      duration: 350,
      easing: 'cubic-bezier(0.2, 0.9, 0.3, 1.2)',
    });
    pulse(spot, 250);
  } else {
    // The window is on its way to the spot: the ring pulses when it arrives.
    pulse(spot, spot.glide * 1000);
  }
  last = { x: spot.x, y: spot.y };
}

// A spot sent before the page listens is lost, so listen first, then say ready.
listen<unknown>('pointer', ({ payload }) => show(payload))
  .then(() => invoke('pointer_page_ready'))
  .catch((failure: string) => console.error('pointer: not ready:', failure));
