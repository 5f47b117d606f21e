// The card engine as a classic script: defines the page-wide `NotebookCard` the pages create.
import { NotebookCard } from './card';

(globalThis as { NotebookCard?: typeof NotebookCard }).NotebookCard = NotebookCard;
