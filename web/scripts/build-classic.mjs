// Builds the card engine, the words layer and the 3D engine as classic scripts (IIFE) at the fixed
// paths the card, export and stage pages load them from, into the folder the page build has made.
import { build } from 'vite';

const scripts = [
  { entry: 'src/engine/index.ts', file: 'engine/tidewick-notebook.js', name: 'tidewickNotebook' },
  { entry: 'src/words/index.ts', file: 'words/tidewick-words.js', name: 'tidewickWordsBundle' },
  { entry: 'src/hq/engine.ts', file: 'engine/tidewick-hq.js', name: 'tidewickHq' },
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
