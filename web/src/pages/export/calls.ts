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

/** What the export functions need of the card engine. */
export interface ExportEngine {
  exportMode(on: unknown): void;
  load(script: string, question: string): void;
  exportInfo(): unknown;
  exportStep(index: unknown, film: unknown): unknown;
  exportSeek(t: unknown): unknown;
}

/**
 * The four functions the export subsystem calls. Each answers only once the page has settled,
 * so the picture taken after the answer shows what the call drew.
 */
export function exportFunctions(
  engine: () => ExportEngine,
  fontsReady: () => Promise<unknown>,
  settled: () => Promise<void> = settle,
): Record<string, ExportFunction> {
  return {
    load: async ([script, question, foot]) => {
      const c = engine();
      c.exportMode(foot);
      c.load(typeof script === 'string' ? script : '', typeof question === 'string' ? question : '');
      await fontsReady();
      await settled();
      return c.exportInfo();
    },
    step: async ([index, film]) => {
      const result = engine().exportStep(index, film);
      await settled();
      return result;
    },
    seek: async ([t]) => {
      const result = engine().exportSeek(t);
      await settled();
      return result;
    },
    frame: async () => {
      await settled();
      return true;
    },
  };
}
