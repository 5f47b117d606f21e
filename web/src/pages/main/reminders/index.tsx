// The Reminders page: Today (overdue first), Upcoming by day and Completed; a side panel to add
// and edit; complete, snooze, delete and clear completed; the reminder preferences.
import {
  useCallback,
  useEffect,
  useMemo,
  useRef,
  useState,
  type KeyboardEvent,
  type ReactNode,
  type RefObject,
} from 'react';
import { invoke } from '../../../bridge';
import type { PageProps } from '../context';
import { CheckIcon, ClockIcon, CloseIcon, GearIcon, PlusIcon, RepeatIcon } from '../ui/icons';
import { PageButton } from '../ui/controls';
import { Notice, useNotice } from '../ui/notice';
import {
  bucketReminders,
  clockLabel,
  DEFAULT_PREFS,
  dueLabel,
  dueTodayLine,
  editFromForm,
  effectiveDue,
  formOf,
  formWithReadTime,
  dueSummary,
  clockOfMinutes,
  parseClock,
  listNames,
  mergeReminders,
  newReminderDue,
  PRIORITIES,
  remindersBadge,
  REPEAT_CHOICES,
  repeatLabel,
  settledAnswers,
  snoozeChoices,
  tabOf,
  toDateInput,
  upcomingGroups,
  type Reminder,
  type ReminderForm,
  type ReminderPrefs,
  type Tab,
} from './logic';
import './reminders.css';

export { remindersBadge };
export type { Reminder };

export interface RemindersPageProps extends PageProps {
  reminders: Reminder[] | null;
  // Reads `reminders_all` again.
  reload(): Promise<void>;
  // A reminder to bring into view, set for one moment by "show-reminder"; call onShown once used.
  showReminderId: string | null;
  onShown(): void;
}

const TABS: { id: Tab; label: string }[] = [
  { id: 'today', label: 'Today' },
  { id: 'upcoming', label: 'Upcoming' },
  { id: 'completed', label: 'Completed' },
];

type Panel = { kind: 'closed' } | { kind: 'new' } | { kind: 'edit'; id: string };

