// The plain-text and attachment forms the store keeps beside a note's HTML, and the small text
// rules of the editor (links, fonts, notes without HTML).

// The editor's document as JSON (ProseMirror's node form).
export interface DocNode {
  type: string;
  attrs?: Record<string, unknown>;
  content?: DocNode[];
  text?: string;
}

const OBJECT = '\uFFFC';

function inlineText(node: DocNode): string {
  if (node.type === 'text') return node.text ?? '';
  if (node.type === 'hardBreak') return '\n';
  if (node.type === 'image') return OBJECT;
  return (node.content ?? []).map(inlineText).join('');
}

function blockLines(node: DocNode, indent: string, out: string[]): void {
  switch (node.type) {
    case 'doc':
    case 'blockquote':
      for (const child of node.content ?? []) blockLines(child, indent, out);
      return;
    case 'bulletList':
    case 'orderedList':
    case 'taskList': {
      const start = typeof node.attrs?.start === 'number' ? node.attrs.start : 1;
      (node.content ?? []).forEach((item, i) => {
        const mark =
          node.type === 'bulletList'
            ? '• '
            : node.type === 'orderedList'
              ? `${start + i}. `
              : item.attrs?.checked
                ? '☑ '
                : '☐ ';
        listItemLines(item, indent, mark, out);
      });
      return;
    }
    case 'codeBlock':
      for (const line of inlineText(node).split('\n')) out.push(indent + line);
      return;
    case 'horizontalRule':
      out.push(indent + '———');
      return;
    case 'image':
      out.push(indent + OBJECT);
      return;
    default:
      for (const line of inlineText(node).split('\n')) out.push(indent + line);
  }
}

// The first paragraph of an item carries the mark; nested lists and further paragraphs indent.
function listItemLines(item: DocNode, indent: string, mark: string, out: string[]): void {
  const children = item.content ?? [];
  let marked = false;
  for (const child of children) {
    if (!marked && child.type === 'paragraph') {
      const [first, ...rest] = inlineText(child).split('\n');
      out.push(first ? indent + mark + first : indent + mark.trimEnd());
      for (const line of rest) out.push(indent + '  ' + line);
      marked = true;
    } else {
      if (!marked) {
        out.push(indent + mark.trimEnd());
        marked = true;
      }
      blockLines(child, indent + '  ', out);
    }
  }
  if (!marked) out.push(indent + mark.trimEnd());
}

// The note's `body`: one line per block, list items with their marks ("• ", "1. ", "☐ ", "☑ "),
// U+FFFC for each picture; blank lines at the end (the editor keeps an empty last paragraph)
// are dropped.
export function docToText(doc: DocNode): string {
  const lines: string[] = [];
  blockLines(doc, '', lines);
  while (lines.length && !lines[lines.length - 1].trim()) lines.pop();
  return lines.join('\n');
}

function pictureSources(node: DocNode, out: string[]): void {
  if (node.type === 'image') out.push(typeof node.attrs?.src === 'string' ? node.attrs.src : '');
  for (const child of node.content ?? []) pictureSources(child, out);
}

const PICTURE_NAME = /^image-\d+\.[a-z0-9]+$/i;

function pictureExtension(src: string): string {
  const type = /^data:image\/([a-z0-9.+-]+)[;,]/i.exec(src)?.[1]?.toLowerCase();
  if (type === 'jpeg' || type === 'jpg') return 'jpg';
  if (type === 'gif' || type === 'webp') return type;
  return 'png';
}

// One name per picture (image-1.png, image-2.jpg, …), so a note that holds only pictures is not
// taken for empty. Names of real files attached to the note (dropped on the notch, kept in its
// `files` folder) stay: the page cannot remove those files, and dropping their names would
// leave them unreachable.
export function attachmentNames(doc: DocNode, existing: readonly string[]): string[] {
  const sources: string[] = [];
  pictureSources(doc, sources);
  const kept = existing.filter((name) => !PICTURE_NAME.test(name));
  const pictures = sources.map((src, i) => `image-${i + 1}.${pictureExtension(src)}`);
  return [...kept, ...pictures.filter((name) => !kept.includes(name))];
}

function escapeHtml(text: string): string {
  return text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
}

// The editor's starting HTML for a note that has no formatted form: one paragraph per line.
export function plainTextToHtml(body: string): string {
  if (!body.split(OBJECT).join('').trim()) return '';
  return body
    .split('\n')
    .map((raw) => raw.replace(/\r$/, '').split(OBJECT).join(''))
    .map((line) => (line.trim() ? `<p>${escapeHtml(line)}</p>` : '<p></p>'))
    .join('');
}

