import { StrictMode, useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { createRoot } from 'react-dom/client';
import { invoke, listen } from '../../bridge';
import { installTooltips } from '../shared/tooltips';
import {
  addPoint,
  asMode,
  finishStroke,
  isPrintableKey,
  placeBeside,
  QUESTION_BOX,
  strokeBox,
  TEXT_CARD,
  textContextLine,
  traceInk,
  type AskMode,
  type Box,
  type Point,
  type Size,
  type TextResult,
} from './geometry';
import './mark.css';

interface MarkBegin {
  run?: number;
  problem?: string | null;
  draft?: string;
  context?: string;
}

interface MarkStroke {
  points?: ([number, number] | null)[];
  done?: boolean;
}

interface SelftestDraw {
  points?: [number, number][];
  question?: string;
}

type Pick = 'text' | 'visual';

interface QuestionBox {
  mark: Box | null;
  at: Point;
}

interface TextCard {
  title: string;
  line: string;
  text: string;
  context: string;
  code: boolean;
  copied: boolean;
  saved: { notes: boolean; snippet: boolean };
}

const ASK_FADE_MS = 2500;
const ASK_CLOSE_MS = 750;

const quiet = () => {};
const view = (): Size => ({ width: innerWidth, height: innerHeight });
const pairs = (stroke: readonly Point[]) => stroke.map((p) => [p.x, p.y]);

function MarkPage() {
  const canvas = useRef<HTMLCanvasElement>(null);
  const field = useRef<HTMLInputElement>(null);
  const boxElement = useRef<HTMLFormElement>(null);
  const textArea = useRef<HTMLTextAreaElement>(null);
  const doneButton = useRef<HTMLButtonElement>(null);

  // What the handlers read at once lives in refs; React draws only the boxes and classes.
  const stroke = useRef<Point[]>([]);
  const drawing = useRef(false);
  const fromGesture = useRef(false);
  const pendingDone = useRef<Promise<string | null> | null>(null);
  const busy = useRef(false);
  const run = useRef(0);
  const problemText = useRef('');
  const draft = useRef('');
  const modeRef = useRef<AskMode>('auto');
  const picks = useRef(0);
  const fadeTimers = useRef<number[]>([]);
  const frame = useRef(0);

  const [classes, setClasses] = useState<Set<string>>(new Set());
  const [context, setContext] = useState('');
  const [problem, setProblem] = useState('');
  const [question, setQuestion] = useState('');
  const [box, setBox] = useState<QuestionBox | null>(null);
  const [boxProblem, setBoxProblem] = useState('');
  const [mode, setModeState] = useState<AskMode>('auto');
  const [pick, setPick] = useState<Pick>('visual');
  const [card, setCard] = useState<TextCard | null>(null);
  const [cardAt, setCardAt] = useState<Point>({ x: 0, y: 0 });

  const setState = useCallback((add: string[], remove: string[] = []) => {
    setClasses((old) => {
      const next = new Set(old);
      for (const name of remove) next.delete(name);
      for (const name of add) next.add(name);
      return next;
    });
  }, []);

  const redraw = useCallback(() => {
    frame.current = 0;
    const element = canvas.current;
    const ctx = element?.getContext('2d');
    if (!element || !ctx) return;
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.clearRect(0, 0, element.width, element.height);
    ctx.setTransform(devicePixelRatio, 0, 0, devicePixelRatio, 0, 0);
    traceInk(ctx, stroke.current);
  }, []);

  // One paint per display frame, however many pointer events arrive in it.
  const scheduleDraw = useCallback(() => {
    if (!frame.current) frame.current = requestAnimationFrame(redraw);
  }, [redraw]);

  const sizeCanvas = useCallback(() => {
    const element = canvas.current;
    if (!element) return;
    element.width = Math.round(innerWidth * devicePixelRatio);
    element.height = Math.round(innerHeight * devicePixelRatio);
    redraw();
  }, [redraw]);

  const readPick = useCallback((text: string, chosen: AskMode) => {
    const ticket = ++picks.current;
    invoke<string>('ask_mode_pick', { question: text, marked: stroke.current.length > 0, mode: chosen })
      .then((answer) => (answer === 'text' ? 'text' : 'visual'))
      .catch(() => (chosen === 'text' ? 'text' : 'visual'))
      .then((value: Pick) => {
        if (ticket === picks.current) setPick(value);
      });
  }, []);

  const reset = useCallback(() => {
    for (const timer of fadeTimers.current) clearTimeout(timer);
    fadeTimers.current = [];
    stroke.current = [];
    drawing.current = false;
    fromGesture.current = false;
    busy.current = false;
    pendingDone.current = null;
    setQuestion('');
    setCard(null);
    setBox(null);
    setBoxProblem('');
    setClasses(new Set(problemText.current ? ['blocked'] : []));
    redraw();
  }, [redraw]);

  const close = useCallback(() => {
    reset();
    invoke('mark_hide', { run: run.current }).catch(quiet);
  }, [reset]);

  const openBox = useCallback(
    (mark: Box | null, text: string) => {
      setQuestion(text);
      setBoxProblem('');
      setBox({ mark, at: placeBeside(mark, QUESTION_BOX, view()) });
      setState(['boxed'], ['drawing']);
      readPick(text, modeRef.current);
    },
    [readPick, setState],
  );

  // Starts `mark_done` at once; the question box waits for it only when it is sent.
  const endStroke = useCallback(() => {
    drawing.current = false;
    if (!stroke.current.length) return;
    stroke.current = finishStroke(stroke.current);
    redraw();
    const mark = strokeBox(stroke.current);
    pendingDone.current = invoke('mark_done', {
      points: pairs(stroke.current),
      view: [innerWidth, innerHeight],
    }).then(
      () => null,
      (failure: string) => failure,
    );
    openBox(mark, draft.current);
  }, [openBox, redraw]);

  const startStroke = useCallback(
    (at: Point, gesture: boolean) => {
      reset();
      stroke.current = [at];
      drawing.current = true;
      fromGesture.current = gesture;
      setState(['drawing']);
      scheduleDraw();
    },
    [reset, scheduleDraw, setState],
  );

  const showTextCard = useCallback(async () => {
    if (!stroke.current.length || busy.current) return;
    busy.current = true;
    const mark = strokeBox(stroke.current);
    setCardAt(placeBeside(mark, TEXT_CARD, view()));
    setCard({
      title: 'Reading the text…',
      line: '',
      text: '',
      context: '',
      code: false,
      copied: false,
      saved: { notes: false, snippet: false },
    });
    setState(['texted'], ['boxed']);
    await pendingDone.current;
    const result = await invoke<TextResult>('mark_text').catch(
      (failure: string): TextResult => ({
        text: '',
        lines: 0,
        app: null,
        problem: failure,
        selected: false,
        code: false,
      }),
    );
    const text = result.text ?? '';
    setCard({
      title: result.problem ? "Couldn't read the text" : text ? 'Text copied' : 'No text found',
      line: result.problem
        ? result.problem
        : text
          ? 'Paste it anywhere with Ctrl+V. You can also edit it here and copy it again.'
          : 'There was nothing readable inside the mark. Draw a loop around the text and press Tab again.',
      text,
      context: textContextLine(result),
      code: Boolean(result.code) && !result.problem,
      copied: Boolean(text) && !result.problem,
      saved: { notes: false, snippet: false },
    });
    invoke('selftest_event', { name: 'text' }).catch(quiet);
    requestAnimationFrame(() => {
      if (text && !result.problem) {
        textArea.current?.focus();
        textArea.current?.setSelectionRange(0, 0);
      } else {
        doneButton.current?.focus();
      }
    });
  }, [setState]);

  const send = useCallback(async () => {
    if (busy.current) return;
    const text = (field.current?.value ?? '').trim();
    const marked = stroke.current.length > 0;
    if (marked && text && (await invoke<boolean>('mark_wants_text', { question: text }).catch(() => false))) {
      void showTextCard();
      return;
    }
    if (!text && !marked) return;
    const failure = await pendingDone.current;
    if (failure) {
      setBoxProblem(failure);
      return;
    }
    busy.current = true;
    try {
      await invoke('mark_ask', { question: text, mode: modeRef.current });
    } catch (refused) {
      busy.current = false;
      setBoxProblem(String(refused));
      return;
    }
    if (!marked) {
      close();
      return;
    }
    setState(['asked']);
    fadeTimers.current.push(
      window.setTimeout(() => {
        setState(['faded']);
        fadeTimers.current.push(window.setTimeout(close, ASK_CLOSE_MS));
      }, ASK_FADE_MS),
    );
  }, [close, setState, showTextCard]);

  const chooseMode = useCallback(
    (next: AskMode) => {
      const changed = next !== modeRef.current;
      modeRef.current = next;
      setModeState(next);
      if (changed) invoke('ask_mode_set', { mode: next }).catch(quiet);
      readPick(field.current?.value ?? '', next);
    },
    [readPick],
  );

  // Pointer drawing: every coalesced event is kept, the canvas is painted once a frame.
  useEffect(() => {
    const element = canvas.current!;
    const onDown = (event: PointerEvent) => {
      if (event.button !== 0 || busy.current || problemText.current) return;
      startStroke({ x: event.clientX, y: event.clientY }, false);
      element.setPointerCapture(event.pointerId);
    };
    const onMove = (event: PointerEvent) => {
      if (!drawing.current || fromGesture.current) return;
      const events = event.getCoalescedEvents?.() ?? [event];
      let added = false;
      for (const e of events.length ? events : [event])
        added = addPoint(stroke.current, { x: e.clientX, y: e.clientY }) || added;
      if (added) scheduleDraw();
    };
    const onUp = (event: PointerEvent) => {
      if (!drawing.current || fromGesture.current) return;
      if (element.hasPointerCapture(event.pointerId)) element.releasePointerCapture(event.pointerId);
      endStroke();
    };
    element.addEventListener('pointerdown', onDown);
    element.addEventListener('pointermove', onMove);
    element.addEventListener('pointerup', onUp);
    element.addEventListener('pointercancel', onUp);
    return () => {
      element.removeEventListener('pointerdown', onDown);
      element.removeEventListener('pointermove', onMove);
      element.removeEventListener('pointerup', onUp);
      element.removeEventListener('pointercancel', onUp);
    };
  }, [endStroke, scheduleDraw, startStroke]);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') {
        event.preventDefault();
        close();
        return;
      }
      const boxed = boxElement.current !== null;
      if (event.key === 'Tab' && !event.shiftKey) {
        event.preventDefault();
        if (stroke.current.length && boxed && !busy.current) void showTextCard();
        return;
      }
      if (event.ctrlKey && !event.altKey && !event.shiftKey && boxed && !busy.current) {
        const chosen = ({ '1': 'auto', '2': 'visual', '3': 'text' } as const)[event.key as '1' | '2' | '3'];
        if (chosen) {
          event.preventDefault();
          chooseMode(chosen);
          return;
        }
      }
      if (!stroke.current.length && !boxed && !busy.current && isPrintableKey(event)) {
        event.preventDefault();
        openBox(null, event.key);
      }
    };
    addEventListener('keydown', onKey);
    addEventListener('resize', sizeCanvas);
    return () => {
      removeEventListener('keydown', onKey);
      removeEventListener('resize', sizeCanvas);
    };
  }, [chooseMode, close, openBox, showTextCard, sizeCanvas]);

  // The core's events; the page says it is ready once they are heard.
  useEffect(() => {
    const stops = [
      listen<MarkBegin | null>('mark-begin', ({ payload }) => {
        run.current = typeof payload?.run === 'number' ? payload.run : 0;
        problemText.current = typeof payload?.problem === 'string' ? payload.problem : '';
        draft.current = typeof payload?.draft === 'string' ? payload.draft : '';
        setContext(payload?.context ? `Using  ${payload.context}` : '');
        setProblem(problemText.current);
        reset();
        sizeCanvas();
        window.focus();
        invoke<string>('ask_mode_get')
          .then((value) => {
            const got = asMode(value);
            if (got) {
              modeRef.current = got;
              setModeState(got);
            }
          })
          .catch(quiet);
      }),
      listen<string>('mark-context', ({ payload }) => {
        if (typeof payload === 'string') setContext(`Using  ${payload}`);
      }),
      listen<MarkStroke | null>('mark-stroke', ({ payload }) => {
        const points = (payload?.points ?? []).filter(
          (p): p is [number, number] => Array.isArray(p) && Number.isFinite(p[0]) && Number.isFinite(p[1]),
        );
        if (problemText.current || busy.current || !points.length) return;
        if (!fromGesture.current || !drawing.current)
          startStroke({ x: points[0][0], y: points[0][1] }, true);
        for (const [x, y] of points) addPoint(stroke.current, { x, y });
        scheduleDraw();
        if (payload?.done) endStroke();
      }),
      listen<string>('ask-mode', ({ payload }) => {
        const got = asMode(payload);
        if (got) chooseMode(got);
      }),
      listen<SelftestDraw | null>('selftest-draw', async ({ payload }) => {
        const points = payload?.points ?? [];
        if (!points.length) return;
        startStroke({ x: points[0][0], y: points[0][1] }, false);
        for (const [x, y] of points.slice(1)) addPoint(stroke.current, { x, y });
        endStroke();
        setQuestion(payload?.question ?? '');
        const failure = await pendingDone.current;
        if (failure) setBoxProblem(failure);
        invoke('selftest_event', { name: 'marked' }).catch(quiet);
      }),
      listen('selftest-submit', () => void send()),
      listen('selftest-tab', () => void showTextCard()),
    ];
    void Promise.all(stops).then(() => invoke('mark_page_ready').catch(quiet));
    return () => void Promise.all(stops).then((fns) => fns.forEach((fn) => fn()));
  }, [chooseMode, endStroke, reset, scheduleDraw, send, showTextCard, sizeCanvas, startStroke]);

  // The box is measured once shown, then placed for its real size.
  useLayoutEffect(() => {
    const element = boxElement.current;
    if (!box || !element) return;
    const size = { width: element.offsetWidth, height: element.offsetHeight };
    const at = placeBeside(box.mark, size, view());
    if (at.x !== box.at.x || at.y !== box.at.y) setBox({ ...box, at });
    field.current?.focus();
    const end = field.current?.value.length ?? 0;
    field.current?.setSelectionRange(end, end);
  }, [box]);

  const cardText = card?.text ?? '';
  return (
    <div className={['page', ...classes].join(' ')}>
      <div className="dim" />
      <canvas ref={canvas} className="ink" />
      <p className="hint">
        Draw around what you want to ask about, or just type your question <span className="sep">·</span>
        <kbd>esc</kbd>
      </p>
      {problem && (
        <p className="notice" role="alert">
          tidewick can't see your screen yet. {problem} You can still type a question without marking.
        </p>
      )}
      {box && !card && (
        <form
          ref={boxElement}
          className={pick === 'text' ? 'question words' : 'question'}
          style={{ left: box.at.x, top: box.at.y }}
          onSubmit={(event) => {
            event.preventDefault();
            void send();
          }}
        >
          <div className="row">
            <span className="swatch" />
            <input
              ref={field}
              value={question}
              placeholder={box.mark ? 'Ask about what you marked…' : 'Ask anything…'}
              onChange={(event) => {
                setQuestion(event.target.value);
                readPick(event.target.value, modeRef.current);
              }}
            />
            {box.mark && (
              <span className="tab-hint" title="Tab: copy the text inside the mark (no drawing)">
                ⇥ copy text
              </span>
            )}
            <span className="enter">↵</span>
          </div>
          {context && <p className="context">{context}</p>}
          {boxProblem && <p className="problem">{boxProblem}</p>}
          <div className="modes" title="Answer as">
            {(
              [
                ['auto', 'Auto', 'Auto: tidewick picks a drawing or words for each question'],
                ['visual', 'Visual', 'Visual: the answer is drawn'],
                ['text', 'Text', 'Text: the answer in plain, simple words, with no drawing'],
              ] as const
            ).map(([value, label, title]) => (
              <button
                key={value}
                type="button"
                title={title}
                className={mode === value ? 'on' : ''}
                onMouseDown={(event) => event.preventDefault()}
                onClick={() => !busy.current && chooseMode(value)}
              >
                {label}
              </button>
            ))}
            <span className="pick">
              {mode === 'auto' && (
                <>
                  Auto picks <b>{pick === 'text' ? 'Text' : 'Visual'}</b>
                  {'  ·  '}
                </>
              )}
              Ctrl 1 2 3
            </span>
          </div>
        </form>
      )}
      {card && (
        <div className={card.code ? 'text-card code' : 'text-card'} style={{ left: cardAt.x, top: cardAt.y }}>
          <div className="title">
            <span className="icon">T</span>
            {card.title}
          </div>
          <p className="line">{card.line}</p>
          <textarea
            ref={textArea}
            value={cardText}
            onChange={(event) =>
              setCard({ ...card, text: event.target.value, copied: false, saved: { notes: false, snippet: false } })
            }
          />
          {card.context && <p className="context">{card.context}</p>}
          <div className="buttons">
            <button
              type="button"
              title="Keep it in Notes"
              disabled={card.saved.notes}
              onClick={() =>
                invoke('mark_save_text', { text: cardText, snippet: false }).then(
                  () => setCard({ ...card, saved: { ...card.saved, notes: true } }),
                  (failure: string) => setCard({ ...card, line: failure }),
                )
              }
            >
              {card.saved.notes ? 'Saved ✓' : 'Save to Notes'}
            </button>
            <button
              type="button"
              title="Keep it in Snippets, to copy again any time"
              disabled={card.saved.snippet}
              onClick={() =>
                invoke('mark_save_text', { text: cardText, snippet: true }).then(
                  () => setCard({ ...card, saved: { ...card.saved, snippet: true } }),
                  (failure: string) => setCard({ ...card, line: failure }),
                )
              }
            >
              {card.saved.snippet ? 'Snippet saved ✓' : 'Save as Snippet'}
            </button>
            <button
              type="button"
              onClick={() =>
                invoke('copy_text', { text: cardText }).then(
                  () => setCard({ ...card, copied: true }),
                  (failure: string) => setCard({ ...card, line: failure }),
                )
              }
            >
              {card.copied ? 'Copied' : 'Copy'}
            </button>
            <button type="button" ref={doneButton} onClick={close}>
              Done
            </button>
          </div>
        </div>
      )}
    </div>
  );
}

installTooltips();
createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <MarkPage />
  </StrictMode>,
);
