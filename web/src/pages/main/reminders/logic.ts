// The reminders page's rules that do not need a page: due buckets on the local calendar, the
// sidebar badge, labels, snooze choices and the form ↔ `Edit` conversion.
import { clockLabel, clockOfMinutes } from '../../shared/clock';

export { clockLabel, clockOfMinutes };

export type RepeatKind = 'daily' | 'weekdays' | 'weekly' | 'monthly' | 'yearly' | 'everyNDays';

export interface RepeatRule {
  kind: string;
  interval?: number;
}

// A reminder as `reminders_all` and the reminder commands answer it.
export interface Reminder {
  id: string;
  title: string;
  notes: string;
  noteID?: string;
  dueAt?: string;
  repeatRule?: RepeatRule;
  priority: number;
  color?: string;
  list?: string;
  snoozedUntil?: string;
  completedAt?: string;
  lastCompletedAt?: string;
  createdAt: string;
  updatedAt: string;
  deletedAt?: string;
  revision: number;
}

// `reminder_add` / `reminder_edit`: a missing key leaves the field, `null` clears it.
export interface ReminderEdit {
  title?: string;
  notes?: string;
  dueAt?: string | null;
  repeatRule?: RepeatRule | null;
  priority?: number;
  list?: string | null;
}

export interface ReminderPrefs {
  defaultMinutes: number;
  snoozeMinutes: number;
}

export const DEFAULT_PREFS: ReminderPrefs = { defaultMinutes: 540, snoozeMinutes: 10 };

const MINUTE = 60_000;

function ms(text: string | undefined): number | null {
  if (!text) return null;
  const value = Date.parse(text);
  return Number.isNaN(value) ? null : value;
}

// The snooze time, else the due time; none when the reminder has neither.
export function effectiveDue(reminder: Reminder): number | null {
  return ms(reminder.snoozedUntil) ?? ms(reminder.dueAt);
}

export function isOpen(reminder: Reminder): boolean {
  return !reminder.completedAt && !reminder.deletedAt;
}

export function startOfLocalDay(at: number): number {
  const day = new Date(at);
  return new Date(day.getFullYear(), day.getMonth(), day.getDate()).getTime();
}

// Midnight that starts the next local day (not start + 24 h: days around a clock change differ).
export function startOfNextLocalDay(at: number): number {
  const day = new Date(at);
  return new Date(day.getFullYear(), day.getMonth(), day.getDate() + 1).getTime();
}

export type Bucket = 'overdue' | 'today' | 'upcoming' | 'undated' | 'completed';

export function bucketOf(reminder: Reminder, now: number): Bucket {
  if (!isOpen(reminder)) return 'completed';
  const due = effectiveDue(reminder);
  if (due === null) return 'undated';
  if (due < now) return 'overdue';
  if (due < startOfNextLocalDay(now)) return 'today';
  return 'upcoming';
}

export interface Buckets {
  overdue: Reminder[];
  today: Reminder[];
  upcoming: Reminder[];
  undated: Reminder[];
  completed: Reminder[];
}

function byDue(a: Reminder, b: Reminder): number {
  return (
    (effectiveDue(a) ?? Infinity) - (effectiveDue(b) ?? Infinity) ||
    b.priority - a.priority ||
    (ms(a.createdAt) ?? 0) - (ms(b.createdAt) ?? 0)
  );
}

// Each bucket in the order it is shown: soonest first; completed ones latest completion first;
// undated ones by priority, then oldest first.
export function bucketReminders(reminders: readonly Reminder[] | null, now: number): Buckets {
  const buckets: Buckets = { overdue: [], today: [], upcoming: [], undated: [], completed: [] };
  for (const reminder of reminders ?? []) {
    if (reminder.deletedAt) continue;
    buckets[bucketOf(reminder, now)].push(reminder);
  }
  buckets.overdue.sort(byDue);
  buckets.today.sort(byDue);
  buckets.upcoming.sort(byDue);
  buckets.undated.sort(byDue);
  buckets.completed.sort((a, b) => (ms(b.completedAt) ?? 0) - (ms(a.completedAt) ?? 0));
  return buckets;
}

