// The Settings page: every preference the core keeps, each control calling its one command and
// showing what that command answers.
import { useCallback, useEffect, useState, type FormEvent } from 'react';
import { invoke, listen } from '../../../bridge';
import { editorFontFamily } from '../notes/docText';
import type { AccountState, PlanView, PlatformInfo } from '../shell/records';
import { Button, PageHeader } from '../ui/ui';
import { AccountSection } from './AccountSection';
import { AskingSection } from './AskingSection';
import { Choice, Row, RowError, Section, SwitchRow } from './controls';
import { SharedLinks } from './SharedLinks';
import {
  FONT_MAX,
  FONT_MIN,
  FONT_STYLES,
  keepChoices,
  lastBackupLine,
  minutesToTime,
  notionDetail,
  savedLine,
  snoozeChoices,
  snoozeLabel,
  timeToMinutes,
  updateRow,
  type BackupsInfo,
  type NotionStatus,
  type UpdateStatus,
} from './settings';
import './settings.css';

const quietly = () => undefined;

export interface SettingsPageProps {
  info: PlatformInfo | null;
  refresh(): Promise<unknown>;
  account: AccountState;
  photo: string | null;
  plan: PlanView | null;
  onAccount(state: AccountState): void;
  savedCount: number;
  onClearSaved(): Promise<unknown>;
  now: number;
}

// A value read once when the page opens; a failed read leaves nothing to show.
function useRead<T>(command: string) {
  const [value, setValue] = useState<T | null>(null);
  const read = useCallback(() => invoke<T>(command).then((v) => setValue(v ?? null), quietly), [command]);
  useEffect(() => {
    void read();
  }, [read]);
  return [value, setValue, read] as const;
}

function AppSection() {
  const [login, setLogin] = useState(false);
  const [loginError, setLoginError] = useState<string | null>(null);
  const [presence, setPresence] = useRead<{ menuBarIcon: boolean; dockIcon: string; reminderBadge: boolean }>(
    'presence_prefs',
  );
  useEffect(() => {
    invoke<boolean>('login_item').then((on) => setLogin(on === true), () => setLogin(false));
  }, []);
  const switchLogin = (on: boolean) =>
    invoke<boolean>('set_login_item', { on }).then(
      (state) => {
        setLogin(state === true);
        setLoginError(null);
      },
      (failure: string) => setLoginError(failure),
    );
  return (
    <Section id="app" title="App">
      <SwitchRow
        name="login"
        title="Open tidewick when you log in"
        detail="It waits in the tray, ready when you press the shortcut."
        on={login}
        onChange={(on) => void switchLogin(on)}
        below={loginError && <RowError>{loginError}</RowError>}
      />
      {presence && (
        <SwitchRow
          name="tray"
          title="Show tidewick in the tray"
          detail="The icon by the clock, with tidewick’s menu."
          on={presence.menuBarIcon}
          onChange={(on) =>
            void invoke<typeof presence>('set_presence_prefs', { prefs: { ...presence, menuBarIcon: on } }).then(
              (answer) => answer && setPresence(answer),
              quietly,
            )
          }
        />
      )}
    </Section>
  );
}

function EditorSection() {
  const [font, setFont] = useRead<{ style: string; size: number }>('editor_font');
  const change = (patch: Partial<{ style: string; size: number }>) => {
    if (!font) return;
    invoke<typeof font>('set_editor_font', { font: { ...font, ...patch } }).then(
      (answer) => answer && setFont(answer),
      quietly,
    );
  };
  return (
    <Section id="editor" title="Editor">
      {font && (
        <>
          <Row name="font" title="Font">
            <Choice label="Font" value={font.style} choices={FONT_STYLES} onChange={(style) => change({ style })} />
          </Row>
          <Row name="size" title="Size">
            <div className="stepper">
              <button
                type="button"
                className="stepper-button"
                aria-label="Smaller"
                disabled={font.size <= FONT_MIN}
                onClick={() => change({ size: font.size - 1 })}
              >
                −
              </button>
              <span className="stepper-value">{font.size} pt</span>
              <button
                type="button"
                className="stepper-button"
                aria-label="Larger"
                disabled={font.size >= FONT_MAX}
                onClick={() => change({ size: font.size + 1 })}
              >
                +
              </button>
            </div>
          </Row>
          <div className="settings-sample" style={{ fontFamily: editorFontFamily(font.style), fontSize: `${font.size}px` }}>
            The quick brown fox jumps over the lazy dog.
          </div>
        </>
      )}
    </Section>
  );
}

