import { invoke } from '../../bridge';
import { reportPageErrors } from '../shared/page';
import './overlay.css';

function send(msg: Record<string, unknown>): void {
  invoke('overlay_event', { msg }).catch((failure: string) =>
    console.error('overlay: message not sent:', failure),
  );
}

reportPageErrors(send);
send({ type: 'ready' });
