// How you ask: the four global shortcuts with their recording, the switch for all of them and
// the Ctrl-drag gesture.
import { useCallback, useEffect, useRef, useState } from 'react';
import { invoke } from '../../../bridge';
import type { PlatformInfo } from '../shell/records';
import { Keys } from '../ui/ui';
import { Row, RowError, Section, SwitchRow } from './controls';
import {
  defaultLink,
  recordPress,
  shortcutDetail,
  shortcutTitle,
  shortcutWarning,
  type ShortcutRow,
} from './settings';

const quietly = () => undefined;

interface AskingSectionProps {
  info: PlatformInfo | null;
  refresh(): Promise<unknown>;
}

export function AskingSection({ info, refresh }: AskingSectionProps) {
  const [rows, setRows] = useState<ShortcutRow[]>([]);
  const [recording, setRecording] = useState<string | null>(null);
  const [hint, setHint] = useState<string | null>(null);
  const [errors, setErrors] = useState<Record<string, string>>({});
  const recordingRef = useRef<string | null>(null);
  const shortcutsOn = info?.shortcutsOn ?? true;

  const readRows = useCallback(
    () =>
      invoke<ShortcutRow[]>('shortcuts_list').then(
        (list) => Array.isArray(list) && setRows(list),
        quietly,
      ),
    [],
  );
  useEffect(() => {
    void readRows();
  }, [info, readRows]);

  const stop = useCallback(() => {
    recordingRef.current = null;
    setRecording(null);
    setHint(null);
    void invoke('shortcut_recording', { on: false })
      .catch(quietly)
      .then(() => Promise.all([readRows(), refresh()]));
  }, [readRows, refresh]);

  // Leaving the page while recording must not leave the global shortcuts unregistered.
  useEffect(
    () => () => {
      if (recordingRef.current) void invoke('shortcut_recording', { on: false }).catch(quietly);
    },
    [],
  );

  const start = (kind: string) => {
    recordingRef.current = kind;
    setRecording(kind);
    setHint(null);
    setErrors(({ [kind]: _, ...rest }) => rest);
    invoke('shortcut_recording', { on: true }).catch(quietly);
  };

  const setKeys = useCallback(
    (kind: string, keys: string | null) => {
      setErrors(({ [kind]: _, ...rest }) => rest);
      return invoke('set_shortcut', { kind, keys }).then(quietly, (failure: string) =>
        setErrors((all) => ({ ...all, [kind]: failure })),
      );
    },
    [],
  );

  // While recording, the next key press belongs to the page, ahead of every other key handler.
  useEffect(() => {
    if (!recording) return;
    const onKey = (e: KeyboardEvent) => {
      const kind = recordingRef.current;
      if (!kind) return;
      e.preventDefault();
      e.stopPropagation();
      const result = recordPress(e);
      if (result.kind === 'ignore') return;
      if (result.kind === 'needModifier') return setHint(result.message);
      if (result.kind === 'stop') return stop();
      recordingRef.current = null;
      void setKeys(kind, result.keys).then(stop);
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [recording, setKeys, stop]);

  const setShortcutsOn = (on: boolean) =>
    void invoke('set_shortcuts_on', { on }).catch(quietly).then(() => Promise.all([refresh(), readRows()]));
  const setGesture = (on: boolean) =>
    void invoke('set_mark_with_drag', { on }).catch(quietly).then(refresh);

  return (
    <Section id="asking" title="Asking">
      {rows.map((row) => {
        const link = defaultLink(row);
        const warning = shortcutWarning(row, shortcutsOn);
        const isRecording = recording === row.kind;
        const failure = errors[row.kind];
        return (
          <Row
            key={row.kind}
            name={`shortcut-${row.kind}`}
            title={shortcutTitle(row)}
            detail={shortcutDetail(row)}
            below={
              <>
                {isRecording && hint && <RowError>{hint}</RowError>}
                {failure && <RowError>{failure}</RowError>}
                {warning && <RowError>{warning}</RowError>}
              </>
            }
          >
            {link && (
              <button
                type="button"
                className="link settings-default-link"
                onClick={() => void setKeys(row.kind, null).then(() => Promise.all([readRows(), refresh()]))}
              >
                {link}
              </button>
            )}
            <button
              type="button"
              className={`key-button${isRecording ? ' is-recording' : ''}`}
              title="Click, then press the new keys"
              disabled={!shortcutsOn}
              onClick={() => (isRecording ? stop() : start(row.kind))}
            >
              {isRecording ? 'Press the new keys…' : <Keys keys={row.keys} />}
            </button>
          </Row>
        );
      })}
      <SwitchRow
        name="shortcuts-on"
        title="Global shortcuts"
        detail="They work in any app, not only in tidewick."
        on={shortcutsOn}
        onChange={setShortcutsOn}
      />
      {info?.gesture && (
        <SwitchRow
          name="gesture"
          title={`Mark with ${info.gesture}`}
          detail="Hold Ctrl and drag over anything, like a highlighter."
          on={info.gestureOn}
          onChange={setGesture}
          below={
            info.gestureOn &&
            !info.gestureAllowed && (
              <RowError>
                To mark with {info.gesture}, tidewick needs to see Ctrl and the mouse button anywhere on
                screen, which only an X11 session allows. Choose an X11 (Xorg) session at the login screen,
                then start tidewick again.
              </RowError>
            )
          }
        />
      )}
    </Section>
  );
}