// The sidebar's count: open reminders already due or due later today; late when one is overdue.
export function remindersBadge(
  reminders: readonly Reminder[] | null,
  now: number,
): { count: number; late: boolean } {
  const end = startOfNextLocalDay(now);
  let count = 0;
  let late = false;
  for (const reminder of reminders ?? []) {
    if (!isOpen(reminder)) continue;
    const due = effectiveDue(reminder);
    if (due === null || due >= end) continue;
    count += 1;
    if (due < now) late = true;
  }
  return { count, late };
}

// The line under the page's title: how many are due today and whether those are late.
export function dueTodayLine(reminders: readonly Reminder[] | null, now: number): string {
  const { count } = remindersBadge(reminders, now);
  if (count === 0) return 'Nothing due today.';
  const late = (reminders ?? []).filter((r) => isOpen(r) && (effectiveDue(r) ?? Infinity) < now).length;
  if (late === 0) return `${count} due today.`;
  if (late < count) return `${count} due today, some already late.`;
  return count === 1 ? '1 due today, already late.' : `${count} due today, all already late.`;
}

const DAYS = ['Sun', 'Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat'];
const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];


/**
 * Minutes after midnight of a typed time of day: "9", "9:30", "09.30", "9pm", "9:30 a.m.",
 * "21:30", "12 AM". None when it is not one, so a half-typed time is never taken for another.
 */
export function parseClock(text: string): number | null {
  const m = /^\s*(\d{1,2})(?:[:.](\d{2}))?(?:\s*([ap])\.?\s*m?\.?)?\s*$/i.exec(text);
  if (!m) return null;
  let hours = Number(m[1]);
  const minutes = m[2] === undefined ? 0 : Number(m[2]);
  if (minutes > 59) return null;
  if (m[3]) {
    if (hours < 1 || hours > 12) return null;
    hours = (hours % 12) + (m[3].toLowerCase() === 'p' ? 12 : 0);
  } else if (hours > 23) {
    return null;
  }
  return hours * 60 + minutes;
}

// "Fri 7 Mar", with the year when it is not the year of `now`.
export function dateLabel(at: number, now: number): string {
  const date = new Date(at);
  const text = `${DAYS[date.getDay()]} ${date.getDate()} ${MONTHS[date.getMonth()]}`;
  return date.getFullYear() === new Date(now).getFullYear() ? text : `${text} ${date.getFullYear()}`;
}

// The day's heading: "Today", "Tomorrow", "Yesterday" or the date.
export function dayLabel(at: number, now: number): string {
  const day = startOfLocalDay(at);
  const today = startOfLocalDay(now);
  if (day === today) return 'Today';
  if (day === startOfNextLocalDay(now)) return 'Tomorrow';
  if (startOfNextLocalDay(day) === today) return 'Yesterday';
  return dateLabel(at, now);
}

// "Today 9:05 AM", "Tomorrow 9:05 AM", "Fri 7 Mar, 9:05 AM".
export function dueLabel(at: number, now: number): string {
  const day = dayLabel(at, now);
  return ['Today', 'Tomorrow', 'Yesterday'].includes(day)
    ? `${day} ${clockLabel(at)}`
    : `${day}, ${clockLabel(at)}`;
}

// The rule in words, as the notifications say it (unknown kinds repeat daily).
export function repeatLabel(rule: RepeatRule | undefined): string | null {
  if (!rule) return null;
  switch (rule.kind) {
    case 'weekly':
      return 'Every week';
    case 'yearly':
      return 'Every year';
    case 'monthly':
      return 'Every month';
    case 'weekdays':
      return 'Every weekday';
    case 'everyNDays':
      return rule.interval !== undefined && rule.interval >= 2 ? `Every ${rule.interval} days` : 'Every day';
    default:
      return 'Every day';
  }
}

export interface SnoozeChoice {
  label: string;
  until: number;
}

// Local time `minutes` after midnight on the day after `now`.
export function tomorrowAt(now: number, minutes: number): number {
  const day = new Date(startOfNextLocalDay(now));
  return new Date(
    day.getFullYear(),
    day.getMonth(),
    day.getDate(),
    Math.floor(minutes / 60),
    minutes % 60,
  ).getTime();
}