export function RemindersPage({ reminders, now, showReminderId, onShown }: RemindersPageProps) {
  const [answered, setAnswered] = useState<Map<string, Reminder>>(new Map());
  const [tab, setTab] = useState<Tab>('today');
  const [listFilter, setListFilter] = useState('');
  const [panel, setPanel] = useState<Panel>({ kind: 'closed' });
  const [highlight, setHighlight] = useState<string | null>(null);
  const [prefs, setPrefs] = useState<ReminderPrefs>(DEFAULT_PREFS);
  const [prefsOpen, setPrefsOpen] = useState(false);
  const [snoozeFor, setSnoozeFor] = useState<string | null>(null);
  const { notice, show, dismiss } = useNotice();
  const listRef = useRef<HTMLDivElement>(null);
  const pageRef = useRef<HTMLDivElement>(null);

  useEffect(() => {
    invoke<ReminderPrefs>('reminder_prefs').then(setPrefs, () => undefined);
  }, []);

  // Once the shell's copy holds an answer, the answer is no longer laid over it.
  useEffect(() => {
    if (!reminders) return;
    setAnswered((current) => {
      const settled = settledAnswers(reminders, current);
      if (settled.length === 0) return current;
      const next = new Map(current);
      for (const key of settled) next.delete(key);
      return next;
    });
  }, [reminders]);

  const all = useMemo(() => mergeReminders(reminders ?? [], answered), [reminders, answered]);
  const lists = useMemo(() => listNames(all), [all]);
  const shown = useMemo(
    () => (listFilter ? all.filter((item) => item.list === listFilter) : all),
    [all, listFilter],
  );
  const buckets = useMemo(() => bucketReminders(shown, now), [shown, now]);
  const counts: Record<Tab, number> = {
    today: buckets.overdue.length + buckets.today.length,
    upcoming: buckets.upcoming.length + buckets.undated.length,
    completed: buckets.completed.length,
  };

  const remember = useCallback((reminder: Reminder) => {
    setAnswered((current) => new Map(current).set(reminder.id.toLowerCase(), reminder));
  }, []);

  const failed = useCallback((failure: unknown) => show(String(failure), { tone: 'error' }), [show]);

  const find = useCallback(
    (id: string) => all.find((item) => item.id.toLowerCase() === id.toLowerCase()) ?? null,
    [all],
  );

  // "show-reminder": open the reminder's tab, select it, scroll to it and make it glow a moment.
  // The shell may hand the id over before its fresh read of the list arrives, so a missing
  // reminder is looked for once more when the list changes.
  const [pendingShow, setPendingShow] = useState<string | null>(null);
  const showTries = useRef(0);
  const findRef = useRef(find);
  findRef.current = find;
  useEffect(() => {
    if (!showReminderId) return;
    showTries.current = 0;
    setPendingShow(showReminderId);
    onShown();
  }, [showReminderId, onShown]);
  useEffect(() => {
    if (!pendingShow || reminders === null) return;
    const target = findRef.current(pendingShow);
    if (!target) {
      showTries.current += 1;
      if (showTries.current >= 2) {
        setPendingShow(null);
        show('That reminder is not here any more.');
      }
      return;
    }
    setPendingShow(null);
    setListFilter((filter) => (filter && target.list !== filter ? '' : filter));
    setTab(tabOf(target, Date.now()));
    setPanel({ kind: 'edit', id: target.id });
    setHighlight(target.id);
    requestAnimationFrame(() =>
      requestAnimationFrame(() =>
        listRef.current
          ?.querySelector<HTMLElement>(`[data-id="${target.id}"]`)
          ?.scrollIntoView({ block: 'center', behavior: 'smooth' }),
      ),
    );
  }, [pendingShow, reminders, show]);

  useEffect(() => {
    if (!highlight) return;
    const timer = setTimeout(() => setHighlight(null), 2400);
    return () => clearTimeout(timer);
  }, [highlight]);

  const setDone = useCallback(
    async (reminder: Reminder, done: boolean) => {
      try {
        const changed = await invoke<Reminder>('reminder_complete', { id: reminder.id, done });
        remember(changed);
        if (!done) return;
        if (!changed.completedAt && changed.dueAt) {
          show(`Done for now. Next: ${dueLabel(Date.parse(changed.dueAt), Date.now())}`);
        } else {
          show('Completed', { action: { label: 'Undo', run: () => void setDone(changed, false) } });
        }
      } catch (failure) {
        failed(failure);
      }
    },
    [remember, show, failed],
  );

  const snooze = useCallback(
    async (reminder: Reminder, until: number, label: string) => {
      setSnoozeFor(null);
      try {
        remember(
          await invoke<Reminder>('reminder_snooze', {
            id: reminder.id,
            until: new Date(until).toISOString(),
          }),
        );
        show(`Snoozed: ${label === 'Tomorrow morning' ? dueLabel(until, Date.now()) : label}`);
      } catch (failure) {
        failed(failure);
      }
    },
    [remember, show, failed],
  );

  const remove = useCallback(
    async (reminder: Reminder) => {
      try {
        remember(await invoke<Reminder>('reminder_delete', { id: reminder.id }));
        setPanel({ kind: 'closed' });
        show('Reminder deleted');
      } catch (failure) {
        failed(failure);
      }
    },
    [remember, show, failed],
  );

  const clearCompleted = useCallback(async () => {
    const done = buckets.completed;
    try {
      const cleared = await invoke<number>('reminders_clear_completed');
      // The shell reads the list again on the change event; until then hide what was cleared.
      const at = new Date().toISOString();
      setAnswered((current) => {
        const next = new Map(current);
        for (const item of done)
          next.set(item.id.toLowerCase(), { ...item, deletedAt: at, revision: item.revision + 1 });
        return next;
      });
      show(cleared === 1 ? 'Cleared 1 completed reminder' : `Cleared ${cleared} completed reminders`);
    } catch (failure) {
      failed(failure);
    }
  }, [buckets.completed, show, failed]);

  const save = useCallback(
    async (form: ReminderForm, original: Reminder | null) => {
      const edit = editFromForm(form, original, prefs.defaultMinutes);
      try {
        if (original) {
          if (Object.keys(edit).length)
            remember(await invoke<Reminder>('reminder_edit', { id: original.id, edit }));
        } else {
          const added = await invoke<Reminder>('reminder_add', { edit });
          remember(added);
          setTab(tabOf(added, Date.now()));
          setHighlight(added.id);
        }
        setPanel({ kind: 'closed' });
        return true;
      } catch (failure) {
        failed(failure);
        return false;
      }
    },
    [prefs.defaultMinutes, remember, failed],
  );

  // Ctrl+N adds a reminder; Escape closes the side panel and menus.
  useEffect(() => {
    const onKey = (event: globalThis.KeyboardEvent) => {
      // A shell that keeps hidden pages mounted must not hand them the keys.
      if (!pageRef.current?.getClientRects().length) return;
      if (event.ctrlKey && !event.altKey && !event.shiftKey && event.key.toLowerCase() === 'n') {
        event.preventDefault();
        setPanel({ kind: 'new' });
      } else if (event.key === 'Escape' && !event.defaultPrevented) {
        if (snoozeFor) setSnoozeFor(null);
        else if (prefsOpen) setPrefsOpen(false);
      }
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, [snoozeFor, prefsOpen]);

  const editing = panel.kind === 'edit' ? find(panel.id) : null;

  const row = (reminder: Reminder, overdue = false) => (
    <ReminderRow
      key={reminder.id}
      reminder={reminder}
      now={now}
      overdue={overdue}
      selected={editing?.id === reminder.id}
      highlighted={highlight === reminder.id}
      snoozeOpen={snoozeFor === reminder.id}
      prefs={prefs}
      onOpen={() => setPanel({ kind: 'edit', id: reminder.id })}
      onToggle={() => void setDone(reminder, !reminder.completedAt)}
      onSnoozeMenu={(open) => setSnoozeFor(open ? reminder.id : null)}
      onSnooze={(until, label) => void snooze(reminder, until, label)}
    />
  );

  const onListKey = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.key !== 'ArrowDown' && event.key !== 'ArrowUp') return;
    const rows = [...(listRef.current?.querySelectorAll<HTMLElement>('.rem-row') ?? [])];
    const at = rows.findIndex((item) => item.contains(document.activeElement));
    if (at < 0 && rows.length === 0) return;
    event.preventDefault();
    const next = rows[Math.max(0, Math.min(rows.length - 1, event.key === 'ArrowDown' ? at + 1 : at - 1))];
    next?.focus();
  };

  const badge = remindersBadge(shown, now);

  return (
    <div className="rem-page" ref={pageRef}>
      <div className="rem-main">
        <header className="rem-head">
          <div>
            <h1 className="rem-title">Reminders</h1>
            <p className="rem-sub">{dueTodayLine(shown, now)}</p>
          </div>
          <div className="rem-head-tools">
            {lists.length > 0 && (
              <select
                className="rem-select"
                value={listFilter}
                onChange={(event) => setListFilter(event.target.value)}
                aria-label="List"
              >
                <option value="">All lists</option>
                {lists.map((name) => (
                  <option key={name} value={name}>
                    {name}
                  </option>
                ))}
              </select>
            )}
            <div className="rem-popover-anchor">
              <PageButton
                page="rem"
                shape="icon"
                title="Reminder settings"
                aria-expanded={prefsOpen}
                onClick={() => setPrefsOpen((open) => !open)}
              >
                <GearIcon />
              </PageButton>
              {prefsOpen && (
                <PrefsPopover
                  prefs={prefs}
                  onClose={() => setPrefsOpen(false)}
                  onSaved={(saved) => {
                    setPrefs(saved);
                    setPrefsOpen(false);
                    show('Reminder settings saved');
                  }}
                  onFailed={failed}
                />
              )}
            </div>
            <PageButton
              page="rem"
              variant="primary"
              title="New reminder (Ctrl+N)"
              onClick={() => setPanel({ kind: 'new' })}
            >
              <PlusIcon />
              <span>New reminder</span>
            </PageButton>
          </div>
        </header>

        <nav className="rem-tabs" role="tablist" aria-label="Reminders">
          {TABS.map((item) => (
            <button
              key={item.id}
              type="button"
              role="tab"
              aria-selected={tab === item.id}
              className={`rem-tab${tab === item.id ? ' rem-tab--on' : ''}${item.id === 'today' && badge.late ? ' rem-tab--late' : ''}`}
              onClick={() => setTab(item.id)}
            >
              {item.label}
              {counts[item.id] > 0 && <span className="rem-tab-count">{counts[item.id]}</span>}
            </button>
          ))}
        </nav>

        <div className="rem-list" ref={listRef} role="tabpanel" onKeyDown={onListKey}>
          {reminders === null && all.length === 0 ? (
            <p className="rem-empty-note">Reading your reminders…</p>
          ) : tab === 'today' ? (
            counts.today === 0 ? (
              <Empty
                title="Nothing left for today."
                text="Enjoy the quiet, or add something you don't want to forget."
              />
            ) : (
              <>
                {buckets.overdue.length > 0 && (
                  <Section heading="Overdue" late>
                    {buckets.overdue.map((item) => row(item, true))}
                  </Section>
                )}
                {buckets.today.length > 0 && (
                  <Section heading="Later today">{buckets.today.map((item) => row(item))}</Section>
                )}
              </>
            )
          ) : tab === 'upcoming' ? (
            counts.upcoming === 0 ? (
              <Empty
                title="Nothing coming up."
                text="Reminders for later days and ones without a date show here."
              />
            ) : (
              upcomingGroups(buckets, now).map((group) => (
                <Section key={group.heading} heading={group.heading}>
                  {group.reminders.map((item) => row(item))}
                </Section>
              ))
            )
          ) : counts.completed === 0 ? (
            <Empty
              title="No completed reminders."
              text="Reminders you tick off are kept here until you clear them."
            />
          ) : (
            <Section
              heading="Completed"
              action={
                <button type="button" className="rem-link" onClick={() => void clearCompleted()}>
                  Clear completed
                </button>
              }
            >
              {buckets.completed.map((item) => row(item))}
            </Section>
          )}
        </div>
      </div>

      {panel.kind !== 'closed' && (panel.kind === 'new' || editing) && (
        <ReminderPanel
          key={panel.kind === 'new' ? 'new' : editing!.id}
          reminder={panel.kind === 'new' ? null : editing}
          initialDue={panel.kind === 'new' ? newReminderDue(tab, now, prefs) : undefined}
          lists={lists}
          prefs={prefs}
          onSave={save}
          onClose={() => setPanel({ kind: 'closed' })}
          onToggle={(reminder) => void setDone(reminder, !reminder.completedAt)}
          onDelete={(reminder) => void remove(reminder)}
        />
      )}
      <Notice notice={notice} onDismiss={dismiss} className="rem-notice" />
    </div>
  );
}

