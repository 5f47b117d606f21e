// What the classic engine and word-list scripts leave on the page for the entry modules.
import type { NotebookCard } from './card';
import type { tidewickWords } from '../words/index';

export interface PageEngine {
  NotebookCard?: typeof NotebookCard;
  tidewickWords?: typeof tidewickWords;
}
