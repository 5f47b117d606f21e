import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { BridgeGlobal } from './globals';
import {
  BRIDGE_UNAVAILABLE,
  emit,
  emitTo,
  getCurrentWindow,
  invoke,
  listen,
  onAppQuit,
  once,
  popupMenu,
} from './index';

const g = globalThis as BridgeGlobal;

function installShell(reply: (message: unknown) => Promise<unknown> | undefined, label = 'main') {
  const postMessage = vi.fn(reply);
  g.webkit = { messageHandlers: { tidewick: { postMessage } } };
  g.__TIDEWICK__ = Object.freeze({ key: 'run-key-1', label });
  return postMessage;
}

afterEach(() => {
  delete g.webkit;
  delete g.__TIDEWICK__;
  vi.restoreAllMocks();
});

async function outcome(call: Promise<unknown>): Promise<{ value?: unknown; failure?: unknown }> {
  try {
    return { value: await call };
  } catch (failure) {
    return { failure };
  }
}

describe('invoke unpacks the shell reply', () => {
  it.each([
    ['a value', { ok: true, value: { os: 'Linux' } }, { value: { os: 'Linux' } }],
    ['a falsy value', { ok: true, value: 0 }, { value: 0 }],
    ['false', { ok: true, value: false }, { value: false }],
    ['no value as null', { ok: true }, { value: null }],
    ['an error text', { ok: false, error: 'not signed in' }, { failure: 'not signed in' }],
    ['an empty error text', { ok: false, error: '' }, { failure: '' }],
    ['an error object as JSON text', { ok: false, error: { code: 3 } }, { failure: '{"code":3}' }],
    ['an error number as text', { ok: false, error: 42 }, { failure: '42' }],
    ['a missing error', { ok: false }, { failure: 'command failed' }],
    ['a reply that is no object', 'ok', { failure: 'tidewick bridge: malformed reply' }],
    ['a null reply', null, { failure: 'tidewick bridge: malformed reply' }],
    ['a reply without ok', { value: 1 }, { failure: 'tidewick bridge: malformed reply' }],
    ['a reply with a text ok', { ok: 'true', value: 1 }, { failure: 'tidewick bridge: malformed reply' }],
    // The shell sends its envelope as JSON text.
    ['a value as text', '{"ok":true,"value":{"notes":[{"id":"a"}]}}', { value: { notes: [{ id: 'a' }] } }],
    ['an error as text', '{"ok":false,"error":"not signed in"}', { failure: 'not signed in' }],
    ['text that is no JSON', '{"ok":tru', { failure: 'tidewick bridge: malformed reply' }],
    ['text of a bare value', '42', { failure: 'tidewick bridge: malformed reply' }],
  ])('%s', async (_name, reply, expected) => {
    installShell(() => Promise.resolve(reply));
    expect(await outcome(invoke('platform_info'))).toEqual(expected);
  });

  it.each([
    ['rejects its promise with an Error', () => Promise.reject(new Error('handler gone')), 'handler gone'],
    ['rejects its promise with a text', () => Promise.reject('refused'), 'refused'],
    [
      'throws while sending',
      () => {
        throw new DOMException('could not be cloned', 'DataCloneError');
      },
      'could not be cloned',
    ],
    ['answers nothing (no reply support)', () => undefined, 'tidewick bridge: malformed reply'],
  ])('rejects with a plain string when the shell %s', async (_name, reply, text) => {
    installShell(reply);
    const { failure } = await outcome(invoke('sync_now'));
    expect(failure).toBe(text);
    expect(typeof failure).toBe('string');
  });

  it('sends the command, its arguments and the run key, with {} as the default arguments', async () => {
    const post = installShell(() => Promise.resolve({ ok: true, value: null }));
    await invoke('note_delete', { id: 'a1' });
    await invoke('sync_now');
    expect(post.mock.calls).toEqual([
      [{ cmd: 'note_delete', args: { id: 'a1' }, key: 'run-key-1' }],
      [{ cmd: 'sync_now', args: {}, key: 'run-key-1' }],
    ]);
  });
});

