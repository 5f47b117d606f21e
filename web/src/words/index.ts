// The words layer as a classic script: defines the page-wide `tidewickWords`.
import { attach } from './attach';
import { isWords, read, sniff } from './words';

export const tidewickWords = { attach, sniff, isWords, read };

(globalThis as { tidewickWords?: typeof tidewickWords }).tidewickWords = tidewickWords;