function lengthLabel(minutes: number): string {
  if (minutes % 60 === 0) return minutes === 60 ? '1 hour' : `${minutes / 60} hours`;
  return minutes === 1 ? '1 minute' : `${minutes} minutes`;
}

// 10 minutes, 1 hour and tomorrow morning (at the default time of day); the user's own snooze
// length first when it is neither of the first two.
export function snoozeChoices(now: number, prefs: ReminderPrefs): SnoozeChoice[] {
  const choices: SnoozeChoice[] = [];
  const own = Math.min(Math.max(prefs.snoozeMinutes, 1), 1440);
  if (own !== 10 && own !== 60) choices.push({ label: lengthLabel(own), until: now + own * MINUTE });
  choices.push({ label: '10 minutes', until: now + 10 * MINUTE });
  choices.push({ label: '1 hour', until: now + 60 * MINUTE });
  choices.push({ label: 'Tomorrow morning', until: tomorrowAt(now, Math.min(prefs.defaultMinutes, 1439)) });
  return choices;
}

// The form's fields as the inputs hold them.
export interface ReminderForm {
  title: string;
  notes: string;
  date: string; // YYYY-MM-DD, local; empty for no due time
  time: string; // HH:MM, local; empty takes the default time of day
  repeat: '' | RepeatKind;
  interval: number;
  priority: number;
  list: string;
}

function pad(value: number): string {
  return String(value).padStart(2, '0');
}

