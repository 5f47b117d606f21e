import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { createLogger, type Plugin } from 'vite';
import { defineConfig } from 'vitest/config';

const pages = {
  main: 'index.html',
  card: 'card.html',
  export: 'export.html',
  mark: 'mark.html',
  overlay: 'overlay.html',
  panel: 'panel.html',
  permhelper: 'permhelper.html',
  pill: 'pill.html',
  pointer: 'pointer.html',
  task: 'task.html',
  tour: 'tour.html',
};

// Output path (as the card and export pages name it in their inline font faces) → package file.
const kalamFonts: Record<string, string> = {
  '/fonts/kalam-400.woff2': '@fontsource/kalam/files/kalam-latin-400-normal.woff2',
  '/fonts/kalam-700.woff2': '@fontsource/kalam/files/kalam-latin-700-normal.woff2',
};

function copyKalamFonts(): Plugin {
  const require = createRequire(import.meta.url);
  return {
    name: 'tidewick-kalam-fonts',
    apply: 'build',
    generateBundle() {
      for (const [path, file] of Object.entries(kalamFonts)) {
        this.emitFile({
          type: 'asset',
          fileName: path.slice(1),
          source: readFileSync(require.resolve(file)),
        });
      }
    },
  };
}

// The fonts are emitted after the inline styles that name them are read, so Vite reports them as
// unresolved and keeps the paths as they are, which is what the pages need.
function quietAboutFonts() {
  const logger = createLogger();
  const warnOnce = logger.warnOnce.bind(logger);
  logger.warnOnce = (message, options) => {
    if (!Object.keys(kalamFonts).some((path) => message.startsWith(`${path} referenced in`)))
      warnOnce(message, options);
  };
  return logger;
}

export default defineConfig({
  customLogger: quietAboutFonts(),
  oxc: { jsx: { runtime: 'automatic' } },
  plugins: [copyKalamFonts()],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // The pages run under script-src 'self': the polyfill would be an inline script.
    modulePreload: { polyfill: false },
    // Every asset stays a file of its own in the app's asset index.
    assetsInlineLimit: 0,
    rolldownOptions: {
      input: pages,
      output: {
        entryFileNames: 'assets/[name]-[hash:8].js',
        chunkFileNames: 'assets/[name]-[hash:8].js',
        assetFileNames: 'assets/[name]-[hash:8][extname]',
        // Letters and digits only, so a bundle name splits at its last "-".
        hashCharacters: 'base36',
      },
    },
  },
  test: {
    include: ['src/**/*.test.ts', 'tests/**/*.test.ts'],
  },
});
