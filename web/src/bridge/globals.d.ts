// What the shell puts on every app page before any page script runs.
export interface ShellInjected {
  readonly key: string;
  readonly label: string;
}

export interface ScriptMessageHandler {
  postMessage(message: unknown): Promise<unknown> | undefined;
}

export interface BridgeGlobal {
  __TIDEWICK__?: ShellInjected;
  __tidewickEvent?: (event: string, payload: unknown) => void;
  __tidewickFlushPending?: () => Promise<void>;
  webkit?: { messageHandlers?: Record<string, ScriptMessageHandler | undefined> };
}
