// An editable code area with its highlighting drawn underneath: the text area is transparent
// and lies exactly over a highlighted copy of the same text.
import { forwardRef, useMemo, type KeyboardEvent } from 'react';
import { highlightHtml } from './languages';

// Past this size highlighting every keystroke would make typing lag.
const MAX_HIGHLIGHTED_CHARS = 60_000;

interface CodeEditorProps {
  code: string;
  language: string;
  onChange(code: string): void;
  onBlur(): void;
  onEscape(): void;
}

function insertAtCursor(area: HTMLTextAreaElement, text: string, onChange: (code: string) => void) {
  area.focus();
  // execCommand keeps the text area's own undo history; the fallback loses it.
  if (document.execCommand?.('insertText', false, text)) return;
  const { selectionStart, selectionEnd, value } = area;
  const next = value.slice(0, selectionStart) + text + value.slice(selectionEnd);
  onChange(next);
  requestAnimationFrame(() =>
    area.setSelectionRange(selectionStart + text.length, selectionStart + text.length),
  );
}

export const CodeEditor = forwardRef<HTMLTextAreaElement, CodeEditorProps>(function CodeEditor(
  { code, language, onChange, onBlur, onEscape },
  ref,
) {
  // Not deferred: the text the user sees is this layer, so it must never lag the typing.
  const html = useMemo(
    // A closing line break keeps the last empty line as tall as the text area's.
    () => `${highlightHtml(code, code.length > MAX_HIGHLIGHTED_CHARS ? 'plain' : language)}\n`,
    [code, language],
  );

  const onKeyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (event.key === 'Tab' && !event.ctrlKey && !event.altKey && !event.metaKey && !event.shiftKey) {
      event.preventDefault();
      insertAtCursor(event.currentTarget, code.includes('\t') ? '\t' : '  ', onChange);
    } else if (event.key === 'Escape') {
      event.preventDefault();
      onEscape();
    }
  };

  return (
    <div className="snip-code">
      <div className="snip-code-inner">
        <pre className="snip-code-layer hljs" aria-hidden="true">
          <code dangerouslySetInnerHTML={{ __html: html }} />
        </pre>
        <textarea
          ref={ref}
          className="snip-code-input"
          value={code}
          spellCheck={false}
          autoCapitalize="off"
          autoComplete="off"
          autoCorrect="off"
          aria-label="Code"
          placeholder="Paste or type code"
          onChange={(event) => onChange(event.target.value)}
          onBlur={onBlur}
          onKeyDown={onKeyDown}
        />
      </div>
    </div>
  );
});