interface PillSetup {
  size: string;
  openMode: string;
  closeMode: string;
  remember: boolean;
  dot: boolean;
}

const OPEN_CHOICES = [
  { value: 'dwellHalf', label: 'On hover after 0.5 s' },
  { value: 'dwell1s', label: 'On hover after 1 s' },
  { value: 'dwell2s', label: 'On hover after 2 s' },
  { value: 'instant', label: 'Instantly on hover' },
  { value: 'clickOnly', label: 'Only on click' },
];
const CLOSE_CHOICES = [
  { value: 'instant', label: 'As soon as the pointer leaves' },
  { value: 'short', label: 'A moment after the pointer leaves' },
  { value: 'clickOnly', label: 'Only on a click outside or Esc' },
];
const SIZE_CHOICES = [
  { value: 'compact', label: 'Compact' },
  { value: 'large', label: 'Large' },
];

function NotchSection({ info, refresh }: { info: PlatformInfo | null; refresh(): Promise<unknown> }) {
  const [setup, , readSetup] = useRead<PillSetup>('pill_setup');
  const pillOn = info?.pillOn ?? true;
  const change = (field: Record<string, string | boolean>) =>
    void invoke('set_notch', field).catch(quietly).then(readSetup);
  return (
    <Section id="notch" title="Notch">
      <SwitchRow
        name="notch-on"
        title="Notch panel"
        detail="Rest the pointer on the top of the screen to ask, jot a note or add a reminder."
        on={pillOn}
        onChange={(on) => void invoke('set_pill_on', { on }).catch(quietly).then(refresh)}
      />
      {pillOn && setup && (
        <>
          <Row name="notch-size" title="Size" detail="Compact fits a small screen; Large shows more notes.">
            <Choice label="Size" value={setup.size} choices={SIZE_CHOICES} onChange={(size) => change({ size })} />
          </Row>
          <Row
            name="notch-open"
            title="Opens"
            detail={
              setup.openMode === 'clickOnly'
                ? 'Click the notch, or press its shortcut.'
                : 'Rest the pointer on the notch; it grows slightly, then opens. Passing by does nothing.'
            }
          >
            <Choice label="Opens" value={setup.openMode} choices={OPEN_CHOICES} onChange={(open) => change({ open })} />
          </Row>
          <Row name="notch-close" title="Closes" detail="A menu, a held button or a drag keeps it open.">
            <Choice label="Closes" value={setup.closeMode} choices={CLOSE_CHOICES} onChange={(close) => change({ close })} />
          </Row>
          <SwitchRow
            name="notch-remember"
            title="Reopen where you left off"
            detail="The note or tab you had open shows again."
            on={setup.remember}
            onChange={(remember) => change({ remember })}
          />
          <SwitchRow
            name="notch-dot"
            title="Red dot for overdue reminders"
            detail="Next to the notch, when the pointer comes near."
            on={setup.dot}
            onChange={(dot) => change({ dot })}
          />
        </>
      )}
    </Section>
  );
}

function NotionRow() {
  const [status, setStatus] = useRead<NotionStatus>('notion_status');
  const [form, setForm] = useState(false);
  const [secret, setSecret] = useState('');
  const [link, setLink] = useState('');
  const [checking, setChecking] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [disconnectError, setDisconnectError] = useState<string | null>(null);

  const connect = (e: FormEvent) => {
    e.preventDefault();
    if (checking || !secret.trim() || !link.trim()) return;
    setChecking(true);
    setError(null);
    invoke<NotionStatus>('notion_connect', { secret, link }).then(
      (answer) => {
        setChecking(false);
        setStatus(answer);
        setForm(false);
        setSecret('');
        setLink('');
      },
      (failure: string) => {
        setChecking(false);
        setError(failure);
      },
    );
  };
  const disconnect = () => {
    setDisconnectError(null);
    invoke<NotionStatus>('notion_disconnect').then(setStatus, (failure: string) => setDisconnectError(failure));
  };
  const connected = status?.connected === true;
  return (
    <Row
      name="notion"
      title="Notion"
      detail={notionDetail(status)}
      below={
        <>
          {disconnectError && <RowError>{disconnectError}</RowError>}
          {form && !connected && (
            <form className="notion-form" onSubmit={connect} noValidate>
              <ol className="notion-steps">
                <li>
                  Make an internal integration on Notion’s integrations page (notion.so/profile/integrations) and copy
                  its secret.
                </li>
                <li>Open the Notion page new pages should go inside, then ••• → Connections → add the integration.</li>
                <li>Copy that page’s link (Share → Copy link).</li>
              </ol>
              <input
                className="field"
                type="password"
                autoComplete="off"
                placeholder="Integration secret"
                aria-label="Integration secret"
                value={secret}
                onChange={(e) => setSecret(e.target.value)}
              />
              <input
                className="field"
                type="url"
                placeholder="Link of the Notion page"
                aria-label="Link of the Notion page"
                value={link}
                onChange={(e) => setLink(e.target.value)}
              />
              {error && <RowError>{error}</RowError>}
              <div className="notion-buttons">
                <Button onClick={() => setForm(false)}>Cancel</Button>
                <Button type="submit" kind="primary" disabled={checking || !secret.trim() || !link.trim()}>
                  {checking ? 'Checking…' : 'Connect'}
                </Button>
              </div>
            </form>
          )}
        </>
      }
    >
      {connected ? (
        <Button onClick={disconnect}>Disconnect</Button>
      ) : (
        !form && <Button onClick={() => setForm(true)}>Connect…</Button>
      )}
    </Row>
  );
}

