import { invoke, listen } from '../../bridge';
import type { NotebookCard } from '../../engine/card';
import type { PageEngine } from '../../engine/globals';
import { answerExportCall, exportFunctions, type ExportCall } from './calls';
import { installTooltips } from '../shared/tooltips';

function makeCard(): NotebookCard | null {
  const { NotebookCard, tidewickWords } = globalThis as PageEngine;
  if (!NotebookCard) return null;
  const made = new NotebookCard(document.body, { post: () => {}, margin: 0, autoplay: false, followup: false });
  tidewickWords?.attach(made);
  return made;
}

const card = makeCard();
installTooltips();

function engine(): NotebookCard {
  if (!card) throw new Error('the card engine is not loaded');
  return card;
}

const functions = exportFunctions(engine, () => document.fonts.ready);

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