function Section({
  heading,
  late,
  action,
  children,
}: {
  heading: string;
  late?: boolean;
  action?: ReactNode;
  children: ReactNode;
}) {
  return (
    <section className="rem-section">
      <header className={`rem-section-head${late ? ' rem-section-head--late' : ''}`}>
        <h2>{heading}</h2>
        {action}
      </header>
      <ul className="rem-rows">{children}</ul>
    </section>
  );
}

function Empty({ title, text }: { title: string; text: string }) {
  return (
    <div className="rem-empty">
      <p className="rem-empty-title">{title}</p>
      <p className="rem-muted">{text}</p>
    </div>
  );
}

interface RowProps {
  reminder: Reminder;
  now: number;
  overdue: boolean;
  selected: boolean;
  highlighted: boolean;
  snoozeOpen: boolean;
  prefs: ReminderPrefs;
  onOpen(): void;
  onToggle(): void;
  onSnoozeMenu(open: boolean): void;
  onSnooze(until: number, label: string): void;
}

function ReminderRow({
  reminder,
  now,
  overdue,
  selected,
  highlighted,
  snoozeOpen,
  prefs,
  onOpen,
  onToggle,
  onSnoozeMenu,
  onSnooze,
}: RowProps) {
  const done = Boolean(reminder.completedAt);
  const due = effectiveDue(reminder);
  const snoozed = Boolean(reminder.snoozedUntil) && !done;
  const repeat = repeatLabel(reminder.repeatRule);
  const title = reminder.title.trim() || 'Reminder';
  const firstNote = reminder.notes.trim().split('\n', 1)[0];

  const onKey = (event: KeyboardEvent<HTMLLIElement>) => {
    if (event.target !== event.currentTarget) return;
    if (event.key === 'Enter') {
      event.preventDefault();
      onOpen();
    } else if (event.key === ' ') {
      event.preventDefault();
      onToggle();
    }
  };

  return (
    <li
      data-id={reminder.id}
      tabIndex={0}
      className={[
        'rem-row',
        selected && 'rem-row--selected',
        highlighted && 'rem-row--glow',
        done && 'rem-row--done',
        overdue && 'rem-row--late',
      ]
        .filter(Boolean)
        .join(' ')}
      onClick={onOpen}
      onKeyDown={onKey}
      aria-label={title}
    >
      <button
        type="button"
        className={`rem-check rem-check--p${Math.min(Math.max(reminder.priority, 0), 3)}${done ? ' rem-check--on' : ''}`}
        role="checkbox"
        aria-checked={done}
        title={done ? 'Mark as not done' : 'Complete'}
        onClick={(event) => {
          event.stopPropagation();
          onToggle();
        }}
      >
        {done && <CheckIcon />}
      </button>
      <div className="rem-row-body">
        <div className="rem-row-title">
          {reminder.priority >= 1 && !done && (
            <span
              className={`rem-priority rem-priority--${reminder.priority >= 3 ? 'high' : reminder.priority === 2 ? 'mid' : 'low'}`}
              title={`${PRIORITIES[Math.min(reminder.priority, 3)]!.label} priority`}
            >
              {'!'.repeat(Math.min(reminder.priority, 3))}
            </span>
          )}
          <span className="rem-row-text">{title}</span>
          {reminder.color && (
            <span className="rem-color" style={{ background: reminder.color }} title="Colour" />
          )}
        </div>
        <div className="rem-row-facts">
          {done ? (
            <span>Completed {dueLabel(Date.parse(reminder.completedAt!), now)}</span>
          ) : due !== null ? (
            <span className={overdue ? 'rem-fact--late' : undefined}>
              {snoozed ? 'Snoozed until ' : ''}
              {dueLabel(due, now)}
            </span>
          ) : null}
          {repeat && (
            <span className="rem-fact-icon">
              <RepeatIcon />
              {repeat}
            </span>
          )}
          {reminder.list && <span className="rem-tag">{reminder.list}</span>}
          {firstNote && <span className="rem-row-note">{firstNote}</span>}
        </div>
      </div>
      {!done && (
        <div className="rem-row-tools rem-popover-anchor" onClick={(event) => event.stopPropagation()}>
          <PageButton
            page="rem"
            shape="icon"
            variant={snoozeOpen ? 'on' : undefined}
            title="Snooze"
            aria-haspopup="menu"
            aria-expanded={snoozeOpen}
            onClick={() => onSnoozeMenu(!snoozeOpen)}
          >
            <ClockIcon />
          </PageButton>
          {snoozeOpen && <SnoozeMenu prefs={prefs} onPick={onSnooze} onClose={() => onSnoozeMenu(false)} />}
        </div>
      )}
    </li>
  );
}

