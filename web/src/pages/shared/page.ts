// A type alias, not an interface, so it passes where a page takes any message record.
export type PageErrorMessage = { type: 'error'; message: string };

/** Sends every uncaught page error to the core, which logs it; the page has no other log. */
export function reportPageErrors(send: (msg: PageErrorMessage) => void): void {
  addEventListener('error', (event) =>
    send({ type: 'error', message: event.message || String(event.error) }),
  );
  addEventListener('unhandledrejection', (event) => {
    const reason: unknown = event.reason;
    send({ type: 'error', message: reason instanceof Error ? reason.message : String(reason) });
  });
}

export function showJson(value: unknown): string {
  return JSON.stringify(value, null, 2) ?? 'null';
}
