// The words layer: tells a words card from a drawn one and lays a words card out as handwritten text.
import { LineReader, textOf, writtenKind, type Op } from '../engine/script';

export type Form = 'words' | 'scene' | '';

const decided = /^\{\s*"(?:t|type)"\s*:\s*"([A-Za-z0-9_]+)"/;
// Everything that can still grow into `decided`.
const partial = /^\{\s*(?:"(?:(?:t|ty|typ|type)?|(?:t|type)"\s*(?::\s*(?:"[A-Za-z0-9_]*)?)?))?$/;

/** "words", "scene", or "" while the first line has not come in far enough to tell. */
export function sniff(text: string): Form {
  const lines = text.split('\n');
  for (let i = 0; i < lines.length; i++) {
    const line = lines[i].trim();
    const last = i === lines.length - 1;
    if (line === '') {
      if (last) return '';
      continue;
    }
    if (line.startsWith('```')) {
      if (last) return '';
      continue;
    }
    // A fence still being typed: wait for its line to end.
    if (last && '```'.startsWith(line)) return '';
    const match = decided.exec(line);
    if (match) return match[1].toLowerCase() === 'words' ? 'words' : 'scene';
    if (last && line.length < 40 && partial.test(line)) return '';
    return 'scene';
  }
  return '';
}

export function isWords(text: string): boolean {
  return sniff(text) === 'words';
}

export type Block =
  | { kind: 'gist'; text: string; mark: string }
  | { kind: 'item'; number: number; title: string; text: string }
  | { kind: 'code' | 'draft' | 'para'; text: string }
  | { kind: 'example'; label: string; text: string };

export interface WordsModel {
  title: string;
  heading: string | null;
  sub: string;
  blocks: Block[];
}

/** Reads words-card lines one at a time into headings and blocks. */
export class WordsReader {
  model: WordsModel = { title: '', heading: null, sub: '', blocks: [] };
  private number = 0;

  constructor(private readonly onChange: (added: Block | null) => void = () => {}) {}

  push(op: Op): void {
    const kind = writtenKind(op);
    const text = textOf(op, 'text');
    const m = this.model;
    switch (kind) {
      case 'words':
        if (m.title === '') m.title = textOf(op, 'title');
        this.onChange(null);
        return;
      case 'head':
        if (m.heading === null) {
          m.heading = textOf(op, 'title', 'h');
          m.sub = textOf(op, 'sub');
          this.onChange(null);
        }
        return;
      case 'gist':
        return this.add({ kind: 'gist', text, mark: textOf(op, 'mark').trim() });
      case 'item':
      case 'point':
      case 'step':
        return this.add({ kind: 'item', number: ++this.number, title: textOf(op, 'title'), text });
      case 'code':
      case 'draft':
        return this.add({ kind, text });
      case 'example':
        return this.add({ kind: 'example', label: textOf(op, 'label') || 'Example', text });
      default:
        if (text !== '') this.add({ kind: 'para', text });
    }
  }

  private add(block: Block): void {
    this.model.blocks.push(block);
    this.onChange(block);
  }
}

/** The whole words script read at once (for tests and for readers that need no streaming). */
export function read(script: string): WordsModel & { skipped: number } {
  const words = new WordsReader();
  const lines = new LineReader((op) => words.push(op));
  lines.feed(script);
  lines.end();
  return { ...words.model, skipped: lines.skipped };
}

/** Inline marks: `code` in a fixed-width face and **bold**; everything else is plain text. */
export function inline(text: string, into: HTMLElement): void {
  for (const part of text.split(/(`[^`\n]+`|\*\*[^*\n]+\*\*)/)) {
    if (part === '') continue;
    if (part.length > 2 && part.startsWith('`') && part.endsWith('`')) {
      const code = document.createElement('code');
      code.textContent = part.slice(1, -1);
      into.append(code);
    } else if (part.length > 4 && part.startsWith('**') && part.endsWith('**')) {
      const bold = document.createElement('b');
      bold.textContent = part.slice(2, -2);
      into.append(bold);
    } else {
      into.append(document.createTextNode(part));
    }
  }
}

/** A title with one colon after it, however it was written. */
export function itemTitle(title: string): string {
  return title.trim().replace(/:+$/, '') + ':';
}

export function blockElement(block: Block): HTMLElement {
  const node = (tag: string, className = '') => {
    const made = document.createElement(tag);
    if (className) made.className = className;
    return made;
  };
  switch (block.kind) {
    case 'gist': {
      const p = node('p', 'nb-gist');
      const at = block.mark === '' ? -1 : block.text.indexOf(block.mark);
      if (at < 0) {
        inline(block.text, p);
      } else {
        inline(block.text.slice(0, at), p);
        const mark = node('span', 'nb-mark');
        inline(block.mark, mark);
        p.append(mark);
        inline(block.text.slice(at + block.mark.length), p);
      }
      return p;
    }
    case 'item': {
      const li = node('li');
      const num = node('span', 'nb-num');
      num.textContent = String(block.number);
      const body = node('span');
      if (block.title.trim() !== '') {
        const b = node('b');
        b.textContent = itemTitle(block.title) + ' ';
        body.append(b);
      }
      inline(block.text, body);
      li.append(num, body);
      return li;
    }
    case 'code': {
      const pre = node('pre');
      pre.textContent = block.text;
      return pre;
    }
    case 'draft': {
      const draft = node('div', 'nb-draft');
      draft.textContent = block.text;
      return draft;
    }
    case 'example': {
      const p = node('p', 'nb-example');
      const b = node('b');
      b.textContent = itemTitle(block.label) + ' ';
      p.append(b);
      inline(block.text, p);
      return p;
    }
    case 'para': {
      const p = node('p');
      inline(block.text, p);
      return p;
    }
  }
}