export function toDateInput(at: number): string {
  const date = new Date(at);
  return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}`;
}

export function toTimeInput(at: number): string {
  return clockLabel(at);
}

// The local date and time of the inputs as an instant; a date without a time takes the default
// time of day. None without a (valid) date, or with a time that is not one.
export function fromInputs(date: string, time: string, defaultMinutes: number): number | null {
  const day = /^(\d{4})-(\d{2})-(\d{2})$/.exec(date.trim());
  if (!day) return null;
  const minutes = time.trim() === '' ? Math.min(defaultMinutes, 1439) : parseClock(time);
  if (minutes === null) return null;
  const [year, month, dayOfMonth] = [Number(day[1]), Number(day[2]) - 1, Number(day[3])];
  const at = new Date(year, month, dayOfMonth, Math.floor(minutes / 60), minutes % 60);
  // "2026-02-31" would roll over into March: not the day that was written.
  if (Number.isNaN(at.getTime()) || at.getMonth() !== month || at.getDate() !== dayOfMonth) return null;
  return at.getTime();
}

export interface DueSummary {
  /** The words under the When fields; none without a date. */
  text: string | null;
  /** The fields cannot be saved as they are. */
  problem: boolean;
}

/** What the When fields will save, said the way the page shows times, or why they cannot be. */
export function dueSummary(date: string, time: string, defaultMinutes: number, now: number): DueSummary {
  if (date.trim() === '')
    return time.trim() === '' ? { text: null, problem: false } : { text: 'A time needs a date.', problem: true };
  if (fromInputs(date, '', defaultMinutes) === null) return { text: 'Write the date as YYYY-MM-DD.', problem: true };
  const due = fromInputs(date, time, defaultMinutes);
  if (due === null) return { text: 'Write the time like 9:30 AM or 21:30.', problem: true };
  const usual = time.trim() === '' ? ', your usual time' : '';
  if (due < now) return { text: `${dueLabel(due, now)} is already past: the reminder will be due at once.`, problem: false };
  return { text: `Due ${dueLabel(due, now)}${usual}.`, problem: false };
}

const KINDS: readonly RepeatKind[] = ['daily', 'weekdays', 'weekly', 'monthly', 'yearly', 'everyNDays'];

export function formOf(reminder: Reminder | null, defaults: { due?: number } = {}): ReminderForm {
  const due = reminder ? ms(reminder.dueAt) : (defaults.due ?? null);
  const kind = reminder?.repeatRule?.kind;
  return {
    title: reminder?.title ?? '',
    notes: reminder?.notes ?? '',
    date: due === null ? '' : toDateInput(due),
    time: due === null ? '' : toTimeInput(due),
    repeat: kind === undefined ? '' : KINDS.includes(kind as RepeatKind) ? (kind as RepeatKind) : 'daily',
    interval: reminder?.repeatRule?.interval ?? 2,
    priority: reminder?.priority ?? 0,
    list: reminder?.list ?? '',
  };
}

function ruleOf(form: ReminderForm): RepeatRule | null {
  if (form.repeat === '') return null;
  if (form.repeat === 'everyNDays') {
    const interval = Math.round(form.interval);
    return {
      kind: 'everyNDays',
      interval: Number.isFinite(interval) ? Math.min(Math.max(interval, 1), 365) : 1,
    };
  }
  return { kind: form.repeat };
}

function sameRule(a: RepeatRule | null, b: RepeatRule | undefined): boolean {
  if (!a || !b) return !a && !b;
  return a.kind === b.kind && (a.interval ?? null) === (b.interval ?? null);
}

// The `Edit` for the form: every field for a new reminder, only what the user changed for an
// existing one (so an untouched due time never ends a snooze, and seconds are never cut off).
export function editFromForm(
  form: ReminderForm,
  original: Reminder | null,
  defaultMinutes: number,
): ReminderEdit {
  const base = formOf(original);
  const edit: ReminderEdit = {};
  const changed = <K extends keyof ReminderForm>(...keys: K[]) =>
    !original || keys.some((key) => form[key] !== base[key]);
  if (changed('title')) edit.title = form.title.trim();
  if (changed('notes') && (original || form.notes)) edit.notes = form.notes;
  if (changed('date', 'time')) {
    const due = fromInputs(form.date, form.time, defaultMinutes);
    if (due !== null) edit.dueAt = new Date(due).toISOString();
    else if (original?.dueAt) edit.dueAt = null;
  }
  const rule = ruleOf(form);
  const touched =
    form.repeat !== base.repeat || (form.repeat === 'everyNDays' && form.interval !== base.interval);
  if (original ? touched && !sameRule(rule, original.repeatRule) : rule) edit.repeatRule = rule;
  if (changed('priority') && (original || form.priority !== 0)) edit.priority = form.priority;
  if (changed('list')) {
    const list = form.list.trim();
    if (list) edit.list = list;
    else if (original?.list) edit.list = null;
  }
  return edit;
}

// Distinct list names in use, sorted for the list picker.
export function listNames(reminders: readonly Reminder[] | null): string[] {
  const names = new Set<string>();
  for (const reminder of reminders ?? []) if (reminder.list && !reminder.deletedAt) names.add(reminder.list);
  return [...names].sort((a, b) => a.localeCompare(b));
}

export const PRIORITIES: readonly { value: number; label: string }[] = [
  { value: 0, label: 'None' },
  { value: 1, label: 'Low' },
  { value: 2, label: 'Medium' },
  { value: 3, label: 'High' },
];

export const REPEAT_CHOICES: readonly { value: '' | RepeatKind; label: string }[] = [
  { value: '', label: 'Never' },
  { value: 'daily', label: 'Every day' },
  { value: 'weekdays', label: 'Every weekday' },
  { value: 'weekly', label: 'Every week' },
  { value: 'monthly', label: 'Every month' },
  { value: 'yearly', label: 'Every year' },
  { value: 'everyNDays', label: 'Every few days' },
];

// The shell's list with the answers of this page's own commands laid over it until the shell's
// copy has caught up (a higher or equal revision of the same reminder).
export function mergeReminders(
  fromShell: readonly Reminder[],
  answered: ReadonlyMap<string, Reminder>,
): Reminder[] {
  const seen = new Set<string>();
  const list = fromShell.map((reminder) => {
    const key = reminder.id.toLowerCase();
    seen.add(key);
    const mine = answered.get(key);
    return mine && mine.revision > reminder.revision ? mine : reminder;
  });
  for (const [key, reminder] of answered) if (!seen.has(key)) list.push(reminder);
  return list.filter((reminder) => !reminder.deletedAt);
}

// Answers the shell's copy already holds (same or newer revision) need no overlay any more.
export function settledAnswers(
  fromShell: readonly Reminder[],
  answered: ReadonlyMap<string, Reminder>,
): string[] {
  const revisions = new Map(fromShell.map((reminder) => [reminder.id.toLowerCase(), reminder.revision]));
  return [...answered]
    .filter(([key, reminder]) => {
      const held = revisions.get(key);
      // A deletion is settled once the shell no longer lists the reminder.
      return held === undefined ? Boolean(reminder.deletedAt) : held >= reminder.revision;
    })
    .map(([key]) => key);
}

export type Tab = 'today' | 'upcoming' | 'completed';

// The tab a reminder is listed under.
export function tabOf(reminder: Reminder, now: number): Tab {
  const bucket = bucketOf(reminder, now);
  if (bucket === 'completed') return 'completed';
  return bucket === 'overdue' || bucket === 'today' ? 'today' : 'upcoming';
}

// Upcoming reminders grouped under their day's heading, the undated ones last.
export function upcomingGroups(buckets: Buckets, now: number): { heading: string; reminders: Reminder[] }[] {
  const groups: { heading: string; reminders: Reminder[] }[] = [];
  for (const reminder of buckets.upcoming) {
    const heading = dayLabel(effectiveDue(reminder)!, now);
    const last = groups[groups.length - 1];
    if (last && last.heading === heading) last.reminders.push(reminder);
    else groups.push({ heading, reminders: [reminder] });
  }
  if (buckets.undated.length) groups.push({ heading: 'No date', reminders: buckets.undated });
  return groups;
}

// The due time a new reminder starts with: on Today the next whole hour at least 15 minutes away
// (none when that is tomorrow already), on Upcoming tomorrow at the usual time of day.
export function newReminderDue(tab: Tab, now: number, prefs: ReminderPrefs): number | undefined {
  if (tab === 'upcoming') return tomorrowAt(now, Math.min(prefs.defaultMinutes, 1439));
  const nextHour = new Date(now + 15 * MINUTE);
  if (nextHour.getMinutes() || nextHour.getSeconds() || nextHour.getMilliseconds())
    nextHour.setHours(nextHour.getHours() + 1, 0, 0, 0);
  const at = nextHour.getTime();
  return at < startOfNextLocalDay(now) ? at : undefined;
}

// ---- when, from the words of a quick reminder ----

export interface ReadReminder {
  title: string;
  /** The due time the words name; none when they name no day or time. */
  due: number | null;
}

const WEEKDAYS = ['sunday', 'monday', 'tuesday', 'wednesday', 'thursday', 'friday', 'saturday'];
// Evening words without a time of their own.
const TONIGHT_MINUTES = 20 * 60;

function atMinutes(day: number, minutes: number): number {
  const date = new Date(day);
  return new Date(date.getFullYear(), date.getMonth(), date.getDate(), Math.floor(minutes / 60), minutes % 60).getTime();
}

function addDays(day: number, days: number): number {
  const date = new Date(day);
  return new Date(date.getFullYear(), date.getMonth(), date.getDate() + days).getTime();
}

/**
 * "call mom tomorrow at 6pm" → "call mom", due tomorrow 6:00 PM. Reads a day (today, tonight,
 * tomorrow or kal, a weekday, "next" weekday, "in 3 days", a YYYY-MM-DD date) and a time of day ("at 6",
 * "6pm", "18:30", noon, midnight) the way the page's When fields read them, or a span from now
 * ("in 20 minutes", "in 2 hours"). A time without a day is the next one to come; a day without a
 * time takes the usual time of day. Words that name nothing stay in the title.
 */
export function readReminderText(text: string, now: number, defaultMinutes: number): ReadReminder {
  let rest = ` ${text.trim()} `;
  const take = (pattern: RegExp): RegExpExecArray | null => {
    const found = pattern.exec(rest);
    if (found) rest = rest.slice(0, found.index) + ' ' + rest.slice(found.index + found[0].length);
    return found;
  };
  const today = startOfLocalDay(now);

  const span = take(/\s(?:in|after)\s+(an?|\d{1,3})\s+(min(?:ute)?s?|hours?|hrs?|days?|weeks?)(?=[\s,.!?])/i);
  if (span) {
    const count = /^an?$/i.test(span[1]) ? 1 : Number(span[1]);
    const unit = span[2].toLowerCase();
    const title = cleanTitle(rest, text);
    if (unit.startsWith('min')) return { title, due: now + count * MINUTE };
    if (unit.startsWith('h')) return { title, due: now + count * 60 * MINUTE };
    const days = unit.startsWith('w') ? count * 7 : count;
    const time = take(/\s(?:at\s+)?(\d{1,2}(?:[:.]\d{2})?\s*[ap]\.?m\.?|\d{1,2}[:.]\d{2})(?=[\s,.!?])/i);
    const minutes = (time && parseClock(time[1])) ?? Math.min(defaultMinutes, 1439);
    return { title: cleanTitle(rest, text), due: atMinutes(addDays(today, days), minutes) };
  }

  let day: number | null = null;
  let evening = false;
  const date = take(/\s(?:on\s+)?(\d{4})-(\d{2})-(\d{2})(?=[\s,.!?])/i);
  if (date) {
    const at = fromInputs(`${date[1]}-${date[2]}-${date[3]}`, '0:00', 0);
    if (at !== null) day = at;
  }
  if (day === null) {
    // "kal" is tomorrow in Hindi: the Settings page's own example is "kal call mom".
    const word = take(/\s(today|tonight|this evening|tomorrow|tmrw|kal)(?=[\s,.!?])/i);
    if (word) {
      const said = word[1].toLowerCase();
      evening = said === 'tonight' || said === 'this evening';
      day = ['tomorrow', 'tmrw', 'kal'].includes(said) ? addDays(today, 1) : today;
    }
  }
  if (day === null) {
    // The coming one, never today: "on Monday" said on a Monday is next week's.
    const named = take(new RegExp(`\\s(?:on\\s+)?(?:next\\s+)?(${WEEKDAYS.join('|')})(?=[\\s,.!?])`, 'i'));
    if (named) {
      const ahead = (WEEKDAYS.indexOf(named[1].toLowerCase()) - new Date(today).getDay() + 7) % 7;
      day = addDays(today, ahead === 0 ? 7 : ahead);
    }
  }
  const time =
    take(/\s(?:at\s+|by\s+)?(\d{1,2}(?:[:.]\d{2})?\s*[ap]\.?m\.?)(?=[\s,.!?])/i) ??
    take(/\s(?:at\s+|by\s+)?(\d{1,2}[:.]\d{2})(?=[\s,.!?])/i) ??
    take(/\s(?:at|by)\s+(\d{1,2}|noon|midnight)(?=[\s,.!?])/i);
  let minutes: number | null = null;
  let halfDay = false;
  if (time) {
    const said = time[1].toLowerCase();
    minutes = said === 'noon' ? 12 * 60 : said === 'midnight' ? 0 : parseClock(said);
    // "at 6" could be either half of the day.
    halfDay = minutes !== null && minutes < 12 * 60 && /^\d/.test(said) && !/[ap]/.test(said);
    // "tonight at 8" is 8 PM.
    if (halfDay && evening && minutes !== null) minutes += 12 * 60;
  }
  if (day === null && minutes === null) return { title: text.trim(), due: null };
  const title = cleanTitle(rest, text);
  if (day === null) {
    // The next such time: "at 6" said at 10 AM is 6 PM today, said at 7 PM 6 AM tomorrow.
    const at = atMinutes(today, minutes!);
    if (at > now) return { title, due: at };
    const later = atMinutes(today, minutes! + 12 * 60);
    if (halfDay && later > now) return { title, due: later };
    return { title, due: atMinutes(addDays(today, 1), minutes!) };
  }
  return { title, due: atMinutes(day, minutes ?? (evening ? TONIGHT_MINUTES : Math.min(defaultMinutes, 1439))) };
}

// What is left once the when-words are out, without doubled spaces or a comma left at its end;
// the whole text when nothing is left.
function cleanTitle(rest: string, original: string): string {
  const title = rest.replace(/\s+/g, ' ').replace(/[\s,]+$/, '').trim();
  return title || original.trim();
}

// A new reminder whose When fields the user has not chosen takes its due time from its title's
// words ("call mom tomorrow at 6pm"), in place of the time the form started with.
export function formWithReadTime(
  form: ReminderForm,
  now: number,
  defaultMinutes: number,
  whenChosen: boolean,
): ReminderForm {
  if (whenChosen) return form;
  const read = readReminderText(form.title, now, defaultMinutes);
  if (read.due === null) return form;
  return { ...form, title: read.title, date: toDateInput(read.due), time: clockLabel(read.due) };
}
