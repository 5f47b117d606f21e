// The rich-text editor of one note: TipTap over the note's `content.html`, with a calm toolbar,
// links the core opens, and pictures pasted or dropped in as data: URLs.
import { EditorContent, useEditor, useEditorState, type Editor } from '@tiptap/react';
import StarterKit from '@tiptap/starter-kit';
import Image from '@tiptap/extension-image';
import { TaskItem, TaskList } from '@tiptap/extension-list';
import { Placeholder } from '@tiptap/extensions';
import { Color, TextStyle } from '@tiptap/extension-text-style';
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { isNoteLink, linkFromInput, linkOpensOnClick, type DocNode } from './docText';
import { HeadingIcon, icons } from './icons';
import { isPictureFile, pictureToDataUrl } from './pictures';

export interface NoteEditorProps {
  // Starting HTML; a new `seq` replaces what the editor shows (a change made elsewhere).
  html: string;
  seq: number;
  readOnly: boolean;
  fontFamily: string;
  fontSize: number;
  // Called on every change the user makes; the reader gives the document when a save goes out.
  onChange(read: () => { html: string; doc: DocNode }): void;
  onBlur(): void;
  onOpenLink(url: string): void;
  onError(text: string): void;
  // Hands the editor up so the title field can move the caret into it.
  onReady?(editor: Editor | null): void;
}

function ToolButton(props: {
  label: string;
  shortcut?: string;
  active?: boolean;
  disabled?: boolean;
  onClick(): void;
  children: ReactNode;
}) {
  const title = props.shortcut ? `${props.label} (${props.shortcut})` : props.label;
  return (
    <button
      type="button"
      className={'notes-tool' + (props.active ? ' is-active' : '')}
      title={title}
      aria-label={props.label}
      aria-pressed={props.active}
      disabled={props.disabled}
      // Keeps the editor's selection while the toolbar is used.
      onMouseDown={(event) => event.preventDefault()}
      onClick={props.onClick}
    >
      {props.children}
    </button>
  );
}

function LinkBar({ editor, onClose }: { editor: Editor; onClose(): void }) {
  const current = (editor.getAttributes('link').href as string | undefined) ?? '';
  const [value, setValue] = useState(current);
  const [invalid, setInvalid] = useState(false);
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => input.current?.focus(), []);

  const apply = () => {
    if (!value.trim()) {
      editor.chain().focus().extendMarkRange('link').unsetLink().run();
      onClose();
      return;
    }
    const href = linkFromInput(value);
    if (!href) {
      setInvalid(true);
      return;
    }
    const chain = editor.chain().focus().extendMarkRange('link');
    if (editor.state.selection.empty && !editor.isActive('link'))
      chain.insertContent({ type: 'text', text: value.trim(), marks: [{ type: 'link', attrs: { href } }] }).run();
    else chain.setLink({ href }).run();
    onClose();
  };

  return (
    <div className="notes-linkbar">
      <input
        ref={input}
        className={'notes-linkbar-input' + (invalid ? ' is-invalid' : '')}
        value={value}
        placeholder="Web or mail address"
        aria-label="Link address"
        aria-invalid={invalid}
        onChange={(event) => {
          setValue(event.target.value);
          setInvalid(false);
        }}
        onKeyDown={(event) => {
          if (event.key === 'Enter') {
            event.preventDefault();
            apply();
          } else if (event.key === 'Escape') {
            event.preventDefault();
            onClose();
            editor.commands.focus();
          }
        }}
      />
      {invalid && <span className="notes-linkbar-hint">Only web and mail addresses can be links.</span>}
      <button type="button" className="notes-button is-quiet" onClick={apply}>
        {current ? 'Update' : 'Add link'}
      </button>
      {current && (
        <button
          type="button"
          className="notes-button is-quiet"
          onClick={() => {
            editor.chain().focus().extendMarkRange('link').unsetLink().run();
            onClose();
          }}
        >
          Remove
        </button>
      )}
    </div>
  );
}

