export interface ExportCall {
  id: number;
  fn: string;
  args?: unknown[];
}

export interface ExportReply {
  id: number;
  ok: boolean;
  value: unknown;
}

export type ExportFunction = (args: unknown[]) => unknown;

// A thrown error reads as the script shows it ("Error: no frame"); a rejected text stays as it is.
function failureText(failure: unknown): string {
  return typeof failure === 'string' ? failure : String(failure);
}

/** Runs one call of the export subsystem and turns its outcome, or its failure, into the reply. */
export async function answerExportCall(
  functions: Readonly<Record<string, ExportFunction>>,
  call: ExportCall,
): Promise<ExportReply> {
  const fn = Object.hasOwn(functions, call.fn) ? functions[call.fn] : undefined;
  if (!fn) return { id: call.id, ok: false, value: `no export call ${call.fn}` };
  try {
    const value = await fn(Array.isArray(call.args) ? call.args : []);
    return { id: call.id, ok: true, value: value ?? null };
  } catch (failure) {
    return { id: call.id, ok: false, value: failureText(failure) };
  }
}

/** Two display frames or 100 ms, whichever comes first: a hidden window may get no frames at all. */
export function settle(): Promise<void> {
  return new Promise((resolve) => {
    const timer = setTimeout(resolve, 100);
    requestAnimationFrame(() =>
      requestAnimationFrame(() => {
        clearTimeout(timer);
        resolve();
      }),
    );
  });
}
