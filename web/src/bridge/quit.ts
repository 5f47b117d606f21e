// Work a page must finish before the app ends (edits not yet saved). When the process is asked to
// end (SIGTERM, SIGINT, the end of the desktop login) the shell calls `__tidewickFlushPending`
// in every page and waits for it, for a bounded time.
import type { BridgeGlobal } from './globals';

type Flush = () => Promise<unknown> | void;

const flushes = new Set<Flush>();

export function onAppQuit(flush: Flush): () => void {
  flushes.add(flush);
  return () => {
    flushes.delete(flush);
  };
}

// Settles once every registered flush has; one that fails does not hold up the others.
export async function flushPending(): Promise<void> {
  await Promise.allSettled([...flushes].map(async (flush) => flush()));
}

(globalThis as BridgeGlobal).__tidewickFlushPending = flushPending;
