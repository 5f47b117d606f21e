// Gets the editor's changes into the store without losing a keystroke: edits wait for a pause
// in typing, go out at once when the user leaves (blur, another note, page hidden, window
// closing), one save at a time, and a save that fails is kept and tried again.

export interface ContentPatch {
  html: string;
  text: string;
  attachments: string[];
}

// The content may be given as a function, read only when the save goes out: serialising a
// note with large pictures on every keystroke would make typing lag.
export interface NotePatch {
  title?: string;
  content?: ContentPatch | (() => ContentPatch);
}

export interface SettledPatch {
  title?: string;
  content?: ContentPatch;
}

export interface Timers {
  set(fn: () => void, ms: number): unknown;
  clear(handle: unknown): void;
}

export const browserTimers: Timers = {
  set: (fn, ms) => setTimeout(fn, ms),
  clear: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
};

export type SaveStatus =
  | { kind: 'idle' }
  | { kind: 'pending' }
  | { kind: 'saving' }
  // retryInMs null: the failure is final (the note is gone) and the edit was dropped.
  | { kind: 'failed'; message: string; retryInMs: number | null };

export interface SchedulerOptions<R> {
  send(id: string, patch: SettledPatch): Promise<R>;
  timers: Timers;
  onSaved?(id: string, result: R): void;
  onStatus?(status: SaveStatus): void;
  debounceMs?: number;
  retryMs?: readonly number[];
  // Failures that no retry can mend.
  isFinal?(message: string): boolean;
}

export const DEBOUNCE_MS = 500;
export const RETRY_MS = [1000, 3000, 10_000, 30_000] as const;

function settle(patch: NotePatch): SettledPatch {
  const settled: SettledPatch = {};
  if (patch.title !== undefined) settled.title = patch.title;
  if (patch.content !== undefined)
    settled.content = typeof patch.content === 'function' ? patch.content() : patch.content;
  return settled;
}

// Later fields win; a field the later patch lacks keeps the earlier value.
function merge(earlier: NotePatch, later: NotePatch): NotePatch {
  return {
    ...(earlier.title !== undefined || later.title !== undefined
      ? { title: later.title ?? earlier.title }
      : {}),
    ...(earlier.content !== undefined || later.content !== undefined
      ? { content: later.content ?? earlier.content }
      : {}),
  };
}

function describe(failure: unknown): string {
  if (typeof failure === 'string') return failure;
  if (failure instanceof Error) return failure.message;
  return 'The note could not be saved.';
}

export class SaveScheduler<R = unknown> {
  private pending = new Map<string, NotePatch>();
  private inFlight: string | null = null;
  private debounce: unknown = null;
  private retry: unknown = null;
  // Notes whose queued edit should go out now (their pause ended, or a flush asked); an edit
  // typed after its note's save went out waits for a pause of its own.
  private due = new Set<string>();
  private failures = 0;
  private waiters: Array<{ keys: Set<string>; resolve: (saved: boolean) => void }> = [];
  private status: SaveStatus = { kind: 'idle' };
  private disposed = false;
  private readonly debounceMs: number;
  private readonly retryMs: readonly number[];

  constructor(private readonly options: SchedulerOptions<R>) {
    this.debounceMs = options.debounceMs ?? DEBOUNCE_MS;
    this.retryMs = options.retryMs ?? RETRY_MS;
  }

  edit(id: string, patch: NotePatch): void {
    if (this.disposed) return;
    const key = id.toLowerCase();
    const earlier = this.pending.get(key);
    this.pending.set(key, earlier ? merge(earlier, patch) : patch);
    if (this.retry === null) {
      this.restartDebounce();
      if (!this.inFlight) this.setStatus({ kind: 'pending' });
    }
  }

  // Sends everything now (a retry wait included). Resolves true once all is saved, false when a
  // save fails meanwhile (the edit stays queued and is tried again).
  flush(): Promise<boolean> {
    if (this.disposed) return Promise.resolve(this.idle());
    this.settleAll();
    this.clearTimer('debounce');
    this.clearTimer('retry');
    if (this.idle()) return Promise.resolve(true);
    const keys = new Set(this.pending.keys());
    if (this.inFlight !== null) keys.add(this.inFlight);
    const result = new Promise<boolean>((resolve) => this.waiters.push({ keys, resolve }));
    this.markAllDue();
    this.pump();
    return result;
  }