// Links the core opens from a note: web and mail addresses, the note's own attachments and
// saved explanations. Everything else (javascript:, file:, data:) never becomes a link.
const LINK_PREFIXES = ['https://', 'http://', 'mailto:', 'tw-file:', 'tidewick://explanation/'];

export function isNoteLink(url: string): boolean {
  const trimmed = url.trim().toLowerCase();
  return LINK_PREFIXES.some((prefix) => trimmed.startsWith(prefix) && trimmed.length > prefix.length);
}

// A plain click in the text places the caret, so a web address is opened with Ctrl held; a
// saved explanation's play link is a button, not text to edit, and plays on one click.
export function linkOpensOnClick(url: string, click: { ctrl: boolean; editable: boolean }): boolean {
  if (click.ctrl || !click.editable) return true;
  const trimmed = url.trim().toLowerCase();
  return trimmed.startsWith('tidewick://explanation/') && trimmed.length > 'tidewick://explanation/'.length;
}

// What the user typed into the link field, as a link: a bare address gets https://, an e-mail
// address gets mailto:; null when it cannot be a note link.
export function linkFromInput(input: string): string | null {
  const text = input.trim();
  if (!text || /\s/.test(text)) return null;
  if (isNoteLink(text)) return text;
  if (/^[a-z][a-z0-9+.-]*:/i.test(text) && !/^[^:/]+\.[a-z]{2,}:\d/i.test(text)) return null;
  if (/^[^@/]+@[^@/]+\.[a-z]{2,}$/i.test(text)) return `mailto:${text}`;
  if (/^[^/.]+\.[^/]+/.test(text) || text.startsWith('localhost')) return `https://${text}`;
  return null;
}

// The notes editor's font: the four styles of the settings and a size of 9 to 32.
const FONT_STACKS: Record<string, string> = {
  system: "system-ui, 'Cantarell', 'Noto Sans', sans-serif",
  rounded: "'Nunito', 'Varela Round', 'Comfortaa', ui-rounded, system-ui, sans-serif",
  serif: "'Iowan Old Style', 'Source Serif Pro', 'Noto Serif', 'DejaVu Serif', Georgia, serif",
  mono: "ui-monospace, 'JetBrains Mono', 'DejaVu Sans Mono', 'Noto Sans Mono', monospace",
};

export function editorFontFamily(style: string | undefined): string {
  return FONT_STACKS[style ?? ''] ?? FONT_STACKS.system;
}

export function editorFontSize(size: unknown): number {
  return typeof size === 'number' && Number.isFinite(size) && size >= 9 && size <= 32 ? Math.round(size) : 14;
}

// A note saved from the card whose formatting is not on this computer still carries its play
// line in the plain text; the page rebuilds the picture and the link from `note_explanation`.
const PLAY_LINE = /^[\u25B6\u25BA]\uFE0F?\s*Play this explanation\s*$/;

export function hasPlayLine(body: string): boolean {
  return body.split('\n').some((line) => PLAY_LINE.test(line.trim()));
}

export interface NoteExplanation {
  id: string;
  picture: string | null;
}

function isExplanationId(id: string): boolean {
  return /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i.test(id);
}

export function explanationViewHtml(body: string, explanation: NoteExplanation): string {
  const picture =
    explanation.picture && /^data:image\/(png|jpeg);base64,[A-Za-z0-9+/=]+$/.test(explanation.picture)
      ? `<p><img src="${explanation.picture}" alt="Explanation"></p>`
      : '';
  const link = isExplanationId(explanation.id)
    ? `<p><a href="tidewick://explanation/${explanation.id}"><b>▶&nbsp; Play this explanation</b></a></p>`
    : '';
  let placed = false;
  const html = body.split('\n').map((raw) => {
    const line = raw.replace(/\r$/, '');
    if (line.trim() === OBJECT) {
      if (placed || !picture) return '';
      placed = true;
      return picture;
    }
    if (PLAY_LINE.test(line.trim())) return link || `<p>${escapeHtml(line)}</p>`;
    const text = line.split(OBJECT).join('');
    return text.trim() ? `<p>${escapeHtml(text)}</p>` : '<p></p>';
  });
  return (placed ? '' : picture) + html.join('');
}
