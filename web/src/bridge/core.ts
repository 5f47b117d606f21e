import type { BridgeGlobal } from './globals';

export const BRIDGE_UNAVAILABLE = 'tidewick bridge unavailable';

export type InvokeArgs = Record<string, unknown>;

// globalThis is the window in a page and stays reachable in unit tests without a DOM.
export function bridgeGlobal(): BridgeGlobal {
  return globalThis as BridgeGlobal;
}

export function describeFailure(failure: unknown): string {
  if (typeof failure === 'string') return failure;
  if (failure instanceof Error) return failure.message;
  if (failure === undefined || failure === null) return 'command failed';
  try {
    return JSON.stringify(failure) ?? String(failure);
  } catch {
    return String(failure);
  }
}

function unpack(sent: unknown): unknown {
  let reply = sent;
  if (typeof sent === 'string') {
    try {
      reply = JSON.parse(sent);
    } catch {
      throw 'tidewick bridge: malformed reply';
    }
  }
  if (typeof reply !== 'object' || reply === null || typeof (reply as { ok?: unknown }).ok !== 'boolean') {
    throw 'tidewick bridge: malformed reply';
  }
  const envelope = reply as { ok: boolean; value?: unknown; error?: unknown };
  if (envelope.ok) return envelope.value ?? null;
  throw describeFailure(envelope.error);
}

/**
 * Calls a core command. Resolves with the command's value; rejects with the failure's text, always a
 * string, so a page can show `catch (e)` as it is.
 */
export function invoke<T = unknown>(cmd: string, args: InvokeArgs = {}): Promise<T> {
  const g = bridgeGlobal();
  const handler = g.webkit?.messageHandlers?.tidewick;
  // Without the injected key the shell refuses every call, so treat it as no bridge at all.
  const key = g.__TIDEWICK__?.key;
  if (!handler || typeof key !== 'string') return Promise.reject(BRIDGE_UNAVAILABLE);
  let sent: Promise<unknown> | undefined;
  try {
    sent = handler.postMessage({ cmd, args, key });
  } catch (failure) {
    return Promise.reject(describeFailure(failure));
  }
  return Promise.resolve(sent).then(
    (reply) => unpack(reply) as T,
    (failure: unknown) => {
      throw describeFailure(failure);
    },
  );
}