  // Whether this note has an edit that is not in the store yet.
  isDirty(id: string): boolean {
    const key = id.toLowerCase();
    return this.pending.has(key) || this.inFlight === key;
  }

  idle(): boolean {
    return this.pending.size === 0 && this.inFlight === null;
  }

  // Forgets the queued edit of a note that no longer exists.
  drop(id: string): void {
    const key = id.toLowerCase();
    this.pending.delete(key);
    this.due.delete(key);
    if (this.idle()) {
      this.clearTimer('debounce');
      this.clearTimer('retry');
      this.setStatus({ kind: 'idle' });
    }
    this.resolveWaiters();
  }

  currentStatus(): SaveStatus {
    return this.status;
  }

  dispose(): void {
    this.disposed = true;
    this.clearTimer('debounce');
    this.clearTimer('retry');
  }

  private restartDebounce(): void {
    this.clearTimer('debounce');
    this.debounce = this.options.timers.set(() => {
      this.debounce = null;
      this.settleAll();
      this.markAllDue();
      this.pump();
    }, this.debounceMs);
  }

  private clearTimer(which: 'debounce' | 'retry'): void {
    const handle = this[which];
    if (handle !== null) this.options.timers.clear(handle);
    this[which] = null;
  }

  // Reads lazy content while the editor that made it still exists.
  private settleAll(): void {
    for (const [key, patch] of this.pending) this.pending.set(key, settle(patch));
  }

  private markAllDue(): void {
    for (const key of this.pending.keys()) this.due.add(key);
  }

  private pump(): void {
    if (this.inFlight !== null || this.disposed) return;
    const next = [...this.pending].find(([key]) => this.due.has(key));
    if (!next) return;
    const [key, patch] = next;
    this.pending.delete(key);
    this.due.delete(key);
    const settled = settle(patch);
    this.inFlight = key;
    this.setStatus({ kind: 'saving' });
    let sent: Promise<R>;
    try {
      sent = this.options.send(key, settled);
    } catch (failure) {
      sent = Promise.reject(failure);
    }
    sent.then(
      (result) => this.succeeded(key, result),
      (failure: unknown) => this.failed(key, settled, describe(failure)),
    );
  }

  private succeeded(key: string, result: R): void {
    this.inFlight = null;
    this.failures = 0;
    this.options.onSaved?.(key, result);
    if (this.pending.size === 0) this.setStatus({ kind: 'idle' });
    // More typing that came while this save was out waits for its own debounce.
    else if (![...this.pending.keys()].some((k) => this.due.has(k))) this.setStatus({ kind: 'pending' });
    this.resolveWaiters();
    this.pump();
  }

  private failed(key: string, patch: SettledPatch, message: string): void {
    this.inFlight = null;
    if (this.options.isFinal?.(message)) {
      this.pending.delete(key);
      this.due.delete(key);
      this.setStatus({ kind: 'failed', message, retryInMs: null });
      this.failWaiters();
      this.pump();
      return;
    }
    // Back in front, under whatever was typed since.
    const later = this.pending.get(key);
    const rest = [...this.pending].filter(([other]) => other !== key);
    this.pending = new Map([[key, later ? merge(patch, later) : patch], ...rest]);
    const wait = this.retryMs[Math.min(this.failures, this.retryMs.length - 1)] ?? 1000;
    this.failures++;
    this.due.clear();
    this.clearTimer('debounce');
    this.clearTimer('retry');
    this.retry = this.options.timers.set(() => {
      this.retry = null;
      this.settleAll();
      this.markAllDue();
      this.pump();
    }, wait);
    this.setStatus({ kind: 'failed', message, retryInMs: wait });
    this.failWaiters();
  }

  // A flush is answered once what it asked for is out of the queue: saved, or dropped.
  private resolveWaiters(): void {
    const settled = (key: string) =>
      this.inFlight !== key && !(this.pending.has(key) && this.due.has(key));
    const open = [];
    for (const waiter of this.waiters) {
      if ([...waiter.keys].every(settled)) waiter.resolve(true);
      else open.push(waiter);
    }
    this.waiters = open;
  }

  private failWaiters(): void {
    const waiters = this.waiters;
    this.waiters = [];
    for (const waiter of waiters) waiter.resolve(false);
  }

  private setStatus(status: SaveStatus): void {
    this.status = status;
    this.options.onStatus?.(status);
  }
}