function Toolbar(props: {
  editor: Editor;
  onPicture(): void;
  linking: boolean;
  setLinking(on: boolean): void;
}) {
  const { editor, linking, setLinking } = props;
  const state = useEditorState({
    editor,
    selector: ({ editor: e }) => ({
      bold: e.isActive('bold'),
      italic: e.isActive('italic'),
      strike: e.isActive('strike'),
      code: e.isActive('code'),
      h1: e.isActive('heading', { level: 1 }),
      h2: e.isActive('heading', { level: 2 }),
      bullets: e.isActive('bulletList'),
      numbers: e.isActive('orderedList'),
      tasks: e.isActive('taskList'),
      quote: e.isActive('blockquote'),
      codeBlock: e.isActive('codeBlock'),
      link: e.isActive('link'),
    }),
  });
  // Focusing again would reset the selection and with it a mark chosen for the next letters.
  const run = () =>
    editor.view.dom.contains(document.activeElement) ? editor.chain() : editor.chain().focus();

  return (
    <div className="notes-toolbar-wrap">
      <div className="notes-toolbar" role="toolbar" aria-label="Formatting">
        <ToolButton label="Heading" active={state.h1} onClick={() => run().toggleHeading({ level: 1 }).run()}>
          <HeadingIcon level={1} />
        </ToolButton>
        <ToolButton label="Subheading" active={state.h2} onClick={() => run().toggleHeading({ level: 2 }).run()}>
          <HeadingIcon level={2} />
        </ToolButton>
        <span className="notes-tool-gap" />
        <ToolButton label="Bold" shortcut="Ctrl+B" active={state.bold} onClick={() => run().toggleBold().run()}>
          {icons.bold}
        </ToolButton>
        <ToolButton label="Italic" shortcut="Ctrl+I" active={state.italic} onClick={() => run().toggleItalic().run()}>
          {icons.italic}
        </ToolButton>
        <ToolButton
          label="Strikethrough"
          shortcut="Ctrl+Shift+S"
          active={state.strike}
          onClick={() => run().toggleStrike().run()}
        >
          {icons.strike}
        </ToolButton>
        <ToolButton label="Inline code" shortcut="Ctrl+E" active={state.code} onClick={() => run().toggleCode().run()}>
          {icons.code}
        </ToolButton>
        <span className="notes-tool-gap" />
        <ToolButton
          label="Bulleted list"
          shortcut="Ctrl+Shift+8"
          active={state.bullets}
          onClick={() => run().toggleBulletList().run()}
        >
          {icons.bullets}
        </ToolButton>
        <ToolButton
          label="Numbered list"
          shortcut="Ctrl+Shift+7"
          active={state.numbers}
          onClick={() => run().toggleOrderedList().run()}
        >
          {icons.numbers}
        </ToolButton>
        <ToolButton
          label="Checklist"
          shortcut="Ctrl+Shift+9"
          active={state.tasks}
          onClick={() => run().toggleTaskList().run()}
        >
          {icons.tasks}
        </ToolButton>
        <ToolButton label="Quote" shortcut="Ctrl+Shift+B" active={state.quote} onClick={() => run().toggleBlockquote().run()}>
          {icons.quote}
        </ToolButton>
        <ToolButton
          label="Code block"
          shortcut="Ctrl+Alt+C"
          active={state.codeBlock}
          onClick={() => run().toggleCodeBlock().run()}
        >
          {icons.codeBlock}
        </ToolButton>
        <span className="notes-tool-gap" />
        <ToolButton label="Link" shortcut="Ctrl+K" active={state.link || linking} onClick={() => setLinking(!linking)}>
          {icons.link}
        </ToolButton>
        <ToolButton label="Picture" onClick={props.onPicture}>
          {icons.picture}
        </ToolButton>
      </div>
      {linking && <LinkBar editor={editor} onClose={() => setLinking(false)} />}
    </div>
  );
}