// A popover takes the focus into its first `first` element when it opens and closes on a press
// outside it and the control that opened it (its parent).
function useOpenPopover(ref: RefObject<HTMLElement | null>, first: 'button' | 'input', onClose: () => void) {
  useEffect(() => {
    ref.current?.querySelector<HTMLElement>(first)?.focus();
    const onDown = (event: MouseEvent) => {
      if (!ref.current?.parentElement?.contains(event.target as Node)) onClose();
    };
    document.addEventListener('mousedown', onDown);
    return () => document.removeEventListener('mousedown', onDown);
  }, [ref, first, onClose]);
}

function SnoozeMenu({
  prefs,
  onPick,
  onClose,
}: {
  prefs: ReminderPrefs;
  onPick(until: number, label: string): void;
  onClose(): void;
}) {
  const ref = useRef<HTMLDivElement>(null);
  const choices = useMemo(() => snoozeChoices(Date.now(), prefs), [prefs]);

  useOpenPopover(ref, 'button', onClose);

  const onKey = (event: KeyboardEvent<HTMLDivElement>) => {
    const buttons = [...(ref.current?.querySelectorAll<HTMLButtonElement>('button') ?? [])];
    const at = buttons.indexOf(document.activeElement as HTMLButtonElement);
    if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
      event.preventDefault();
      event.stopPropagation();
      buttons[(at + (event.key === 'ArrowDown' ? 1 : buttons.length - 1)) % buttons.length]?.focus();
    } else if (event.key === 'Escape') {
      event.preventDefault();
      onClose();
    }
  };

  return (
    <div className="rem-menu" role="menu" ref={ref} onKeyDown={onKey}>
      <p className="rem-menu-head">Snooze for</p>
      {choices.map((choice) => (
        <button
          key={choice.label}
          type="button"
          role="menuitem"
          className="rem-menu-item"
          onClick={() => onPick(choice.until, choice.label)}
        >
          <span>{choice.label}</span>
          <span className="rem-muted">{clockLabel(choice.until)}</span>
        </button>
      ))}
    </div>
  );
}

