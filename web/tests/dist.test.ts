import { existsSync, readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';
import { describe, expect, it } from 'vitest';

// Checks the built pages against what the app embeds and serves; runs only after `npm run build`.
const dist = join(import.meta.dirname, '..', 'dist');
const built = existsSync(join(dist, 'index.html'));

// The card engine and the word list: classic scripts at the end of the body, before the entry module runs.
const engineScripts = ['/engine/tidewick-notebook.js', '/words/tidewick-words.js'];

const pages: [file: string, title: string, entry: string, style: boolean][] = [
  ['index.html', 'tidewick', 'main', true],
  ['card.html', 'tidewick card', 'card', false],
  ['export.html', 'tidewick export', 'export', false],
  ['mark.html', 'tidewick marking', 'mark', true],
  ['overlay.html', 'tidewick drawing', 'overlay', true],
  ['panel.html', 'tidewick', 'panel', true],
  ['permhelper.html', 'tidewick', 'permhelper', true],
  ['pill.html', 'tidewick', 'pill', true],
  ['pointer.html', 'tidewick pointer', 'pointer', true],
  ['task.html', 'tidewick', 'task', true],
  ['tour.html', 'tidewick tour', 'tour', false],
];

function files(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    return statSync(path).isDirectory() ? files(path) : ['/' + relative(dist, path)];
  });
}

const read = (path: string) => readFileSync(join(dist, path), 'utf8');
const tags = (html: string, name: string) =>
  [...html.matchAll(new RegExp(`<${name}\\b[^>]*>`, 'gi'))].map((m) => m[0]);
const attr = (tag: string, name: string) => new RegExp(`\\s${name}="([^"]*)"`, 'i').exec(tag)?.[1];

describe.skipIf(!built)('built pages', () => {
  it('has exactly the eleven pages at the root', () => {
    const html = files(dist).filter((path) => path.endsWith('.html'));
    expect(html.sort()).toEqual(pages.map(([file]) => '/' + file).sort());
  });

  describe.each(pages)('%s', (file, title, entry, style) => {
    const html = built ? read(file) : '';

    it(`is titled "${title}"`, () => {
      expect(html).toMatch(new RegExp(`<title>${title}</title>`));
    });

    it('has no inline script, event handler attribute or script URL', () => {
      for (const m of html.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script\s*>/gi)) {
        expect(m[1], m[0]).toMatch(/\ssrc="[^"]+"/);
        expect(m[2].trim(), m[0]).toBe('');
      }
      expect(html).not.toMatch(/<[^>]*\son[a-z]+\s*=/i);
      expect(html).not.toMatch(/javascript:/i);
    });

    // The overlay draws with the card engine alone; it shows no word list.
    const classic =
      entry === 'card' || entry === 'export' ? engineScripts : entry === 'overlay' ? engineScripts.slice(0, 1) : [];

    it(`loads the ${entry} entry module${style ? ' and style sheet' : ''}`, () => {
      const scripts = tags(html, 'script').map((tag) => [attr(tag, 'type'), attr(tag, 'src')]);
      expect(scripts).toEqual([
        ['module', expect.stringMatching(new RegExp(`^/assets/${entry}-[0-9a-z]{8}\\.js$`))],
        ...classic.map((src) => [undefined, src]),
      ]);
      const sheets = tags(html, 'link')
        .filter((tag) => attr(tag, 'rel') === 'stylesheet')
        .map((tag) => attr(tag, 'href'));
      const own = sheets.filter((href) => href?.startsWith(`/assets/${entry}-`));
      expect(own).toHaveLength(style ? 1 : 0);
    });

    if (classic.length) {
      it('loads the engine and the word list last in the body, in that order', () => {
        const body = /<body>([\s\S]*)<\/body>/.exec(html)?.[1] ?? '';
        const tail = tags(body, 'script').map((tag) => attr(tag, 'src'));
        expect(tail).toEqual(classic);
        expect(body.trim()).toMatch(/<\/script>$/);
      });
    }

    it(`refers only to files that exist${classic.length ? '' : ', and to no engine or word list'}`, () => {
      const refs = [...html.matchAll(/\s(?:src|href)="([^"]+)"|url\(([^)]+)\)/g)].map((m) =>
        (m[1] ?? m[2]).replace(/["']/g, ''),
      );
      for (const ref of refs) {
        expect(ref, ref).toMatch(/^\//);
        expect(existsSync(join(dist, ref)), ref).toBe(true);
        if (!classic.includes(ref)) expect(ref).not.toMatch(/^\/(engine|words)\//);
      }
    });
  });

  it.each(['card.html', 'export.html'])(
    '%s defines the TW Hand face from both Kalam fonts inline',
    (file) => {
      const style = /<style>([\s\S]*?)<\/style>/.exec(read(file))?.[1] ?? '';
      const faces = [...style.matchAll(/@font-face\{([^}]*)\}/g)].map((m) => m[1]);
      expect(faces).toHaveLength(2);
      for (const [face, weight] of faces.map((face, i) => [face, [400, 700][i]] as const)) {
        expect(face).toMatch(/font-family:\s*"?TW Hand"?/);
        expect(face).toContain(`url(/fonts/kalam-${weight}.woff2)`);
        expect(face).toContain(`font-weight:${weight}`);
      }
    },
  );

  it('tour.html uses /tour/tour.css', () => {
    expect(tags(read('tour.html'), 'link').map((tag) => attr(tag, 'href'))).toContain('/tour/tour.css');
  });

  it.each(['/fonts/kalam-400.woff2', '/fonts/kalam-700.woff2'])('%s is a WOFF2 font', (path) => {
    expect(readFileSync(join(dist, path)).subarray(0, 4).toString('latin1')).toBe('wOF2');
  });

  it.each([
    ['/engine/tidewick-notebook.js', 'NotebookCard'],
    ['/words/tidewick-words.js', 'tidewickWords'],
  ])('%s is a classic script that defines %s', (path, name) => {
    const code = read(path);
    expect(code).not.toMatch(/^\s*(import|export)\s/m);
    expect(code).toContain(name);
    expect(code).not.toMatch(/\beval\(|new Function\(/);
  });

  it('carries the four sample answers', () => {
    for (const name of ['deltoid', 'f35', 'inflation', 'tensors']) {
      expect(read(`samples/${name}.ndjson`).split('\n')[0]).toMatch(/^\{"t":"(card|words)"/);
    }
  });

  it('has the word mark', () => {
    expect(read('brand/wordmark.svg')).toMatch(/^<svg[\s\S]*tidewick[\s\S]*<\/svg>\s*$/);
  });

  it('names every bundle <name>-<8-character hash>', () => {
    const assets = files(dist).filter((path) => path.startsWith('/assets/'));
    for (const path of assets) expect(path).toMatch(/^\/assets\/[a-z][a-z0-9_-]*-[0-9a-z]{8}\.(js|css)$/);
    const styles = assets
      .filter((path) => path.endsWith('.css'))
      .map((path) => path.replace(/-[0-9a-z]{8}\.css$/, ''));
    // "logic": the bundle the main window and the notch share (the notes and reminders views), named
    // by the bundler after its first module.
    expect(styles.sort()).toEqual(
      ['logic', 'main', 'mark', 'overlay', 'panel', 'permhelper', 'pill', 'pointer', 'task'].map(
        (name) => `/assets/${name}`,
      ),
    );
  });
});
