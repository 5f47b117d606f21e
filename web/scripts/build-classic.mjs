// Builds the card engine and the words layer as classic scripts (IIFE) at the fixed paths the
// card and export pages load them from, into the folder the page build has just made.
import { build } from 'vite';

const scripts = [
  { entry: 'src/engine/index.ts', file: 'engine/tidewick-notebook.js', name: 'tidewickNotebook' },
  { entry: 'src/words/index.ts', file: 'words/tidewick-words.js', name: 'tidewickWordsBundle' },
];

for (const { entry, file, name } of scripts) {
  await build({
    configFile: false,
    logLevel: 'warn',
    publicDir: false,
    build: {
      outDir: 'dist',
      emptyOutDir: false,
      copyPublicDir: false,
      lib: { entry, name, formats: ['iife'], fileName: () => file },
    },
  });
}
