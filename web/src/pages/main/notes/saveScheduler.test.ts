import { describe, expect, it } from 'vitest';
import { SaveScheduler, type SaveStatus, type SettledPatch, type Timers } from './saveScheduler';

// A clock the test moves by hand.
class FakeTimers implements Timers {
  now = 0;
  private next = 1;
  private timers = new Map<number, { at: number; fn: () => void }>();
  set(fn: () => void, ms: number): unknown {
    const id = this.next++;
    this.timers.set(id, { at: this.now + ms, fn });
    return id;
  }
  clear(handle: unknown): void {
    this.timers.delete(handle as number);
  }
  advance(ms: number): void {
    const end = this.now + ms;
    for (;;) {
      const due = [...this.timers].filter(([, t]) => t.at <= end).sort((a, b) => a[1].at - b[1].at)[0];
      if (!due) break;
      this.timers.delete(due[0]);
      this.now = due[1].at;
      due[1].fn();
    }
    this.now = end;
  }
}

interface Call {
  id: string;
  patch: SettledPatch;
  resolve(): void;
  reject(message: string): void;
}

const ticks = () => new Promise((resolve) => setTimeout(resolve, 0));

function setup(options: { isFinal?: (m: string) => boolean } = {}) {
  const timers = new FakeTimers();
  const calls: Call[] = [];
  const saved: string[] = [];
  const statuses: SaveStatus[] = [];
  const scheduler = new SaveScheduler<string>({
    timers,
    debounceMs: 500,
    retryMs: [1000, 3000],
    isFinal: options.isFinal,
    send: (id, patch) =>
      new Promise<string>((resolve, reject) => {
        calls.push({ id, patch, resolve: () => resolve(id), reject });
      }),
    onSaved: (id) => saved.push(id),
    onStatus: (status) => statuses.push(status),
  });
  return { timers, calls, saved, statuses, scheduler };
}

const content = (text: string) => ({ html: `<p>${text}</p>`, text, attachments: [] });
const A = 'AAAAAAAA-0000-4000-8000-000000000001';
const B = 'bbbbbbbb-0000-4000-8000-000000000002';

describe('debounce', () => {
  it.each([
    { name: 'one edit goes out after the pause', edits: [0], wait: 500, sent: 1 },
    { name: 'nothing goes out before the pause', edits: [0], wait: 499, sent: 0 },
    { name: 'typing keeps pushing the save back', edits: [0, 300, 600], wait: 1099, sent: 0 },
    { name: 'a burst of typing is one save', edits: [0, 300, 600], wait: 1100, sent: 1 },
  ])('$name', ({ edits, wait, sent }) => {
    const { timers, calls, scheduler } = setup();
    let at = 0;
    edits.forEach((time, i) => {
      timers.advance(time - at);
      at = time;
      scheduler.edit(A, { content: content(`v${i}`) });
    });
    timers.advance(wait - (at - edits[0]));
    expect(calls).toHaveLength(sent);
    if (sent) expect(calls[0].patch.content?.text).toBe(`v${edits.length - 1}`);
  });

  it('sends the note id lower-cased, with title and content merged into one save', () => {
    const { timers, calls, scheduler } = setup();
    scheduler.edit(A, { title: 'Plan' });
    scheduler.edit(A, { content: content('one') });
    scheduler.edit(A, { title: 'Plans' });
    timers.advance(500);
    expect(calls.map((c) => [c.id, c.patch])).toEqual([
      [A.toLowerCase(), { title: 'Plans', content: content('one') }],
    ]);
  });

  it('reads lazy content once, when the save goes out', () => {
    const { timers, calls, scheduler } = setup();
    let reads = 0;
    for (let i = 0; i < 5; i++)
      scheduler.edit(A, {
        content: () => {
          reads++;
          return content('latest');
        },
      });
    expect(reads).toBe(0);
    timers.advance(500);
    expect(reads).toBe(1);
    expect(calls[0].patch.content?.text).toBe('latest');
  });
});

describe('flush', () => {
  it.each(['blur', 'page hidden', 'window closing'])('on %s sends at once and reports when saved', async () => {
    const { calls, scheduler } = setup();
    scheduler.edit(A, { title: 'x' });
    const done = scheduler.flush();
    expect(calls).toHaveLength(1);
    calls[0].resolve();
    await expect(done).resolves.toBe(true);
    expect(scheduler.idle()).toBe(true);
  });

  it('with nothing queued resolves true without a save', async () => {
    const { calls, scheduler } = setup();
    await expect(scheduler.flush()).resolves.toBe(true);
    expect(calls).toHaveLength(0);
  });

  it('switching notes sends the old note before the new one, one save at a time', async () => {
    const { timers, calls, saved, scheduler } = setup();
    scheduler.edit(A, { content: content('old note') });
    const leaving = scheduler.flush();
    scheduler.edit(B, { content: content('new note') });
    expect(calls.map((c) => c.id)).toEqual([A.toLowerCase()]);
    calls[0].resolve();
    await leaving;
    expect(saved).toEqual([A.toLowerCase()]);
    timers.advance(500);
    expect(calls.map((c) => c.id)).toEqual([A.toLowerCase(), B]);
  });

  it('waits for a save already out and for the edits made during it', async () => {
    const { timers, calls, scheduler } = setup();
    scheduler.edit(A, { content: content('1') });
    timers.advance(500);
    scheduler.edit(A, { content: content('12') });
    let settled = false;
    const done = scheduler.flush().then((ok) => (settled = ok));
    expect(calls).toHaveLength(1);
    calls[0].resolve();
    await ticks();
    expect(settled).toBe(false);
    expect(calls.map((c) => c.patch.content?.text)).toEqual(['1', '12']);
    calls[1].resolve();
    await done;
    expect(settled).toBe(true);
  });
});

