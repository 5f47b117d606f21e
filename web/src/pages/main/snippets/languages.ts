// The languages a snippet can be highlighted in, their names and file extensions, and the guess
// made from the code while the user has not picked one.
import hljs from 'highlight.js/lib/core';
import bash from 'highlight.js/lib/languages/bash';
import c from 'highlight.js/lib/languages/c';
import cpp from 'highlight.js/lib/languages/cpp';
import csharp from 'highlight.js/lib/languages/csharp';
import css from 'highlight.js/lib/languages/css';
import dockerfile from 'highlight.js/lib/languages/dockerfile';
import go from 'highlight.js/lib/languages/go';
import java from 'highlight.js/lib/languages/java';
import javascript from 'highlight.js/lib/languages/javascript';
import json from 'highlight.js/lib/languages/json';
import kotlin from 'highlight.js/lib/languages/kotlin';
import markdown from 'highlight.js/lib/languages/markdown';
import php from 'highlight.js/lib/languages/php';
import powershell from 'highlight.js/lib/languages/powershell';
import python from 'highlight.js/lib/languages/python';
import ruby from 'highlight.js/lib/languages/ruby';
import rust from 'highlight.js/lib/languages/rust';
import sql from 'highlight.js/lib/languages/sql';
import swift from 'highlight.js/lib/languages/swift';
import typescript from 'highlight.js/lib/languages/typescript';
import xml from 'highlight.js/lib/languages/xml';
import yaml from 'highlight.js/lib/languages/yaml';

export interface Language {
  // Stored in the snippet: ASCII letters and digits only, as the store accepts.
  id: string;
  label: string;
  extension: string;
  // The highlighter's grammar; none for plain text.
  grammar?: string;
}

export const PLAIN: Language = { id: 'plain', label: 'Plain text', extension: 'txt' };

export const LANGUAGES: readonly Language[] = [
  PLAIN,
  { id: 'bash', label: 'Shell', extension: 'sh', grammar: 'bash' },
  { id: 'c', label: 'C', extension: 'c', grammar: 'c' },
  { id: 'cpp', label: 'C++', extension: 'cpp', grammar: 'cpp' },
  { id: 'csharp', label: 'C#', extension: 'cs', grammar: 'csharp' },
  { id: 'css', label: 'CSS', extension: 'css', grammar: 'css' },
  { id: 'dockerfile', label: 'Dockerfile', extension: 'dockerfile', grammar: 'dockerfile' },
  { id: 'go', label: 'Go', extension: 'go', grammar: 'go' },
  { id: 'html', label: 'HTML', extension: 'html', grammar: 'xml' },
  { id: 'java', label: 'Java', extension: 'java', grammar: 'java' },
  { id: 'javascript', label: 'JavaScript', extension: 'js', grammar: 'javascript' },
  { id: 'json', label: 'JSON', extension: 'json', grammar: 'json' },
  { id: 'kotlin', label: 'Kotlin', extension: 'kt', grammar: 'kotlin' },
  { id: 'markdown', label: 'Markdown', extension: 'md', grammar: 'markdown' },
  { id: 'php', label: 'PHP', extension: 'php', grammar: 'php' },
  { id: 'powershell', label: 'PowerShell', extension: 'ps1', grammar: 'powershell' },
  { id: 'python', label: 'Python', extension: 'py', grammar: 'python' },
  { id: 'ruby', label: 'Ruby', extension: 'rb', grammar: 'ruby' },
  { id: 'rust', label: 'Rust', extension: 'rs', grammar: 'rust' },
  { id: 'sql', label: 'SQL', extension: 'sql', grammar: 'sql' },
  { id: 'swift', label: 'Swift', extension: 'swift', grammar: 'swift' },
  { id: 'typescript', label: 'TypeScript', extension: 'ts', grammar: 'typescript' },
  { id: 'yaml', label: 'YAML', extension: 'yaml', grammar: 'yaml' },
];

const grammars = {
  bash,
  c,
  cpp,
  csharp,
  css,
  dockerfile,
  go,
  java,
  javascript,
  json,
  kotlin,
  markdown,
  php,
  powershell,
  python,
  ruby,
  rust,
  sql,
  swift,
  typescript,
  xml,
  yaml,
};
for (const [name, grammar] of Object.entries(grammars)) hljs.registerLanguage(name, grammar);

// Names other apps and older records use for the same languages.
const ALIASES: Record<string, string> = {
  text: 'plain',
  txt: 'plain',
  plaintext: 'plain',
  sh: 'bash',
  shell: 'bash',
  zsh: 'bash',
  js: 'javascript',
  jsx: 'javascript',
  ts: 'typescript',
  tsx: 'typescript',
  py: 'python',
  'c++': 'cpp',
  cs: 'csharp',
  golang: 'go',
  htm: 'html',
  xml: 'html',
  yml: 'yaml',
  md: 'markdown',
  rb: 'ruby',
  rs: 'rust',
  kt: 'kotlin',
  ps1: 'powershell',
  objc: 'c',
};

const byId = new Map(LANGUAGES.map((language) => [language.id, language]));

// The language a stored id names, ignoring case and common aliases; unknown ids stay as they are,
// shown by their own name and not highlighted.
export function languageOf(id: string | undefined): Language {
  const key = (id ?? '').trim().toLowerCase();
  if (!key) return PLAIN;
  const known = byId.get(ALIASES[key] ?? key);
  if (known) return known;
  return { id: id!.trim(), label: id!.trim(), extension: 'txt' };
}

// Below this the highlighter is guessing; a wrong colour scheme is worse than none.
const MIN_RELEVANCE = 4;
const detectable = LANGUAGES.filter((language) => language.grammar).map((language) => language.grammar!);
const byGrammar = new Map(LANGUAGES.filter((l) => l.grammar).map((l) => [l.grammar!, l.id]));

function looksLikeJson(code: string): boolean {
  const text = code.trim();
  if (!/^[[{]/.test(text)) return false;
  try {
    JSON.parse(text);
    return true;
  } catch {
    return false;
  }
}

// Guessing reads every grammar over the text; the start of a long snippet tells as much.
const DETECT_CHARS = 6000;

// The language the code most likely is, "plain" when nothing stands out.
export function detectLanguage(code: string): string {
  if (!code.trim()) return PLAIN.id;
  if (looksLikeJson(code)) return 'json';
  const result = hljs.highlightAuto(code.slice(0, DETECT_CHARS), detectable);
  if (!result.language || result.relevance < MIN_RELEVANCE) return PLAIN.id;
  return byGrammar.get(result.language) ?? PLAIN.id;
}

function escapeHtml(text: string): string {
  return text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
}

// The code as highlighted HTML (the highlighter escapes the text it is given).
export function highlightHtml(code: string, languageId: string): string {
  const grammar = languageOf(languageId).grammar;
  if (!grammar) return escapeHtml(code);
  try {
    return hljs.highlight(code, { language: grammar, ignoreIllegals: true }).value;
  } catch {
    return escapeHtml(code);
  }
}
