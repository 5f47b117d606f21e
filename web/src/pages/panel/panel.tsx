// The answer panel: the marked picture, the question box, the answer's steps and the keys. The
// core sends the whole view ("panel"); what the person does goes back through `panel_event`.
import { StrictMode, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { createRoot } from 'react-dom/client';
import { invoke, listen } from '../../bridge';
import { iconPath } from '../../engine/icons';
import { reportPageErrors } from '../shared/page';
import { installTooltips } from '../shared/tooltips';
import {
  agoText,
  bodyKind,
  currentCaption,
  keyMessage,
  noticeText,
  placeholderFor,
  showsEnterSign,
  stepCount,
  stepTitle,
  type PanelView,
} from './view';
import './panel.css';

function send(msg: Record<string, unknown>): void {
  invoke('panel_event', { msg }).catch((failure: string) => console.error('panel: message not sent:', failure));
}

// The info sign drawn from the app's own icon set: "ⓘ" is in none of the fonts a desktop has.
function InfoMark() {
  return (
    <svg className="notice-mark" viewBox="0 0 18 18" aria-hidden="true" focusable="false">
      <path d={iconPath('info')} />
    </svg>
  );
}

function Thumbnail({ src }: { src: string }) {
  const [height, setHeight] = useState(28);
  const [width, setWidth] = useState<number | undefined>(undefined);
  return (
    <div className={`thumb${height >= 104 ? ' tall' : ''}`} style={{ height: Math.min(104, Math.max(28, height)) }}>
      <img
        src={src}
        alt=""
        style={{ width }}
        onLoad={(event) => {
          const img = event.currentTarget;
          const w = Math.min(316, img.naturalWidth / devicePixelRatio);
          setWidth(w);
          setHeight((img.naturalHeight / devicePixelRatio) * (w / (img.naturalWidth / devicePixelRatio)));
        }}
      />
    </div>
  );
}

function Panel() {
  const [view, setView] = useState<PanelView | null>(null);
  const [text, setText] = useState('');
  const [focused, setFocused] = useState(false);
  const [now, setNow] = useState(() => Date.now());
  const box = useRef<HTMLTextAreaElement>(null);
  const panel = useRef<HTMLDivElement>(null);
  const current = useRef<HTMLLIElement>(null);
  const lastFocus = useRef<number | undefined>(undefined);
  const viewRef = useRef<PanelView | null>(null);
  viewRef.current = view;
  // The box's text is the person's own once they type or click into it; until then it is the
  // question the view put there, and the arrow keys step.
  const edited = useRef(false);

  useEffect(() => {
    const unlisten = listen<PanelView | null>('panel', ({ payload }) => setView(payload ?? {}));
    void unlisten.then(() => send({ type: 'ready' }));
    const onKey = (event: KeyboardEvent) => {
      const inBox = document.activeElement === box.current;
      const msg = keyMessage(event.key, event.shiftKey, {
        inBox,
        text: box.current?.value ?? '',
        edited: edited.current,
        hasPicture: !!viewRef.current?.thumbnail,
      });
      if (!msg) return;
      event.preventDefault();
      if (msg.type === 'ask') box.current?.blur();
      send(msg);
    };
    addEventListener('keydown', onKey);
    const clock = setInterval(() => setNow(Date.now()), 30_000);
    return () => {
      removeEventListener('keydown', onKey);
      clearInterval(clock);
      void unlisten.then((fn) => fn());
    };
  }, []);

  // A new focus count puts the view's question into the box; asking takes the focus away.
  const asking = view?.status === 'asking';
  useEffect(() => {
    if (!view) return;
    if (view.focus !== lastFocus.current) {
      lastFocus.current = view.focus;
      edited.current = false;
      setText(view.question ?? '');
    }
    if (asking) box.current?.blur();
    else box.current?.focus();
  }, [view?.focus, asking]);

  useLayoutEffect(() => {
    const node = box.current;
    if (!node) return;
    node.style.height = 'auto';
    node.style.height = `${Math.min(80, node.scrollHeight)}px`;
  }, [text]);

  useEffect(() => {
    const node = panel.current;
    if (!node) return;
    const report = () => send({ type: 'size', height: Math.ceil(node.getBoundingClientRect().height) + 36 });
    report();
    const watch = new ResizeObserver(report);
    watch.observe(node);
    return () => watch.disconnect();
  }, []);

  useEffect(() => current.current?.scrollIntoView({ block: 'nearest' }), [view?.index]);

  const steps = view?.steps ?? [];
  const kind = view ? bodyKind(view) : 'none';
  const count = view ? stepCount(view) : null;
  const notice = view ? noticeText(view) : null;
  const caption = view ? currentCaption(view) : null;
  return (
    <div className="panel" ref={panel}>
      {view?.thumbnail && <Thumbnail src={view.thumbnail} />}
      <button type="button" className="close" title="Close (Esc)" onClick={() => send({ type: 'close' })}>
        ×
      </button>
      <div className="ask">
        <textarea
          ref={box}
          rows={1}
          value={text}
          placeholder={view ? placeholderFor(view) : 'Ask anything'}
          onFocus={() => setFocused(true)}
          onBlur={() => setFocused(false)}
          onPointerDown={() => (edited.current = true)}
          onChange={(event) => {
            edited.current = true;
            setText(event.target.value);
            send({ type: 'question', question: event.target.value });
          }}
        />
        {asking ? <span className="spinner" /> : showsEnterSign(focused, text) && <span className="enter">↩</span>}
      </div>
      {notice && (
        <p className="notice">
          <InfoMark />
          {notice}
        </p>
      )}
      {kind === 'failure' && <p className="failure">⚠ {view?.failure}</p>}
      {kind === 'steps' && (
        <>
          {view?.title && <p className="title">{view.title}</p>}
          <ol className="steps" style={{ maxHeight: Math.max(160, 0.55 * innerHeight) }}>
            {steps.map((step, i) => (
              <li
                key={i}
                ref={i === view?.index ? current : undefined}
                className={i === view?.index ? 'current' : undefined}
                onClick={() => send({ type: 'goto', index: i })}
              >
                <span className="number">{i + 1}</span>
                {stepTitle(step, i)}
              </li>
            ))}
          </ol>
          {caption && <p className="caption">{caption}</p>}
          {view?.savedAt != null && (
            <p className="saved">
              Saved answer, {agoText(view.savedAt, now)}
              {view.canAskAgain && (
                <button
                  type="button"
                  title="Ask Claude for a new answer. It replaces this saved one."
                  onClick={() => send({ type: 'askAgain' })}
                >
                  Ask again
                </button>
              )}
            </p>
          )}
        </>
      )}
      <div className="keys">
        {steps.length > 0 && (
          <span>
            <kbd>←</kbd>
            <kbd>→</kbd> step
          </span>
        )}
        <span>
          <kbd>esc</kbd> close
        </span>
        {view?.shortcut && (
          <span>
            <kbd>{view.shortcut}</kbd> new
          </span>
        )}
        {count && <span className="count">{count}</span>}
      </div>
    </div>
  );
}

reportPageErrors(send);
installTooltips();
createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <Panel />
  </StrictMode>,
);