function TasksSection({ info, refresh }: { info: PlatformInfo | null; refresh(): Promise<unknown> }) {
  return (
    <Section
      id="tasks"
      title="Tasks"
      note="Nothing is ever sent, deleted or paid by tidewick: drafts open for you to press Send, and every step waits for “Yes, do it”."
    >
      <SwitchRow
        name="typed-tasks"
        title="Typed tasks"
        detail="“is page ka summary Notion me daal do”, “yeh email ka reply likho”, “kal 9 baje yaad dilana”."
        on={info?.agentTasksOn ?? true}
        onChange={(on) => void invoke('set_agent_tasks', { on }).catch(quietly).then(refresh)}
      />
      <NotionRow />
    </Section>
  );
}

function RemindersSection() {
  const [prefs, setPrefs] = useRead<{ defaultMinutes: number; snoozeMinutes: number }>('reminder_prefs');
  const change = (patch: Partial<{ defaultMinutes: number; snoozeMinutes: number }>) => {
    if (!prefs) return;
    invoke<typeof prefs>('set_reminder_prefs', { prefs: { ...prefs, ...patch } }).then(
      (answer) => answer && setPrefs(answer),
      quietly,
    );
  };
  return (
    <Section id="reminders" title="Reminders">
      {prefs && (
        <>
          <Row name="reminder-time" title="Time for a day without a time" detail="“kal call mom” reminds you then.">
            <input
              className="field settings-time"
              type="time"
              aria-label="Time for a day without a time"
              value={minutesToTime(prefs.defaultMinutes)}
              onChange={(e) => {
                const minutes = timeToMinutes(e.target.value);
                if (minutes !== null) change({ defaultMinutes: minutes });
              }}
            />
          </Row>
          <Row name="snooze" title="Snooze for">
            <Choice
              label="Snooze for"
              value={prefs.snoozeMinutes}
              choices={snoozeChoices(prefs.snoozeMinutes).map((m) => ({ value: m, label: snoozeLabel(m) }))}
              onChange={(snoozeMinutes) => change({ snoozeMinutes })}
            />
          </Row>
        </>
      )}
    </Section>
  );
}

function StorageSection({ now }: { now: number }) {
  const [info, , read] = useRead<BackupsInfo>('backups_info');
  const [backingUp, setBackingUp] = useState(false);
  const [result, setResult] = useState<string | null>(null);
  const setBackups = (on: boolean, keep: number) =>
    void invoke('set_backups', { on, keep }).catch(quietly).then(read);
  const backUpNow = () => {
    setBackingUp(true);
    invoke('backup_now').then(
      () => setResult('Backed up just now.'),
      (failure: string) => setResult(`Not backed up: ${failure}`),
    ).finally(() => {
      setBackingUp(false);
      void read();
    });
  };
  return (
    <Section id="storage" title="Storage">
      {info && (
        <>
          <SwitchRow
            name="backups-on"
            title="Back up notes every day"
            detail="A zip of all your notes, kept on this computer."
            on={info.on}
            onChange={(on) => setBackups(on, info.keep)}
          />
          <Row name="keep" title="Keep" detail="Older daily backups are deleted. Ones you make yourself stay.">
            <Choice
              label="Keep"
              value={info.keep}
              disabled={!info.on}
              choices={keepChoices(info.keep).map((n) => ({ value: n, label: `${n} backups` }))}
              onChange={(keep) => setBackups(info.on, keep)}
            />
          </Row>
          <Row name="last-backup" title="Last backup" detail={lastBackupLine(info, result, now)}>
            <Button onClick={() => void invoke('open_backups').catch(quietly)}>Show folder</Button>
            <Button onClick={backUpNow} disabled={backingUp}>
              {backingUp ? 'Backing up…' : 'Back up now'}
            </Button>
          </Row>
        </>
      )}
    </Section>
  );
}

