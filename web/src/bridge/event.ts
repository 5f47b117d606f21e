import { bridgeGlobal, invoke } from './core';

export interface EventMessage<T = unknown> {
  event: string;
  payload: T;
}

export type EventHandler<T = unknown> = (message: EventMessage<T>) => void;
export type UnlistenFn = () => void;

interface Listener {
  id: number;
  handler: EventHandler<unknown>;
}

// Lists are replaced, never changed in place: an event runs through the list as it was when it
// came, whatever its handlers add or remove meanwhile.
const listeners = new Map<string, readonly Listener[]>();
let nextId = 1;

function report(event: string, failure: unknown): void {
  console.error(`bridge: handler of "${event}" failed:`, failure);
}

function dispatch(event: string, payload: unknown): void {
  for (const { handler } of listeners.get(event) ?? []) {
    try {
      const result: unknown = handler({ event, payload });
      if (result instanceof Promise) result.catch((failure: unknown) => report(event, failure));
    } catch (failure) {
      report(event, failure);
    }
  }
}

function remove(event: string, id: number): void {
  const list = listeners.get(event);
  if (!list) return;
  const rest = list.filter((listener) => listener.id !== id);
  if (rest.length) listeners.set(event, rest);
  else listeners.delete(event);
}

function add(event: string, handler: EventHandler<unknown>): UnlistenFn {
  const id = nextId++;
  listeners.set(event, [...(listeners.get(event) ?? []), { id, handler }]);
  return () => remove(event, id);
}

/**
 * Registers at once, so an event that arrives before the returned promise settles is not lost;
 * the promise keeps the shape callers await.
 */
export function listen<T = unknown>(event: string, handler: EventHandler<T>): Promise<UnlistenFn> {
  return Promise.resolve(add(event, handler as EventHandler<unknown>));
}

export function once<T = unknown>(event: string, handler: EventHandler<T>): Promise<UnlistenFn> {
  const unlisten = add(event, (message) => {
    unlisten();
    (handler as EventHandler<unknown>)(message);
  });
  return Promise.resolve(unlisten);
}

export function emit(event: string, payload?: unknown): Promise<void> {
  return invoke<void>('plugin:event|emit', { event, payload: payload ?? null });
}

export function emitTo(label: string, event: string, payload?: unknown): Promise<void> {
  return invoke<void>('plugin:event|emit_to', { target: label, event, payload: payload ?? null });
}

bridgeGlobal().__tidewickEvent = dispatch;
