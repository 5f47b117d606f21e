import { describe, expect, it } from 'vitest';
import { fitWithin } from './pictures';
import {
  attachmentNames,
  docToText,
  editorFontFamily,
  editorFontSize,
  explanationViewHtml,
  hasPlayLine,
  isNoteLink,
  linkOpensOnClick,
  linkFromInput,
  plainTextToHtml,
  type DocNode,
} from './docText';

const text = (t: string): DocNode => ({ type: 'text', text: t });
const p = (...content: DocNode[]): DocNode => ({ type: 'paragraph', content });
const img = (src = 'data:image/png;base64,AA=='): DocNode => ({ type: 'image', attrs: { src } });
const item = (...content: DocNode[]): DocNode => ({ type: 'listItem', content });
const task = (checked: boolean, ...content: DocNode[]): DocNode => ({
  type: 'taskItem',
  attrs: { checked },
  content,
});
const doc = (...content: DocNode[]): DocNode => ({ type: 'doc', content });

describe('docToText', () => {
  it.each<[string, DocNode, string]>([
    ['empty document', doc(p()), ''],
    ['paragraphs, one per line', doc(p(text('a')), p(), p(text('b'))), 'a\n\nb'],
    ['heading and a hard break', doc({ type: 'heading', attrs: { level: 1 }, content: [text('H')] }, p(text('x'), { type: 'hardBreak' }, text('y'))), 'H\nx\ny'],
    ['a picture inline', doc(p(text('see '), img(), text(' here'))), 'see \uFFFC here'],
    ['two pictures', doc(p(img()), p(img())), '\uFFFC\n\uFFFC'],
    ['bullets', doc({ type: 'bulletList', content: [item(p(text('one'))), item(p(text('two')))] }), '• one\n• two'],
    [
      'numbers from the list start',
      doc({ type: 'orderedList', attrs: { start: 3 }, content: [item(p(text('c'))), item(p(text('d')))] }),
      '3. c\n4. d',
    ],
    [
      'tasks',
      doc({ type: 'taskList', content: [task(false, p(text('buy'))), task(true, p(text('done')))] }),
      '☐ buy\n☑ done',
    ],
    [
      'nested list indents',
      doc({
        type: 'bulletList',
        content: [item(p(text('top')), { type: 'orderedList', content: [item(p(text('inner')))] })],
      }),
      '• top\n  1. inner',
    ],
    ['an empty list item keeps its mark', doc({ type: 'bulletList', content: [item(p())] }), '•'],
    ['code keeps its lines', doc({ type: 'codeBlock', content: [text('let a;\n  b()')] }), 'let a;\n  b()'],
    ['quote', doc({ type: 'blockquote', content: [p(text('q'))] }), 'q'],
    ['trailing empty paragraphs dropped', doc(p(text('x')), p(), p()), 'x'],
  ])('%s', (_, d, expected) => {
    expect(docToText(d)).toBe(expected);
  });
});

describe('attachmentNames', () => {
  it.each<[string, DocNode, string[], string[]]>([
    ['no pictures, nothing attached', doc(p(text('x'))), [], []],
    ['one name per picture, typed by its data', doc(p(img(), img('data:image/jpeg;base64,AA==')), p(img('data:image/gif;base64,R0'))), [], ['image-1.png', 'image-2.jpg', 'image-3.gif']],
    ['a picture removed takes its name along', doc(p(img())), ['image-1.png', 'image-2.png'], ['image-1.png']],
    ['files dropped on the notch stay attached', doc(p(img())), ['report.pdf', 'image-4.png'], ['report.pdf', 'image-1.png']],
    ['a picture from another app keeps a png name', doc(p(img('/brand/x.svg'))), [], ['image-1.png']],
  ])('%s', (_, d, existing, expected) => {
    expect(attachmentNames(d, existing)).toEqual(expected);
  });
});

describe('plainTextToHtml', () => {
  it.each([
    ['', ''],
    ['\uFFFC  ', ''],
    ['a < b\n\nx & y', '<p>a &lt; b</p><p></p><p>x &amp; y</p>'],
    ['line\r\nnext', '<p>line</p><p>next</p>'],
    ['<script>alert(1)</script>', '<p>&lt;script&gt;alert(1)&lt;/script&gt;</p>'],
  ])('%j', (body, html) => {
    expect(plainTextToHtml(body)).toBe(html);
  });
});

