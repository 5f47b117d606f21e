import { invoke } from '../../bridge';
import './permhelper.css';

const status = document.getElementById('status')!;

invoke('perm_helper_event', { msg: { type: 'ready' } }).then(
  () => (status.textContent = ''),
  (failure: string) => (status.textContent = failure),
);
