// The one save queue of the page. It outlives the Notes page's component, so a save that is
// retrying when the user switches to another page still lands, and never races a newer one.
import { invoke, onAppQuit } from '../../../bridge';
import { browserTimers, SaveScheduler, type SaveStatus, type SettledPatch } from './saveScheduler';
import type { Note } from './types';

type Listener = {
  saved?(note: Note): void;
  status?(status: SaveStatus): void;
};

const listeners = new Set<Listener>();

const FINAL = [
  'That note is not here any more.',
  'That is not a note.',
  'This note is too big to save (pictures over 40 MB).',
];

function send(id: string, patch: SettledPatch): Promise<Note> {
  return invoke<Note>('note_save', {
    id,
    ...(patch.title !== undefined ? { title: patch.title } : {}),
    ...(patch.content ?? {}),
  });
}

export const saveQueue = new SaveScheduler<Note>({
  send,
  timers: browserTimers,
  isFinal: (message) => FINAL.includes(message),
  onSaved: (_, note) => listeners.forEach((l) => l.saved?.(note)),
  onStatus: (status) => listeners.forEach((l) => l.status?.(status)),
});

export function subscribeSaves(listener: Listener): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

// Whatever the editor holds goes out before the window hides, the page goes away or the app ends.
onAppQuit(() => saveQueue.flush());
if (typeof document !== 'undefined') {
  for (const event of ['pagehide', 'beforeunload', 'blur'] as const)
    addEventListener(event, () => void saveQueue.flush());
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'hidden') void saveQueue.flush();
  });
}