export function NoteEditor(props: NoteEditorProps) {
  const latest = useRef(props);
  latest.current = props;
  const fileInput = useRef<HTMLInputElement>(null);
  const editorRef = useRef<Editor | null>(null);
  const [linking, setLinking] = useState(false);

  const insertPictures = async (editor: Editor, files: File[], at?: number) => {
    for (const file of files) {
      try {
        const src = await pictureToDataUrl(file);
        const chain = editor.chain().focus();
        if (at !== undefined) chain.insertContentAt(at, { type: 'image', attrs: { src, alt: file.name } });
        else chain.setImage({ src, alt: file.name });
        chain.run();
      } catch (failure) {
        latest.current.onError(typeof failure === 'string' ? failure : 'That picture could not be added.');
      }
    }
  };

  const editor = useEditor(
    {
      extensions: [
        StarterKit.configure({
          heading: { levels: [1, 2, 3] },
          link: {
            openOnClick: false,
            autolink: true,
            linkOnPaste: true,
            defaultProtocol: 'https',
            protocols: ['tw-file', 'tidewick', 'mailto'],
            HTMLAttributes: { target: null, rel: null },
            isAllowedUri: (url) => isNoteLink(url),
          },
        }),
        Image.configure({ inline: true, allowBase64: true }),
        TaskList,
        TaskItem.configure({ nested: true }),
        // Keeps the coloured lines of notes saved from the card when they are edited here.
        TextStyle,
        Color,
        Placeholder.configure({ placeholder: 'Write something…' }),
      ],
      content: props.html,
      editable: !props.readOnly,
      editorProps: {
        attributes: { class: 'notes-prose', 'aria-label': 'Note text', spellcheck: 'true' },
        // Pictures from the web cannot load here (the page takes no remote content): they are
        // left out rather than kept as broken frames.
        transformPastedHTML: (html) => html.replace(/<img\b(?![^>]*\ssrc=["']?data:)[^>]*>/gi, ''),
        handlePaste: (_view, event) => {
          const files = [...(event.clipboardData?.files ?? [])].filter(isPictureFile);
          if (!files.length || !editorRef.current) return false;
          void insertPictures(editorRef.current, files);
          return true;
        },
        handleDrop: (view, event, _slice, moved) => {
          if (moved) return false;
          const files = [...(event.dataTransfer?.files ?? [])].filter(isPictureFile);
          if (!files.length || !editorRef.current) return false;
          const at = view.posAtCoords({ left: event.clientX, top: event.clientY })?.pos;
          event.preventDefault();
          void insertPictures(editorRef.current, files, at);
          return true;
        },
        handleKeyDown: (_view, event) => {
          if ((event.ctrlKey || event.metaKey) && !event.shiftKey && !event.altKey && event.key.toLowerCase() === 'k') {
            setLinking(true);
            return true;
          }
          return false;
        },
        handleDOMEvents: {
          click: (view, event) => {
            const anchor = (event.target as HTMLElement | null)?.closest?.('a[href]');
            if (!anchor) return false;
            event.preventDefault();
            const href = anchor.getAttribute('href') ?? '';
            if (linkOpensOnClick(href, { ctrl: event.ctrlKey || event.metaKey, editable: view.editable }))
              latest.current.onOpenLink(href);
            return true;
          },
        },
      },
      onUpdate: ({ editor: e, transaction }) => {
        if (!transaction.docChanged) return;
        latest.current.onChange(() => ({ html: e.getHTML(), doc: e.getJSON() as DocNode }));
      },
      onBlur: () => latest.current.onBlur(),
    },
    [],
  );
  editorRef.current = editor;

  useEffect(() => {
    props.onReady?.(editor);
    return () => props.onReady?.(null);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [editor]);

  // A version of the note that came from elsewhere replaces the text without counting as an edit.
  const shownSeq = useRef(props.seq);
  useEffect(() => {
    if (!editor || shownSeq.current === props.seq) return;
    shownSeq.current = props.seq;
    editor.commands.setContent(props.html, { emitUpdate: false });
  }, [editor, props.seq, props.html]);

  useEffect(() => {
    if (editor && editor.isEditable === props.readOnly) editor.setEditable(!props.readOnly, false);
  }, [editor, props.readOnly]);

  if (!editor) return null;
  return (
    <div
      className="notes-editor"
      style={{ ['--notes-editor-font' as string]: props.fontFamily, ['--notes-editor-size' as string]: `${props.fontSize}px` }}
    >
      {!props.readOnly && (
        <Toolbar
          editor={editor}
          linking={linking}
          setLinking={setLinking}
          onPicture={() => fileInput.current?.click()}
        />
      )}
      <EditorContent editor={editor} className="notes-editor-body" />
      <input
        ref={fileInput}
        type="file"
        accept="image/png,image/jpeg,image/gif,image/webp"
        multiple
        hidden
        onChange={(event) => {
          const files = [...(event.target.files ?? [])];
          event.target.value = '';
          void insertPictures(editor, files);
        }}
      />
    </div>
  );
}