function PrefsPopover({
  prefs,
  onClose,
  onSaved,
  onFailed,
}: {
  prefs: ReminderPrefs;
  onClose(): void;
  onSaved(prefs: ReminderPrefs): void;
  onFailed(failure: unknown): void;
}) {
  const [time, setTime] = useState(clockOfMinutes(Math.min(prefs.defaultMinutes, 1439)));
  const [snoozeMinutes, setSnoozeMinutes] = useState(String(prefs.snoozeMinutes));
  const ref = useRef<HTMLFormElement>(null);

  useOpenPopover(ref, 'input', onClose);

  const defaultMinutes = parseClock(time) ?? NaN;
  const snooze = Number(snoozeMinutes);
  const valid =
    defaultMinutes >= 0 &&
    defaultMinutes <= 1439 &&
    Number.isInteger(snooze) &&
    snooze >= 1 &&
    snooze <= 1440;

  return (
    <form
      ref={ref}
      className="rem-popover"
      onSubmit={(event) => {
        event.preventDefault();
        if (!valid) return;
        invoke<ReminderPrefs>('set_reminder_prefs', {
          prefs: { defaultMinutes, snoozeMinutes: snooze },
        }).then(onSaved, onFailed);
      }}
      onKeyDown={(event) => {
        if (event.key === 'Escape') {
          event.preventDefault();
          onClose();
        }
      }}
    >
      <h3>Reminder settings</h3>
      <label className="rem-field">
        <span>Time for a reminder given only a day</span>
        <input
          type="text"
          value={time}
          spellCheck={false}
          onChange={(event) => setTime(event.target.value)}
          onBlur={() => {
            const minutes = parseClock(time);
            if (minutes !== null) setTime(clockOfMinutes(minutes));
          }}
          placeholder="9:00 AM"
        />
      </label>
      <label className="rem-field">
        <span>Snooze length</span>
        <span className="rem-inline">
          <input
            type="number"
            min={1}
            max={1440}
            value={snoozeMinutes}
            onChange={(event) => setSnoozeMinutes(event.target.value)}
          />
          <span className="rem-muted">minutes</span>
        </span>
      </label>
      <div className="rem-form-actions">
        <PageButton page="rem" onClick={onClose}>
          Cancel
        </PageButton>
        <PageButton type="submit" page="rem" variant="primary" disabled={!valid}>
          Save
        </PageButton>
      </div>
    </form>
  );
}