describe('overlapping saves', () => {
  it('typing during a save is followed by another save with the newest text', async () => {
    const { timers, calls, scheduler, statuses } = setup();
    scheduler.edit(A, { content: content('a') });
    timers.advance(500);
    scheduler.edit(A, { content: content('ab') });
    timers.advance(500);
    // The second debounce fired while the first save is still out: no second save yet.
    expect(calls).toHaveLength(1);
    expect(scheduler.isDirty(A)).toBe(true);
    calls[0].resolve();
    await ticks();
    expect(calls.map((c) => c.patch.content?.text)).toEqual(['a', 'ab']);
    calls[1].resolve();
    await ticks();
    expect(scheduler.isDirty(A)).toBe(false);
    expect(statuses.at(-1)).toEqual({ kind: 'idle' });
  });

  it('typing during a save whose pause has not ended waits for its own debounce', async () => {
    const { timers, calls, scheduler } = setup();
    scheduler.edit(A, { content: content('a') });
    timers.advance(500);
    scheduler.edit(A, { content: content('ab') });
    calls[0].resolve();
    await ticks();
    expect(calls).toHaveLength(1);
    timers.advance(500);
    expect(calls.map((c) => c.patch.content?.text)).toEqual(['a', 'ab']);
  });
});

describe('failures', () => {
  it('a failed save is kept, shown and retried with growing waits', async () => {
    const { timers, calls, scheduler, statuses } = setup();
    scheduler.edit(A, { content: content('keep me') });
    timers.advance(500);
    calls[0].reject('The note could not be saved (disk full).');
    await ticks();
    expect(statuses.at(-1)).toEqual({
      kind: 'failed',
      message: 'The note could not be saved (disk full).',
      retryInMs: 1000,
    });
    expect(scheduler.isDirty(A)).toBe(true);
    timers.advance(999);
    expect(calls).toHaveLength(1);
    timers.advance(1);
    expect(calls[1].patch.content?.text).toBe('keep me');
    calls[1].reject('still full');
    await ticks();
    expect(statuses.at(-1)).toMatchObject({ kind: 'failed', retryInMs: 3000 });
    timers.advance(3000);
    calls[2].resolve();
    await ticks();
    expect(statuses.at(-1)).toEqual({ kind: 'idle' });
  });

  it('typing after a failure is merged over the failed edit, not lost under it', async () => {
    const { timers, calls, scheduler } = setup();
    scheduler.edit(A, { title: 'T', content: content('old') });
    timers.advance(500);
    scheduler.edit(A, { content: content('newer') });
    calls[0].reject('offline');
    await ticks();
    timers.advance(1000);
    expect(calls[1].patch).toEqual({ title: 'T', content: content('newer') });
  });

  it('typing while a retry waits does not send before the retry', async () => {
    const { timers, calls, scheduler } = setup();
    scheduler.edit(A, { content: content('x') });
    timers.advance(500);
    calls[0].reject('offline');
    await ticks();
    scheduler.edit(A, { content: content('xy') });
    timers.advance(600);
    expect(calls).toHaveLength(1);
    timers.advance(400);
    expect(calls[1].patch.content?.text).toBe('xy');
  });

  it('flush during a retry wait tries at once and reports the failure as false', async () => {
    const { timers, calls, scheduler } = setup();
    scheduler.edit(A, { content: content('x') });
    timers.advance(500);
    calls[0].reject('offline');
    await ticks();
    const done = scheduler.flush();
    expect(calls).toHaveLength(2);
    calls[1].reject('offline');
    await expect(done).resolves.toBe(false);
    expect(scheduler.isDirty(A)).toBe(true);
  });

  it('a final failure drops the edit of a note that is gone and goes on with the others', async () => {
    const { calls, scheduler, statuses } = setup({ isFinal: (m) => m === 'That note is not here any more.' });
    scheduler.edit(A, { content: content('gone') });
    scheduler.edit(B, { content: content('alive') });
    const done = scheduler.flush();
    calls[0].reject('That note is not here any more.');
    await ticks();
    expect(statuses).toContainEqual({
      kind: 'failed',
      message: 'That note is not here any more.',
      retryInMs: null,
    });
    expect(scheduler.isDirty(A)).toBe(false);
    expect(calls.map((c) => c.id)).toEqual([A.toLowerCase(), B]);
    calls[1].resolve();
    await expect(done).resolves.toBe(false);
    expect(scheduler.idle()).toBe(true);
  });

  it('a send that throws at once counts as a failure', async () => {
    const timers = new FakeTimers();
    const statuses: SaveStatus[] = [];
    const scheduler = new SaveScheduler({
      timers,
      send: () => {
        throw new Error('bridge gone');
      },
      onStatus: (s) => statuses.push(s),
    });
    scheduler.edit(A, { title: 'x' });
    await expect(scheduler.flush()).resolves.toBe(false);
    expect(statuses.at(-1)).toMatchObject({ kind: 'failed', message: 'bridge gone' });
  });
});

describe('drop and dispose', () => {
  it('drop forgets a queued edit', () => {
    const { timers, calls, scheduler } = setup();
    scheduler.edit(A, { title: 'x' });
    scheduler.drop(A.toLowerCase());
    timers.advance(1000);
    expect(calls).toHaveLength(0);
    expect(scheduler.idle()).toBe(true);
  });

  it('dispose stops the timers', () => {
    const { timers, calls, scheduler } = setup();
    scheduler.edit(A, { title: 'x' });
    scheduler.dispose();
    timers.advance(1000);
    expect(calls).toHaveLength(0);
  });
});