describe('links', () => {
  it.each([
    ['https://example.com', true],
    ['  HTTP://EXAMPLE.COM ', true],
    ['mailto:sam@example.com', true],
    ['tw-file:0e3d2c1b-0000-4000-8000-000000000000/report.pdf', true],
    ['tidewick://explanation/0e3d2c1b-0000-4000-8000-000000000000', true],
    ['https://', false],
    ['javascript:alert(1)', false],
    ['file:///etc/passwd', false],
    ['data:text/html,<b>', false],
    ['ftp://example.com', false],
  ])('isNoteLink(%j) → %s', (url, allowed) => {
    expect(isNoteLink(url)).toBe(allowed);
  });

  const EXPLANATION = 'tidewick://explanation/0e3d2c1b-0000-4000-8000-000000000000';
  it.each([
    ['a play link, plain click', EXPLANATION, false, true, true],
    ['a play link in other capitals', ' TIDEWICK://Explanation/0E3D2C1B-0000-4000-8000-000000000000', false, true, true],
    ['a web link, plain click', 'https://example.com', false, true, false],
    ['a web link, Ctrl+click', 'https://example.com', true, true, true],
    ['a web link, read-only note', 'https://example.com', false, false, true],
    ['an attachment, plain click', 'tw-file:0e3d2c1b-0000-4000-8000-000000000000/a.pdf', false, true, false],
    ['the bare explanation prefix', 'tidewick://explanation/', false, true, false],
  ])('linkOpensOnClick: %s', (_, url, ctrl, editable, opens) => {
    expect(linkOpensOnClick(url, { ctrl, editable })).toBe(opens);
  });

  it.each([
    ['example.com', 'https://example.com'],
    ['example.com/a?b=1', 'https://example.com/a?b=1'],
    ['example.com:8080/x', 'https://example.com:8080/x'],
    ['https://example.com', 'https://example.com'],
    ['sam@example.com', 'mailto:sam@example.com'],
    ['javascript:alert(1)', null],
    ['two words', null],
    ['', null],
    ['notalink', null],
  ])('linkFromInput(%j) → %j', (input, link) => {
    expect(linkFromInput(input)).toBe(link);
  });
});

describe('editor font', () => {
  it.each([
    ['mono', 'monospace'],
    ['serif', 'serif'],
    ['rounded', 'ui-rounded'],
    ['system', 'system-ui'],
    ['Serif', 'system-ui'],
    [undefined, 'system-ui'],
  ])('%s uses a %s stack', (style, family) => {
    expect(editorFontFamily(style)).toContain(family);
  });

  it.each([
    [14, 14],
    [9, 9],
    [32, 32],
    [13.6, 14],
    [8, 14],
    [40, 14],
    [NaN, 14],
    ['16', 14],
  ])('size %j → %d', (size, px) => {
    expect(editorFontSize(size)).toBe(px);
  });
});

describe('fitWithin', () => {
  it.each([
    [800, 600, [800, 600]],
    [2000, 2000, [2000, 2000]],
    [4000, 3000, [2000, 1500]],
    [3000, 6000, [1000, 2000]],
    [10000, 3, [2000, 1]],
  ])('%d × %d → %j', (w, h, size) => {
    expect(fitWithin(w, h)).toEqual(size);
  });
});

describe('notes saved from the card', () => {
  const ID = '0e3d2c1b-0000-4000-8000-00000000abcd';
  const PNG = 'data:image/png;base64,iVBORw0KGgo=';
  const body = '\uFFFC\n▶  Play this explanation\n\n1. Lift\nThe arm rises.\n\nAsked: “why?”';

  it.each([
    ['▶  Play this explanation', true],
    ['  ►\uFE0F Play this explanation  ', true],
    ['▶Play this explanation', true],
    ['Play this explanation', false],
    ['▶ Play this explanation now', false],
  ])('play line %j → %s', (line, found) => {
    expect(hasPlayLine(`intro\n${line}\nmore`)).toBe(found);
  });

  it('puts the picture where the note had it and makes the play line a link', () => {
    expect(explanationViewHtml(body, { id: ID, picture: PNG })).toBe(
      `<p><img src="${PNG}" alt="Explanation"></p>` +
        `<p><a href="tidewick://explanation/${ID}"><b>▶&nbsp; Play this explanation</b></a></p>` +
        '<p></p><p>1. Lift</p><p>The arm rises.</p><p></p><p>Asked: “why?”</p>',
    );
  });

  it.each([
    ['no picture: the object line goes', { id: ID, picture: null }, false, true],
    ['a picture that is not a data URL of a picture is not used', { id: ID, picture: 'javascript:x' }, false, true],
    ['an id that is not an id gives no link', { id: '"><script>', picture: PNG }, true, false],
  ])('%s', (_, explanation, picture, link) => {
    const html = explanationViewHtml(body, explanation);
    expect(html.includes('<img')).toBe(picture);
    expect(html.includes('tidewick://explanation/')).toBe(link);
    expect(html).not.toContain('<script>');
  });
});
