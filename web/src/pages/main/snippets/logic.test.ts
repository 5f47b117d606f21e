import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createEditQueue } from './editQueue';
import { detectLanguage, highlightHtml, languageOf } from './languages';
import {
  countSnippets,
  filterSnippets,
  languageAfterCodeChange,
  languagePicked,
  mergeSnippets,
  proposedFileName,
  rowPreview,
  snippetHeading,
  sortSnippets,
  type Snippet,
  type SnippetEdit,
} from './logic';

function snippet(fields: Partial<Snippet> = {}): Snippet {
  return {
    id: fields.id ?? 'a',
    title: '',
    language: 'plain',
    languageIsManual: false,
    code: '',
    source: '',
    isPinned: false,
    createdAt: '2026-03-01T10:00:00Z',
    updatedAt: '2026-03-01T10:00:00Z',
    copyCount: 0,
    ...fields,
  };
}

describe('countSnippets', () => {
  const cases: [string, Partial<Snippet>[], number][] = [
    ['none', [], 0],
    ['an empty new one', [{}], 0],
    ['blanks and line breaks only', [{ title: '  ', code: ' \n\t\n' }], 0],
    ['title only', [{ title: 'Query' }], 1],
    ['code only', [{ code: 'select 1;' }], 1],
    ['a mix', [{ title: 'x' }, {}, { code: 'y' }, { title: ' ', code: ' ' }], 2],
  ];
  it.each(cases)('%s', (_name, list, expected) => {
    expect(countSnippets(list.map((fields, i) => snippet({ id: String(i), ...fields })))).toBe(expected);
  });
  it('takes no list as none', () => expect(countSnippets(null)).toBe(0));
});

describe('order and search', () => {
  const list = [
    snippet({
      id: 'old',
      title: 'Old query',
      code: 'select * from users;',
      language: 'sql',
      updatedAt: '2026-01-01T00:00:00Z',
    }),
    snippet({
      id: 'new',
      title: 'Fetch helper',
      code: 'await fetch(url)',
      language: 'javascript',
      updatedAt: '2026-03-05T00:00:00Z',
    }),
    snippet({
      id: 'pinned',
      title: 'Deploy',
      code: 'git push origin main',
      language: 'bash',
      isPinned: true,
      updatedAt: '2025-12-01T00:00:00Z',
    }),
    snippet({
      id: 'mid',
      title: '',
      code: 'def main():\n    pass',
      language: 'python',
      updatedAt: '2026-02-01T00:00:00Z',
    }),
  ];

  it('puts pinned first, then the newest change', () => {
    expect(sortSnippets(list).map((s) => s.id)).toEqual(['pinned', 'new', 'mid', 'old']);
  });

  it.each([
    ['', ['pinned', 'new', 'mid', 'old']],
    ['QUERY', ['old']],
    ['main', ['pinned', 'mid']],
    ['python', ['mid']],
    ['JavaScript', ['new']],
    ['shell', ['pinned']],
    ['select users', ['old']],
    ['select python', []],
    ['   ', ['pinned', 'new', 'mid', 'old']],
  ])('search %j', (query, expected) => {
    expect(filterSnippets(list, query).map((s) => s.id)).toEqual(expected);
  });
});

describe('language rule', () => {
  const detect = (code: string) => (code.includes('def ') ? 'python' : 'plain');
  const cases: [string, Partial<Snippet>, string, SnippetEdit][] = [
    ['auto follows the code', { language: 'plain' }, 'def f(): pass', { language: 'python' }],
    ['auto already right sends nothing', { language: 'python' }, 'def f(): pass', {}],
    ['auto falls back to plain', { language: 'python' }, 'hello', { language: 'plain' }],
    ['a picked language stays', { language: 'sql', languageIsManual: true }, 'def f(): pass', {}],
  ];
  it.each(cases)('%s', (_name, fields, code, expected) => {
    expect(languageAfterCodeChange(snippet(fields), code, detect)).toEqual(expected);
  });

  it.each([
    ['auto', 'def f(): pass', { language: 'python', languageIsManual: false }],
    ['rust', 'def f(): pass', { language: 'rust', languageIsManual: true }],
    ['JS', '', { language: 'javascript', languageIsManual: true }],
  ])('picking %s', (choice, code, expected) => {
    expect(languagePicked(choice, code, detect)).toEqual(expected);
  });
});

