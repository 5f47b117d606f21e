import { invoke } from '../../bridge';

const status = document.getElementById('status')!;

invoke('tour_event', { msg: { type: 'ready' } }).then(
  () => (status.textContent = ''),
  (failure: string) => (status.textContent = failure),
);
