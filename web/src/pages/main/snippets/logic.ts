// The snippets page's rules that do not need a page: counting, order, search, the language rule
// and the name proposed when saving to a file.
import { languageOf, PLAIN } from './languages';

// A snippet as `snippets_all` and the snippet commands answer it.
export interface Snippet {
  id: string;
  title: string;
  language: string;
  languageIsManual: boolean;
  code: string;
  source: string;
  isPinned: boolean;
  createdAt: string;
  updatedAt: string;
  lastCopiedAt?: string;
  copyCount: number;
}

// The change `snippet_create` and `snippet_edit` take; a missing key leaves the field alone.
export interface SnippetEdit {
  title?: string;
  code?: string;
  language?: string;
  languageIsManual?: boolean;
  source?: string;
  pinned?: boolean;
}

export function isBlankSnippet(snippet: Pick<Snippet, 'title' | 'code'>): boolean {
  return snippet.title.trim() === '' && snippet.code.trim() === '';
}

// Snippets whose code or title is not blank.
export function countSnippets(snippets: readonly Snippet[] | null): number {
  return (snippets ?? []).filter((snippet) => !isBlankSnippet(snippet)).length;
}

function time(text: string | undefined): number {
  const value = text ? Date.parse(text) : NaN;
  return Number.isNaN(value) ? 0 : value;
}

// Pinned first, then the most recently changed.
export function sortSnippets(snippets: readonly Snippet[]): Snippet[] {
  return [...snippets].sort(
    (a, b) =>
      Number(b.isPinned) - Number(a.isPinned) ||
      time(b.updatedAt) - time(a.updatedAt) ||
      time(b.createdAt) - time(a.createdAt) ||
      a.id.localeCompare(b.id),
  );
}

// Every word of the query must appear in the title, the code or the language (id or name),
// ignoring case.
export function matchesSearch(snippet: Snippet, query: string): boolean {
  const words = query.toLowerCase().split(/\s+/).filter(Boolean);
  if (words.length === 0) return true;
  const language = languageOf(snippet.language);
  const haystack = [snippet.title, snippet.code, snippet.language, language.label].join('\n').toLowerCase();
  return words.every((word) => haystack.includes(word));
}

export function filterSnippets(snippets: readonly Snippet[], query: string): Snippet[] {
  return sortSnippets(snippets.filter((snippet) => matchesSearch(snippet, query)));
}

// The language fields to send after the code changed: a language the user picked stays; otherwise
// the guess follows the code. Nothing when the language is already right.
export function languageAfterCodeChange(
  snippet: Pick<Snippet, 'language' | 'languageIsManual'>,
  code: string,
  detect: (code: string) => string,
): SnippetEdit {
  if (snippet.languageIsManual) return {};
  const guessed = detect(code);
  return guessed === snippet.language ? {} : { language: guessed };
}

// The picker's choice: "auto" hands the language back to the guess, anything else fixes it.
export function languagePicked(choice: string, code: string, detect: (code: string) => string): SnippetEdit {
  if (choice === 'auto') return { language: detect(code), languageIsManual: false };
  return { language: languageOf(choice).id, languageIsManual: true };
}

const MAX_STEM = 60;

// A file name for the snippet: its title made safe (else its first code line, else "snippet"),
// with its language's extension unless the title already ends in one.
export function proposedFileName(snippet: Pick<Snippet, 'title' | 'code' | 'language'>): string {
  const extension = languageOf(snippet.language).extension || PLAIN.extension;
  const title = snippet.title.trim();
  if (/^[\w .-]+\.[A-Za-z0-9]{1,12}$/.test(title) && !/^\./.test(title)) return title;
  const firstLine = snippet.code.trim().split('\n', 1)[0] ?? '';
  const stem =
    (title || firstLine)
      .toLowerCase()
      .replace(/[^a-z0-9]+/g, '-')
      .replace(/^-+|-+$/g, '')
      .slice(0, MAX_STEM)
      .replace(/-+$/, '') || 'snippet';
  return `${stem}.${extension}`;
}

// A short line for the list: the title, else the first line of code that says something (has a
// letter or digit; a lone brace says little), else the first line that is not blank.
export function snippetHeading(snippet: Pick<Snippet, 'title' | 'code'>): string {
  const title = snippet.title.trim();
  if (title) return title;
  const lines = snippet.code.slice(0, 4000).split('\n');
  const line = lines.find((text) => /[\p{L}\p{N}]/u.test(text)) ?? lines.find((text) => text.trim());
  return line ? line.trim() : 'Untitled snippet';
}

// The code shown under the heading in the list: an untitled snippet leaves out its heading line.
export function rowPreview(snippet: Pick<Snippet, 'title' | 'code'>): string {
  if (snippet.title.trim()) return codePreview(snippet.code);
  const heading = snippetHeading(snippet);
  const lines = snippet.code.slice(0, 4000).split('\n');
  const at = lines.findIndex((text) => text.trim() === heading);
  return codePreview(at < 0 ? snippet.code : lines.slice(at + 1).join('\n'));
}

// The first few lines of code, for the list's preview.
export function codePreview(code: string, lines = 2): string {
  // Only the start can show; a snippet may be half a megabyte.
  return code
    .slice(0, 4000)
    .split('\n')
    .filter((line) => line.trim())
    .slice(0, lines)
    .map((line) => line.replace(/\t/g, '  ').slice(0, 120))
    .join('\n');
}

// The shell's list with what this page already knows and the shell's copy may not show yet:
// snippets just made here (added) and ones just removed here (removed).
export function mergeSnippets(
  fromShell: readonly Snippet[],
  added: ReadonlyMap<string, Snippet>,
  removed: ReadonlySet<string>,
): Snippet[] {
  const list = fromShell.filter((snippet) => !removed.has(snippet.id));
  const known = new Set(list.map((snippet) => snippet.id));
  for (const [id, snippet] of added) if (!known.has(id) && !removed.has(id)) list.push(snippet);
  return list;
}