describe('detectLanguage', () => {
  it.each([
    ['', 'plain'],
    ['   \n ', 'plain'],
    ['Buy milk and eggs', 'plain'],
    ['{"name": "tidewick", "tags": [1, 2]}', 'json'],
    ['SELECT name, count(*) FROM users WHERE age > 30 GROUP BY name ORDER BY name;', 'sql'],
    [
      'def greet(name):\n    print(f"hello {name}")\n\nif __name__ == "__main__":\n    greet("world")\n',
      'python',
    ],
    ['#include <iostream>\n\nint main() {\n  std::cout << "hi" << std::endl;\n  return 0;\n}\n', 'cpp'],
    [
      'fn main() {\n    let mut v: Vec<i32> = Vec::new();\n    v.push(1);\n    println!("{:?}", v);\n}\n',
      'rust',
    ],
    ['package main\n\nimport "fmt"\n\nfunc main() {\n\tfmt.Println("hi")\n}\n', 'go'],
  ])('%j → %s', (code, expected) => {
    expect(detectLanguage(code)).toBe(expected);
  });
});

describe('languages and highlighting', () => {
  it.each([
    ['python', 'Python'],
    ['PY', 'Python'],
    ['js', 'JavaScript'],
    ['', 'Plain text'],
    ['plaintext', 'Plain text'],
    ['cobol', 'cobol'],
  ])('languageOf(%j) is %s', (id, label) => {
    expect(languageOf(id).label).toBe(label);
  });

  it('escapes markup in code it does not highlight', () => {
    expect(highlightHtml('<b>&</b>', 'plain')).toBe('&lt;b&gt;&amp;&lt;/b&gt;');
    expect(highlightHtml('<b>&</b>', 'cobol')).toBe('&lt;b&gt;&amp;&lt;/b&gt;');
  });

  it('marks keywords and escapes markup in highlighted code', () => {
    const html = highlightHtml('if a < b:\n    return "<x>"', 'python');
    expect(html).toContain('<span class="hljs-keyword">if</span>');
    expect(html).toContain('&lt;x&gt;');
    expect(html).not.toContain('<x>');
  });
});

describe('file names and headings', () => {
  it.each([
    [{ title: 'My Query!', language: 'sql' }, 'my-query.sql'],
    [{ title: 'deploy.sh', language: 'plain' }, 'deploy.sh'],
    [{ title: '', code: '\n  SELECT 1;\n', language: 'sql' }, 'select-1.sql'],
    [{ title: '', code: '', language: 'python' }, 'snippet.py'],
    [{ title: 'Ünïcode ✓', language: 'cobol' }, 'n-code.txt'],
    [{ title: '.bashrc', language: 'bash' }, 'bashrc.sh'],
    [{ title: 'x'.repeat(80), language: 'go' }, `${'x'.repeat(60)}.go`],
  ])('proposedFileName %#', (fields, expected) => {
    expect(proposedFileName(snippet(fields))).toBe(expected);
  });

  it.each([
    [{ title: ' Query ' }, 'Query'],
    [{ code: '\n\n  select 1;\nselect 2;' }, 'select 1;'],
    [{ code: '{\n  "a": 1\n}' }, '"a": 1'],
    [{ code: '{\n}\n' }, '{'],
    [{}, 'Untitled snippet'],
  ])('snippetHeading %#', (fields, expected) => {
    expect(snippetHeading(snippet(fields))).toBe(expected);
  });

  it.each([
    [{ title: 'T', code: 'a\nb\nc' }, 'a\nb'],
    [{ code: '{\n  "a": 1,\n  "b": 2\n}' }, '  "b": 2\n}'],
    [{ code: 'only line' }, ''],
  ])('rowPreview %#', (fields, expected) => {
    expect(rowPreview(snippet(fields))).toBe(expected);
  });
});