function SavedSection({ count, onClear }: { count: number; onClear(): Promise<unknown> }) {
  const [asking, setAsking] = useState(false);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    if (count === 0) setAsking(false);
  }, [count]);
  return (
    <Section
      id="saved"
      title="Saved explanations"
      note="Asking the same thing about the same spot shows the saved one at once, free. Only the answer and a small picture of what you marked are kept, never the screenshot."
    >
      <Row name="saved" title={savedLine(count)} below={error && <RowError>{error}</RowError>}>
        {count > 0 &&
          (asking ? (
            <>
              <Button onClick={() => setAsking(false)}>Cancel</Button>
              <Button
                kind="danger"
                onClick={() => {
                  setError(null);
                  onClear().then(
                    () => setAsking(false),
                    (failure: string) => setError(failure),
                  );
                }}
              >
                Clear all
              </Button>
            </>
          ) : (
            <Button onClick={() => setAsking(true)}>Clear…</Button>
          ))}
      </Row>
    </Section>
  );
}

function HelpSection() {
  const [error, setError] = useState<string | null>(null);
  return (
    <Section id="help" title="Help">
      <Row
        name="tour"
        title="Replay onboarding"
        detail="The short tour from the first start: marking, asking, the notch and every shortcut."
        below={error && <RowError>{error}</RowError>}
      >
        <Button
          onClick={() => {
            setError(null);
            invoke('tour_show').catch((failure: string) => setError(failure));
          }}
        >
          Replay
        </Button>
      </Row>
    </Section>
  );
}

function AboutSection({ info }: { info: PlatformInfo | null }) {
  const [status, setStatus, readStatus] = useRead<UpdateStatus>('update_status');
  useEffect(() => {
    // An event made just before the switch changed can arrive after its answer: the status is
    // read once more so the switch ends on what the settings hold.
    const off = listen<UpdateStatus>('update-status', ({ payload }) => {
      if (payload) setStatus(payload);
      void readStatus();
    });
    return () => void off.then((fn) => fn());
  }, [setStatus, readStatus]);
  const row = updateRow(status);
  const answered = (answer: UpdateStatus | null) => answer && setStatus(answer);
  return (
    <Section id="about" title="About" note="One app for Mac, Windows and Linux.">
      <Row name="version" title="Version" detail={`tidewick ${info?.version ?? '…'}`} />
      {row.kind === 'packaged' && <Row name="updates" title="Updates" detail={row.detail} />}
      {row.kind === 'row' && status && (
        <>
          <Row name="updates" title="Updates" detail={row.detail}>
            {row.button === 'install' ? (
              <Button kind="primary" onClick={() => void invoke('update_install').catch(quietly)}>
                Restart to update
              </Button>
            ) : (
              <Button
                disabled={row.busy}
                onClick={() => void invoke<UpdateStatus>('update_check').then(answered, quietly)}
              >
                Check now
              </Button>
            )}
          </Row>
          <SwitchRow
            name="auto-update"
            title="Install updates automatically"
            detail="Downloaded quietly, installed when tidewick is not on your screen."
            on={status.autoInstall}
            onChange={(on) => void invoke<UpdateStatus>('set_auto_update', { on }).then(answered, quietly)}
          />
        </>
      )}
      <Row name="system" title="System" detail={info ? `${info.os} · ${info.arch}` : '…'} />
    </Section>
  );
}

export function SettingsPage(props: SettingsPageProps) {
  const { info, refresh } = props;
  return (
    <div className="page settings-page">
      <PageHeader title="Settings" line="Your account, how you ask, and what tidewick keeps on this computer." />
      <AccountSection account={props.account} photo={props.photo} plan={props.plan} onAccount={props.onAccount} />
      <AppSection />
      <EditorSection />
      <AskingSection info={info} refresh={refresh} />
      <NotchSection info={info} refresh={refresh} />
      <TasksSection info={info} refresh={refresh} />
      <RemindersSection />
      <StorageSection now={props.now} />
      <SavedSection count={props.savedCount} onClear={props.onClearSaved} />
      <SharedLinks signedIn={props.account.signedIn} />
      <HelpSection />
      <AboutSection info={info} />
    </div>
  );
}