interface PanelProps {
  reminder: Reminder | null;
  initialDue?: number;
  lists: string[];
  prefs: ReminderPrefs;
  onSave(form: ReminderForm, original: Reminder | null): Promise<boolean>;
  onClose(): void;
  onToggle(reminder: Reminder): void;
  onDelete(reminder: Reminder): void;
}

function ReminderPanel({
  reminder,
  initialDue,
  lists,
  prefs,
  onSave,
  onClose,
  onToggle,
  onDelete,
}: PanelProps) {
  const [form, setForm] = useState<ReminderForm>(() => formOf(reminder, { due: initialDue }));
  // The reminder as the form last took it: what is saved is what the user changed since then.
  const [base, setBase] = useState<Reminder | null>(reminder);
  const [confirmDelete, setConfirmDelete] = useState(false);
  const [whenChosen, setWhenChosen] = useState(false);
  const [saving, setSaving] = useState(false);
  const titleRef = useRef<HTMLInputElement>(null);
  const set = <K extends keyof ReminderForm>(key: K, value: ReminderForm[K]) =>
    setForm((current) => ({ ...current, [key]: value }));

  useEffect(() => {
    if (!reminder) titleRef.current?.focus();
  }, [reminder]);

  const dirty = base
    ? Object.keys(editFromForm(form, base, prefs.defaultMinutes)).length > 0
    : form.title.trim() !== '';

  // A change from elsewhere (completing a repeating reminder, a snooze, the sync) shows at once
  // while the user has not started editing; once they have, only their own changes are saved.
  useEffect(() => {
    if (!reminder || !base || reminder.revision === base.revision || dirty) return;
    setForm(formOf(reminder));
    setBase(reminder);
  }, [reminder, base, dirty]);

  // "call mom tomorrow at 6pm" in a new reminder's title, with no time chosen, is its due time;
  // the When fields show it.
  const saved = reminder ? form : formWithReadTime(form, Date.now(), prefs.defaultMinutes, whenChosen);
  // The first change to the When fields starts from what they show.
  const choose = (change: Partial<ReminderForm>) => {
    setWhenChosen(true);
    setForm((current) => ({
      ...(reminder || whenChosen ? current : formWithReadTime(current, Date.now(), prefs.defaultMinutes, false)),
      ...change,
    }));
  };
  const due = dueSummary(saved.date, saved.time, prefs.defaultMinutes, Date.now());
  const dateOk = !due.problem;
  const canSave = dirty && dateOk && !saving && (reminder !== null || form.title.trim() !== '');

  const submit = async () => {
    if (!canSave) return;
    setSaving(true);
    const ok = await onSave(saved, base);
    if (!ok) setSaving(false);
  };

  // Calendar days, not 24-hour steps, so a clock change never lands on the wrong date.
  const quickDates: { label: string; at: number }[] = [
    { label: 'Today', days: 0 },
    { label: 'Tomorrow', days: 1 },
    { label: 'Next week', days: 7 },
  ].map(({ label, days }) => {
    const today = new Date();
    return { label, at: new Date(today.getFullYear(), today.getMonth(), today.getDate() + days).getTime() };
  });

  return (
    <aside
      className="rem-panel"
      aria-label={reminder ? 'Edit reminder' : 'New reminder'}
      onKeyDown={(event) => {
        if (event.key === 'Escape' && !event.defaultPrevented) {
          event.preventDefault();
          onClose();
        } else if (event.key === 'Enter' && (event.ctrlKey || event.metaKey)) {
          event.preventDefault();
          void submit();
        }
      }}
    >
      <header className="rem-panel-head">
        <h2>{reminder ? 'Reminder' : 'New reminder'}</h2>
        <PageButton page="rem" shape="icon" title="Close (Esc)" onClick={onClose}>
          <CloseIcon />
        </PageButton>
      </header>
      <form
        className="rem-form"
        onSubmit={(event) => {
          event.preventDefault();
          void submit();
        }}
      >
        <input
          ref={titleRef}
          className="rem-title-input"
          value={form.title}
          placeholder="Remind me to…"
          aria-label="Title"
          maxLength={500}
          onChange={(event) => set('title', event.target.value)}
        />
        <textarea
          className="rem-notes"
          value={form.notes}
          placeholder="Notes"
          aria-label="Notes"
          rows={3}
          onChange={(event) => set('notes', event.target.value)}
        />

        <div className="rem-field">
          <span>When</span>
          <div className="rem-inline">
            <input
              type="text"
              className="rem-date"
              value={saved.date}
              aria-label="Date"
              placeholder="No date"
              spellCheck={false}
              onChange={(event) => choose({ date: event.target.value })}
              onBlur={() => whenChosen && set('date', form.date.trim())}
            />
            <input
              type="text"
              className="rem-time"
              value={saved.time}
              aria-label="Time"
              // Empty, the time is the usual one: the field says which, greyed.
              placeholder={saved.date.trim() ? clockOfMinutes(Math.min(prefs.defaultMinutes, 1439)) : 'No time'}
              disabled={saved.date.trim() === '' && saved.time === ''}
              spellCheck={false}
              onChange={(event) => choose({ time: event.target.value })}
              onBlur={() => {
                // What is left in the field is what is saved: "9" becomes "9:00 AM".
                const minutes = parseClock(saved.time);
                if (whenChosen && minutes !== null) set('time', clockOfMinutes(minutes));
              }}
            />
          </div>
          <div className="rem-chips">
            {quickDates.map((choice) => (
              <button
                key={choice.label}
                type="button"
                className={`rem-chip${saved.date === toDateInput(choice.at) ? ' rem-chip--on' : ''}`}
                onClick={() => choose({ date: toDateInput(choice.at) })}
              >
                {choice.label}
              </button>
            ))}
            <button
              type="button"
              className={`rem-chip${saved.date === '' ? ' rem-chip--on' : ''}`}
              onClick={() => choose({ date: '', time: '' })}
            >
              No date
            </button>
          </div>
          {due.text && <p className={due.problem ? 'rem-error' : 'rem-hint'}>{due.text}</p>}
          {reminder?.snoozedUntil && !reminder.completedAt && (
            <p className="rem-hint">
              Snoozed until {dueLabel(Date.parse(reminder.snoozedUntil), Date.now())}.
            </p>
          )}
        </div>

        <label className="rem-field">
          <span>Repeat</span>
          <div className="rem-inline">
            <select
              className="rem-select"
              value={form.repeat}
              onChange={(event) => set('repeat', event.target.value as ReminderForm['repeat'])}
            >
              {REPEAT_CHOICES.map((choice) => (
                <option key={choice.value} value={choice.value}>
                  {choice.label}
                </option>
              ))}
            </select>
            {form.repeat === 'everyNDays' && (
              <>
                <span className="rem-muted">every</span>
                <input
                  type="number"
                  className="rem-number"
                  min={1}
                  max={365}
                  value={form.interval}
                  aria-label="Days between"
                  onChange={(event) => set('interval', Number(event.target.value))}
                />
                <span className="rem-muted">days</span>
              </>
            )}
          </div>
          {form.repeat !== '' && !saved.date && (
            <p className="rem-hint">
              A repeat starts from a date; without one the reminder is done once ticked.
            </p>
          )}
        </label>

        <div className="rem-field">
          <span>Priority</span>
          <div className="rem-segments" role="radiogroup" aria-label="Priority">
            {PRIORITIES.map((choice) => (
              <button
                key={choice.value}
                type="button"
                role="radio"
                aria-checked={form.priority === choice.value}
                className={`rem-segment${form.priority === choice.value ? ' rem-segment--on' : ''}`}
                onClick={() => set('priority', choice.value)}
              >
                {choice.label}
              </button>
            ))}
          </div>
        </div>

        <label className="rem-field">
          <span>List</span>
          <input
            className="rem-text"
            value={form.list}
            list="rem-lists"
            placeholder="None"
            maxLength={60}
            onChange={(event) => set('list', event.target.value)}
          />
          <datalist id="rem-lists">
            {lists.map((name) => (
              <option key={name} value={name} />
            ))}
          </datalist>
        </label>

        {reminder?.color && (
          <div className="rem-field">
            <span>Colour</span>
            <span className="rem-inline">
              <span className="rem-color rem-color--large" style={{ background: reminder.color }} />
              <span className="rem-muted">{reminder.color}</span>
            </span>
          </div>
        )}

        <div className="rem-form-actions">
          {reminder && (
            <div className="rem-form-left">
              <PageButton page="rem" onClick={() => onToggle(reminder)}>
                {reminder.completedAt ? 'Mark as not done' : 'Complete'}
              </PageButton>
              {confirmDelete ? (
                <PageButton
                  page="rem"
                  variant="danger"
                  onClick={() => onDelete(reminder)}
                  onBlur={() => setConfirmDelete(false)}
                  autoFocus
                >
                  Delete for good
                </PageButton>
              ) : (
                <PageButton
                  page="rem"
                  variant="quiet"
                  onClick={() => setConfirmDelete(true)}
                >
                  Delete
                </PageButton>
              )}
            </div>
          )}
          <PageButton
            type="submit"
            page="rem"
            variant="primary"
            disabled={!canSave}
            title="Save (Ctrl+Enter)"
          >
            {reminder ? 'Save' : 'Add reminder'}
          </PageButton>
        </div>
      </form>
    </aside>
  );
}