describe('edit queue', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  function setup() {
    const sent: [string, SnippetEdit][] = [];
    const answers: (() => void)[] = [];
    const queue = createEditQueue<SnippetEdit>({
      delayMs: 400,
      send: (id, edit) => {
        sent.push([id, edit]);
        return new Promise<void>((resolve) => answers.push(resolve));
      },
    });
    return { queue, sent, answers };
  }

  it('merges keystrokes into one edit after the pause', () => {
    const { queue, sent } = setup();
    queue.change('a', { code: 'h' });
    vi.advanceTimersByTime(300);
    queue.change('a', { code: 'he' });
    queue.change('a', { title: 'T' });
    vi.advanceTimersByTime(399);
    expect(sent).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(sent).toEqual([['a', { code: 'he', title: 'T' }]]);
  });

  it('flushes at once and keeps snippets apart', async () => {
    const { queue, sent, answers } = setup();
    queue.change('a', { code: 'x' });
    queue.change('b', { title: 'y' });
    const flushed = queue.flush();
    expect(sent).toEqual([
      ['a', { code: 'x' }],
      ['b', { title: 'y' }],
    ]);
    expect(queue.hasPending('a')).toBe(true);
    answers.forEach((answer) => answer());
    await flushed;
    expect(queue.hasPending('a')).toBe(false);
    vi.advanceTimersByTime(1000);
    expect(sent).toHaveLength(2);
  });

  it('sends a later edit only after the earlier one answered', async () => {
    const { queue, sent, answers } = setup();
    queue.change('a', { code: 'one' });
    void queue.flush('a');
    queue.change('a', { code: 'two' });
    const second = queue.flush('a');
    await Promise.resolve();
    expect(sent).toEqual([['a', { code: 'one' }]]);
    answers[0]!();
    await vi.waitFor(() => expect(sent).toHaveLength(2));
    expect(sent[1]).toEqual(['a', { code: 'two' }]);
    answers[1]!();
    await second;
  });

  it('reports a failed send and goes on', async () => {
    const failures: string[] = [];
    const queue = createEditQueue<SnippetEdit>({
      delayMs: 10,
      send: (_id, edit) =>
        edit.code === 'bad' ? Promise.reject('That snippet is not here any more.') : Promise.resolve(),
      onError: (_id, text) => failures.push(text),
    });
    queue.change('a', { code: 'bad' });
    await queue.flush('a');
    queue.change('a', { code: 'good' });
    await queue.flush('a');
    expect(failures).toEqual(['That snippet is not here any more.']);
  });
});

describe('mergeSnippets', () => {
  const a = snippet({ id: 'a' });
  const b = snippet({ id: 'b' });
  const made = snippet({ id: 'made' });
  const cases: [string, Snippet[], Snippet[], string[], string[]][] = [
    ['the shell list as it is', [a, b], [], [], ['a', 'b']],
    ['a snippet made here that the shell has not read yet', [a], [made], [], ['a', 'made']],
    ['made here and already in the shell list, once', [a, made], [made], [], ['a', 'made']],
    ['removed here, the shell not caught up', [a, b], [], ['b'], ['a']],
    ['made and then removed here', [a], [made], ['made'], ['a']],
  ];
  it.each(cases)('%s', (_name, fromShell, added, removed, expected) => {
    const merged = mergeSnippets(fromShell, new Map(added.map((item) => [item.id, item])), new Set(removed));
    expect(merged.map((item) => item.id)).toEqual(expected);
  });
});
