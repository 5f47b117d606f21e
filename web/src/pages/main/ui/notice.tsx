// A quiet line at the bottom of a page that says what just happened, with an optional action
// (Undo); it leaves by itself. Its look is `.page-notice` in main.css; a page passes its own
// class name too, which the page's tests and extra rules find it by.
import { useCallback, useEffect, useRef, useState } from 'react';

export interface NoticeAction {
  label: string;
  run(): void;
}

export interface NoticeState {
  text: string;
  tone: 'info' | 'error';
  action?: NoticeAction;
  key: number;
}

export function useNotice(lifetimeMs = 6000) {
  const [notice, setNotice] = useState<NoticeState | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const counter = useRef(0);

  const dismiss = useCallback(() => {
    clearTimeout(timer.current);
    setNotice(null);
  }, []);

  const show = useCallback(
    (text: string, options: { tone?: 'info' | 'error'; action?: NoticeAction; lifetimeMs?: number } = {}) => {
      clearTimeout(timer.current);
      counter.current += 1;
      setNotice({ text, tone: options.tone ?? 'info', action: options.action, key: counter.current });
      timer.current = setTimeout(() => setNotice(null), options.lifetimeMs ?? lifetimeMs);
    },
    [lifetimeMs],
  );

  useEffect(() => () => clearTimeout(timer.current), []);
  return { notice, show, dismiss };
}

export function Notice({
  notice,
  onDismiss,
  className,
}: {
  notice: NoticeState | null;
  onDismiss(): void;
  className: string;
}) {
  if (!notice) return null;
  return (
    <div
      key={notice.key}
      className={`page-notice page-notice--${notice.tone} ${className}`}
      role={notice.tone === 'error' ? 'alert' : 'status'}
    >
      <span className={`page-notice-text ${className}-text`}>{notice.text}</span>
      {notice.action && (
        <button
          type="button"
          className={`page-notice-action ${className}-action`}
          onClick={() => {
            notice.action!.run();
            onDismiss();
          }}
        >
          {notice.action.label}
        </button>
      )}
    </div>
  );
}