describe('without the shell', () => {
  const setups: [string, () => void][] = [
    ['no webkit', () => {}],
    ['no message handlers', () => (g.webkit = {})],
    ['no tidewick handler', () => (g.webkit = { messageHandlers: {} })],
    [
      'no injected key',
      () =>
        (g.webkit = { messageHandlers: { tidewick: { postMessage: () => Promise.resolve({ ok: true }) } } }),
    ],
  ];
  const calls: [string, () => Promise<unknown>][] = [
    ['invoke', () => invoke('platform_info')],
    ['emit', () => emit('notes-changed')],
    ['emitTo', () => emitTo('main', 'notes-changed')],
    ['window close', () => getCurrentWindow().close()],
    ['popupMenu', () => popupMenu([{ id: 'a', text: 'A' }], 1, 2)],
  ];
  const cases = setups.flatMap(([setupName, setup]) =>
    calls.map(([callName, call]) => [`${callName} with ${setupName}`, setup, call] as const),
  );

  it.each(cases)('%s rejects as unavailable', async (_name, setup, call) => {
    setup();
    expect(await outcome(call())).toEqual({ failure: BRIDGE_UNAVAILABLE });
  });

  it('reports an empty window label', () => {
    expect(getCurrentWindow().label).toBe('');
  });
});

describe('helpers call the shell commands', () => {
  const items = [
    { id: 'new', text: 'New Note' },
    { id: 'quit', text: 'Quit tidewick', enabled: false, checked: true },
  ];
  it.each([
    [
      'emit',
      () => emit('notes-changed', 'n1'),
      'plugin:event|emit',
      { event: 'notes-changed', payload: 'n1' },
    ],
    [
      'emit without payload',
      () => emit('snippets-changed'),
      'plugin:event|emit',
      { event: 'snippets-changed', payload: null },
    ],
    [
      'emitTo',
      () => emitTo('main', 'notes-changed', { id: 'n1' }),
      'plugin:event|emit_to',
      { target: 'main', event: 'notes-changed', payload: { id: 'n1' } },
    ],
    ['startDragging', () => getCurrentWindow().startDragging(), 'plugin:window|start_dragging', {}],
    ['close', () => getCurrentWindow().close(), 'plugin:window|close', {}],
    ['hide', () => getCurrentWindow().hide(), 'plugin:window|hide', {}],
    ['show', () => getCurrentWindow().show(), 'plugin:window|show', {}],
    ['setFocus', () => getCurrentWindow().setFocus(), 'plugin:window|set_focus', {}],
    ['popupMenu', () => popupMenu(items, 40, 12), 'plugin:menu|popup', { items, x: 40, y: 12 }],
  ])('%s', async (_name, call, cmd, args) => {
    const post = installShell(() => Promise.resolve({ ok: true, value: null }));
    await call();
    expect(post).toHaveBeenCalledExactlyOnceWith({ cmd, args, key: 'run-key-1' });
  });

  it.each([
    ['a chosen id', 'quit', 'quit'],
    ['nothing chosen', null, null],
    ['no value', undefined, null],
    ['a value that is no id', 5, null],
  ])('popupMenu resolves %s', async (_name, value, expected) => {
    installShell(() => Promise.resolve({ ok: true, value }));
    expect(await popupMenu(items, 0, 0)).toBe(expected);
  });

  it('getCurrentWindow carries the injected label', () => {
    installShell(() => undefined, 'pill-zone');
    expect(getCurrentWindow().label).toBe('pill-zone');
  });
});

