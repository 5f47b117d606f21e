import { afterEach, describe, expect, it, vi } from 'vitest';
import { answerExportCall, exportFunctions, settle, type ExportEngine, type ExportFunction } from './calls';

describe('answerExportCall', () => {
  const functions: Record<string, ExportFunction> = {
    load: (args) => ({ steps: args.length }),
    step: () => undefined,
    seek: async () => {
      throw 'seek past the end';
    },
    frame: () => {
      throw new Error('no frame');
    },
  };

  it.each([
    ['a value', { id: 4, fn: 'load', args: ['script', 1] }, { id: 4, ok: true, value: { steps: 2 } }],
    ['no arguments as an empty list', { id: 5, fn: 'load' }, { id: 5, ok: true, value: { steps: 0 } }],
    [
      'arguments that are no list as an empty list',
      { id: 6, fn: 'load', args: 'x' },
      { id: 6, ok: true, value: { steps: 0 } },
    ],
    ['no value as null', { id: 7, fn: 'step', args: [0, 1] }, { id: 7, ok: true, value: null }],
    ['a rejected text', { id: 8, fn: 'seek', args: [3] }, { id: 8, ok: false, value: 'seek past the end' }],
    ['a thrown error by its message', { id: 9, fn: 'frame' }, { id: 9, ok: false, value: 'Error: no frame' }],
    ['an unknown name', { id: 10, fn: 'print' }, { id: 10, ok: false, value: 'no export call print' }],
    [
      'an inherited name',
      { id: 11, fn: 'toString' },
      { id: 11, ok: false, value: 'no export call toString' },
    ],
  ])('answers %s', async (_name, call, reply) => {
    expect(await answerExportCall(functions, call as never)).toEqual(reply);
  });
});

describe('settle', () => {
  afterEach(() => {
    vi.useRealTimers();
    vi.unstubAllGlobals();
  });

  it('ends after 100 ms when no display frame comes (a hidden window)', async () => {
    vi.useFakeTimers();
    vi.stubGlobal('requestAnimationFrame', () => 0);
    let done = false;
    void settle().then(() => (done = true));
    await vi.advanceTimersByTimeAsync(99);
    expect(done).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(done).toBe(true);
  });

  it('ends after two display frames, before the 100 ms', async () => {
    vi.useFakeTimers();
    const frames: FrameRequestCallback[] = [];
    vi.stubGlobal('requestAnimationFrame', (cb: FrameRequestCallback) => frames.push(cb));
    let done = false;
    void settle().then(() => (done = true));
    frames.shift()!(0);
    await Promise.resolve();
    expect(done).toBe(false);
    frames.shift()!(16);
    await Promise.resolve();
    expect(done).toBe(true);
  });
});

describe('exportFunctions', () => {
  // Each call is answered only after the page settled following what it drew: the video's frame
  // is taken on the answer, so an earlier answer films a state not yet painted.
  it.each([
    ['load', ['{}', 'q'], 'info'],
    ['step', [1, true], 'step 1'],
    ['seek', [0.5], 'seek 0.5'],
    ['frame', [], true],
  ])('%s answers after the page settled', async (fn, args, value) => {
    const order: string[] = [];
    const engine: ExportEngine = {
      exportMode: () => order.push('mode'),
      load: () => order.push('load'),
      exportInfo: () => 'info',
      exportStep: (index) => (order.push('step'), `step ${index}`),
      exportSeek: (t) => (order.push('seek'), `seek ${t}`),
    };
    let release: () => void = () => {};
    const settled = () =>
      new Promise<void>((resolve) => {
        order.push('settling');
        release = () => {
          order.push('settled');
          resolve();
        };
      });
    const answer = Promise.resolve(exportFunctions(() => engine, async () => undefined, settled)[fn](args)).then(
      (result) => {
        order.push('answered');
        return result;
      },
    );
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(order).not.toContain('answered');
    release();
    expect(await answer).toEqual(value);
    expect(order.slice(-3)).toEqual(['settling', 'settled', 'answered']);
  });
});
