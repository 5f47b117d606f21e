import { invoke, listen } from '../../bridge';
import { answerExportCall, settle, type ExportCall, type ExportFunction } from './calls';

const noEngine: ExportFunction = () => {
  throw new Error('the card engine is not loaded');
};

const functions: Record<string, ExportFunction> = {
  load: noEngine,
  step: noEngine,
  seek: noEngine,
  frame: async () => {
    await settle();
    return true;
  },
};

function reply(id: number, ok: boolean, value: unknown): void {
  invoke('export_reply', { id, ok, value }).catch((failure: string) =>
    console.error('export: reply not sent:', failure),
  );
}

function isCall(payload: unknown): payload is ExportCall {
  const call = payload as Partial<ExportCall> | null;
  return typeof call?.id === 'number' && typeof call.fn === 'string';
}

listen('export-call', ({ payload }) => {
  if (!isCall(payload)) {
    console.warn('export: malformed call', payload);
    return;
  }
  void answerExportCall(functions, payload).then((answer) => reply(answer.id, answer.ok, answer.value));
}).then(() => reply(0, true, 'ready'));
