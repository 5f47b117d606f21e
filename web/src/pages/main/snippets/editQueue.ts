// Collects a snippet's edits while the user types and sends them as one change after a pause,
// in order, one at a time per snippet; `flush` sends at once (blur, switch, close).
export interface EditQueue<E extends object> {
  change(id: string, edit: E): void;
  // Sends what is waiting (for one snippet or all) and resolves once every send has answered.
  flush(id?: string): Promise<void>;
  hasPending(id: string): boolean;
  dispose(): void;
}

export interface EditQueueOptions<E extends object> {
  send(id: string, edit: E): Promise<unknown>;
  delayMs: number;
  onSaved?(id: string, answer: unknown): void;
  onError?(id: string, failure: string): void;
}

export function createEditQueue<E extends object>(options: EditQueueOptions<E>): EditQueue<E> {
  const waiting = new Map<string, E>();
  const timers = new Map<string, ReturnType<typeof setTimeout>>();
  const inFlight = new Map<string, Promise<void>>();

  const sendNow = (id: string): Promise<void> => {
    const timer = timers.get(id);
    if (timer !== undefined) clearTimeout(timer);
    timers.delete(id);
    const edit = waiting.get(id);
    waiting.delete(id);
    const before = inFlight.get(id);
    if (!edit) return before ?? Promise.resolve();
    // Nothing in flight: send in this tick, so a flush on close goes out before the page sleeps.
    const call = () => options.send(id, edit);
    const sent = (before ? before.then(call) : call()).then(
      (answer) => options.onSaved?.(id, answer),
      (failure: unknown) => options.onError?.(id, String(failure)),
    );
    inFlight.set(id, sent);
    void sent.then(() => {
      if (inFlight.get(id) === sent) inFlight.delete(id);
    });
    return sent;
  };

  return {
    change(id, edit) {
      waiting.set(id, { ...(waiting.get(id) ?? ({} as E)), ...edit });
      const timer = timers.get(id);
      if (timer !== undefined) clearTimeout(timer);
      timers.set(
        id,
        setTimeout(() => void sendNow(id), options.delayMs),
      );
    },
    flush(id) {
      const ids = id === undefined ? [...new Set([...waiting.keys(), ...inFlight.keys()])] : [id];
      return Promise.all(ids.map(sendNow)).then(() => undefined);
    },
    hasPending(id) {
      return waiting.has(id) || inFlight.has(id);
    },
    dispose() {
      for (const timer of timers.values()) clearTimeout(timer);
      timers.clear();
    },
  };
}