describe('events from the core', () => {
  let n = 0;
  let event = '';
  const deliver = (payload?: unknown, name = event) => g.__tidewickEvent!(name, payload);

  beforeEach(() => {
    // A fresh name per case, so listeners left by one case never see another's events.
    event = `test-event-${++n}`;
  });

  it('runs the handlers of an event in registration order with the event and its payload', async () => {
    const seen: string[] = [];
    for (const who of ['a', 'b', 'c']) {
      await listen(event, (message) =>
        seen.push(`${who}:${message.event}:${JSON.stringify(message.payload)}`),
      );
    }
    deliver({ id: 7 });
    expect(seen).toEqual(['a', 'b', 'c'].map((who) => `${who}:${event}:{"id":7}`));
  });

  it('reaches only the handlers of that event', async () => {
    const handler = vi.fn();
    await listen(event, handler);
    deliver(1, `${event}-other`);
    expect(handler).not.toHaveBeenCalled();
  });

  it.each([
    [
      'throws',
      () => {
        throw new Error('boom');
      },
    ],
    ['rejects', () => Promise.reject(new Error('boom'))],
  ])('a handler that %s does not stop the others', async (_name, faulty) => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    const seen: string[] = [];
    await listen(event, () => void seen.push('first'));
    await listen(event, faulty);
    await listen(event, () => void seen.push('last'));
    deliver();
    await Promise.resolve();
    expect(seen).toEqual(['first', 'last']);
    expect(errors).toHaveBeenCalledOnce();
  });

  it('unlisten removes only its own handler and may be called again', async () => {
    const seen: string[] = [];
    const unlistenA = await listen(event, () => void seen.push('a'));
    await listen(event, () => void seen.push('b'));
    unlistenA();
    unlistenA();
    deliver();
    expect(seen).toEqual(['b']);
  });

  it('once runs a single time, and the handler after it still runs', async () => {
    const seen: string[] = [];
    await once(event, ({ payload }) => void seen.push(`once:${payload}`));
    await listen(event, ({ payload }) => void seen.push(`always:${payload}`));
    deliver(1);
    deliver(2);
    expect(seen).toEqual(['once:1', 'always:1', 'always:2']);
  });

  it('once unlistened before its event never runs, and its unlisten may be called again', async () => {
    const handler = vi.fn();
    const unlisten = await once(event, handler);
    unlisten();
    unlisten();
    deliver();
    expect(handler).not.toHaveBeenCalled();
  });

  it('delivers to a handler from the moment listen is called, before its promise settles', () => {
    const handler = vi.fn();
    const onceHandler = vi.fn();
    void listen(event, handler);
    void once(event, onceHandler);
    deliver('early');
    deliver('again');
    expect(handler).toHaveBeenCalledTimes(2);
    expect(onceHandler).toHaveBeenCalledExactlyOnceWith({ event, payload: 'early' });
  });

  it('changes made by a handler take effect from the next event', async () => {
    const seen: string[] = [];
    let unlistenB = () => {};
    await listen(event, () => {
      seen.push('a');
      unlistenB();
      void listen(event, () => void seen.push('added'));
    });
    unlistenB = await listen(event, () => void seen.push('b'));
    deliver();
    expect(seen).toEqual(['a', 'b']);
    seen.length = 0;
    deliver();
    expect(seen).toEqual(['a', 'added']);
  });

  it('ignores an event nobody listens to', () => {
    expect(() => deliver({ any: 'thing' }, 'nobody-listens')).not.toThrow();
  });
});

describe('the flush the shell calls before the app ends', () => {
  it('waits for every registered flush, past one that fails, and skips removed ones', async () => {
    const done: string[] = [];
    const stops = [
      onAppQuit(async () => {
        await new Promise((resolve) => setTimeout(resolve, 5));
        done.push('slow');
      }),
      onAppQuit(() => Promise.reject(new Error('disk full'))),
      onAppQuit(() => {
        done.push('sync');
      }),
      onAppQuit(() => {
        done.push('removed');
      }),
    ];
    stops[3]();
    await g.__tidewickFlushPending?.();
    expect(done.sort()).toEqual(['slow', 'sync']);
    stops.forEach((stop) => stop());
  });
});
