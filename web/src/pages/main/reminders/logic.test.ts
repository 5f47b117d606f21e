import { describe, expect, it } from 'vitest';
import {
  bucketOf,
  bucketReminders,
  dueLabel,
  dueTodayLine,
  dueSummary,
  editFromForm,
  formOf,
  formWithReadTime,
  fromInputs,
  mergeReminders,
  newReminderDue,
  parseClock,
  readReminderText,
  settledAnswers,
  tabOf,
  upcomingGroups,
  remindersBadge,
  repeatLabel,
  snoozeChoices,
  type Reminder,
  type ReminderForm,
} from './logic';

// Local wall-clock times, so every case holds in whatever zone the tests run.
const local = (y: number, m: number, d: number, h = 0, min = 0, s = 0) =>
  new Date(y, m - 1, d, h, min, s).getTime();
const iso = (at: number) => new Date(at).toISOString().replace(/\.\d{3}Z$/, 'Z');

// Saturday 7 March 2026, 10:00 local.
const NOW = local(2026, 3, 7, 10, 0);

function reminder(fields: Partial<Reminder> = {}): Reminder {
  return {
    id: fields.id ?? '00000000-0000-4000-8000-000000000001',
    title: 'Call the dentist',
    notes: '',
    priority: 0,
    createdAt: '2026-01-01T00:00:00Z',
    updatedAt: '2026-01-01T00:00:00Z',
    revision: 1,
    ...fields,
  };
}

describe('bucketOf', () => {
  const cases: [string, Partial<Reminder>, ReturnType<typeof bucketOf>][] = [
    ['no due time', {}, 'undated'],
    ['due earlier today', { dueAt: iso(local(2026, 3, 7, 9, 0)) }, 'overdue'],
    ['due a second ago', { dueAt: iso(NOW - 1000) }, 'overdue'],
    ['due exactly now', { dueAt: iso(NOW) }, 'today'],
    ['due at 23:00 today', { dueAt: iso(local(2026, 3, 7, 23, 0)) }, 'today'],
    ['due at the last second of today', { dueAt: iso(local(2026, 3, 7, 23, 59, 59)) }, 'today'],
    ['due at midnight that starts tomorrow', { dueAt: iso(local(2026, 3, 8, 0, 0)) }, 'upcoming'],
    ['due last week', { dueAt: iso(local(2026, 2, 28, 9, 0)) }, 'overdue'],
    ['due at midnight this morning', { dueAt: iso(local(2026, 3, 7, 0, 0)) }, 'overdue'],
    [
      'overdue but snoozed to later today',
      { dueAt: iso(local(2026, 3, 7, 8, 0)), snoozedUntil: iso(local(2026, 3, 7, 10, 10)) },
      'today',
    ],
    [
      'due today, snoozed to tomorrow',
      { dueAt: iso(local(2026, 3, 7, 8, 0)), snoozedUntil: iso(local(2026, 3, 8, 9, 0)) },
      'upcoming',
    ],
    [
      'snooze already over',
      { dueAt: iso(local(2026, 3, 7, 8, 0)), snoozedUntil: iso(local(2026, 3, 7, 9, 50)) },
      'overdue',
    ],
    [
      'repeating, completed this morning, moved to tomorrow',
      {
        dueAt: iso(local(2026, 3, 8, 9, 0)),
        repeatRule: { kind: 'daily' },
        lastCompletedAt: iso(local(2026, 3, 7, 9, 5)),
      },
      'upcoming',
    ],
    [
      'repeating and due today',
      { dueAt: iso(local(2026, 3, 7, 18, 0)), repeatRule: { kind: 'weekly' } },
      'today',
    ],
    ['completed', { dueAt: iso(local(2026, 3, 7, 18, 0)), completedAt: iso(NOW - 60_000) }, 'completed'],
    ['completed without due time', { completedAt: iso(NOW - 60_000) }, 'completed'],
    ['due time that is not a time', { dueAt: 'tomorrow' }, 'undated'],
  ];
  it.each(cases)('%s', (_name, fields, expected) => {
    expect(bucketOf(reminder(fields), NOW)).toBe(expected);
  });
});

describe('bucketReminders', () => {
  it('orders each bucket and leaves deleted reminders out', () => {
    const r = (id: string, fields: Partial<Reminder>) => reminder({ id, ...fields });
    const buckets = bucketReminders(
      [
        r('late', { dueAt: iso(local(2026, 3, 7, 9)) }),
        r('later', { dueAt: iso(local(2026, 3, 7, 20)) }),
        r('sooner', { dueAt: iso(local(2026, 3, 7, 12)) }),
        r('gone', { dueAt: iso(local(2026, 3, 7, 11)), deletedAt: iso(NOW) }),
        r('next-week', { dueAt: iso(local(2026, 3, 14, 9)) }),
        r('tomorrow', { dueAt: iso(local(2026, 3, 8, 9)) }),
        r('done-early', { completedAt: iso(local(2026, 3, 6, 9)) }),
        r('done-late', { completedAt: iso(local(2026, 3, 7, 9)) }),
        r('someday-low', { priority: 0 }),
        r('someday-high', { priority: 3 }),
      ],
      NOW,
    );
    const ids = (list: Reminder[]) => list.map((item) => item.id);
    expect(ids(buckets.overdue)).toEqual(['late']);
    expect(ids(buckets.today)).toEqual(['sooner', 'later']);
    expect(ids(buckets.upcoming)).toEqual(['tomorrow', 'next-week']);
    expect(ids(buckets.completed)).toEqual(['done-late', 'done-early']);
    expect(ids(buckets.undated)).toEqual(['someday-high', 'someday-low']);
  });
});

describe('remindersBadge', () => {
  const morning = local(2026, 3, 7, 7, 0);
  const cases: [string, number, Partial<Reminder>[], { count: number; late: boolean }][] = [
    ['nothing', NOW, [], { count: 0, late: false }],
    [
      'due at 23:00 counts from the morning on',
      morning,
      [{ dueAt: iso(local(2026, 3, 7, 23)) }],
      { count: 1, late: false },
    ],
    [
      'due at 23:00 still counts at 22:59',
      local(2026, 3, 7, 22, 59),
      [{ dueAt: iso(local(2026, 3, 7, 23)) }],
      { count: 1, late: false },
    ],
    [
      'due at 23:00, one minute late',
      local(2026, 3, 7, 23, 1),
      [{ dueAt: iso(local(2026, 3, 7, 23)) }],
      { count: 1, late: true },
    ],
    [
      'overdue from yesterday counts and is late',
      NOW,
      [{ dueAt: iso(local(2026, 3, 6, 9)) }],
      { count: 1, late: true },
    ],
    [
      'due tomorrow does not count',
      NOW,
      [{ dueAt: iso(local(2026, 3, 8, 0, 0)) }],
      { count: 0, late: false },
    ],
    ['no due time does not count', NOW, [{}], { count: 0, late: false }],
    [
      'completed does not count',
      NOW,
      [{ dueAt: iso(local(2026, 3, 7, 9)), completedAt: iso(NOW) }],
      { count: 0, late: false },
    ],
    [
      'deleted does not count',
      NOW,
      [{ dueAt: iso(local(2026, 3, 7, 9)), deletedAt: iso(NOW) }],
      { count: 0, late: false },
    ],
    [
      'overdue but snoozed to tomorrow does not count',
      NOW,
      [{ dueAt: iso(local(2026, 3, 7, 9)), snoozedUntil: iso(local(2026, 3, 8, 9)) }],
      { count: 0, late: false },
    ],
    [
      'overdue, snoozed to later today: counts, not late',
      NOW,
      [{ dueAt: iso(local(2026, 3, 7, 9)), snoozedUntil: iso(local(2026, 3, 7, 11)) }],
      { count: 1, late: false },
    ],
    [
      'a mix',
      NOW,
      [
        { dueAt: iso(local(2026, 3, 7, 9)) },
        { dueAt: iso(local(2026, 3, 7, 15)) },
        { dueAt: iso(local(2026, 3, 9, 9)) },
        { dueAt: iso(local(2026, 3, 7, 16)), repeatRule: { kind: 'daily' } },
      ],
      { count: 3, late: true },
    ],
  ];
  it.each(cases)('%s', (_name, now, list, expected) => {
    expect(
      remindersBadge(
        list.map((fields, i) => reminder({ id: `id-${i}`, ...fields })),
        now,
      ),
    ).toEqual(expected);
  });

  it('takes no list as none', () => {
    expect(remindersBadge(null, NOW)).toEqual({ count: 0, late: false });
  });
});

describe('labels', () => {
  it.each([
    [local(2026, 3, 7, 9, 5), 'Today 9:05 AM'],
    [local(2026, 3, 7, 0, 0), 'Today 12:00 AM'],
    [local(2026, 3, 7, 12, 30), 'Today 12:30 PM'],
    [local(2026, 3, 8, 21, 0), 'Tomorrow 9:00 PM'],
    [local(2026, 3, 6, 23, 59), 'Yesterday 11:59 PM'],
    [local(2026, 3, 13, 9, 5), 'Fri 13 Mar, 9:05 AM'],
    [local(2027, 1, 4, 9, 5), 'Mon 4 Jan 2027, 9:05 AM'],
  ])('dueLabel %#', (at, expected) => {
    expect(dueLabel(at, NOW)).toBe(expected);
  });

  it.each([
    [undefined, null],
    [{ kind: 'daily' }, 'Every day'],
    [{ kind: 'weekdays' }, 'Every weekday'],
    [{ kind: 'weekly' }, 'Every week'],
    [{ kind: 'monthly' }, 'Every month'],
    [{ kind: 'yearly' }, 'Every year'],
    [{ kind: 'everyNDays', interval: 3 }, 'Every 3 days'],
    [{ kind: 'everyNDays', interval: 1 }, 'Every day'],
    [{ kind: 'everyNDays' }, 'Every day'],
    [{ kind: 'fortnightly' }, 'Every day'],
  ])('repeatLabel %j', (rule, expected) => {
    expect(repeatLabel(rule)).toBe(expected);
  });
});

describe('snoozeChoices', () => {
  const cases: [string, number, number, [string, number][]][] = [
    [
      'default prefs',
      540,
      10,
      [
        ['10 minutes', NOW + 600_000],
        ['1 hour', NOW + 3_600_000],
        ['Tomorrow morning', local(2026, 3, 8, 9, 0)],
      ],
    ],
    [
      'own snooze length and morning time',
      450,
      25,
      [
        ['25 minutes', NOW + 25 * 60_000],
        ['10 minutes', NOW + 600_000],
        ['1 hour', NOW + 3_600_000],
        ['Tomorrow morning', local(2026, 3, 8, 7, 30)],
      ],
    ],
    [
      'own length in hours, out-of-range prefs clamped',
      5000,
      120,
      [
        ['2 hours', NOW + 7_200_000],
        ['10 minutes', NOW + 600_000],
        ['1 hour', NOW + 3_600_000],
        ['Tomorrow morning', local(2026, 3, 8, 23, 59)],
      ],
    ],
  ];
  it.each(cases)('%s', (_name, defaultMinutes, snoozeMinutes, expected) => {
    const choices = snoozeChoices(NOW, { defaultMinutes, snoozeMinutes });
    expect(choices.map((choice) => [choice.label, choice.until])).toEqual(expected);
  });
});

describe('fromInputs', () => {
  it.each([
    ['2026-03-09', '14:30', 540, local(2026, 3, 9, 14, 30)],
    ['2026-03-09', '', 540, local(2026, 3, 9, 9, 0)],
    ['2026-03-09', '', 1260, local(2026, 3, 9, 21, 0)],
    ['', '14:30', 540, null],
    ['9 March', '', 540, null],
    // Only the hour typed: that hour, not the usual time.
    ['2026-03-09', '7', 540, local(2026, 3, 9, 7, 0)],
    ['2026-03-09', '2:30 PM', 540, local(2026, 3, 9, 14, 30)],
    // A time that is not one is not quietly replaced by the usual one.
    ['2026-03-09', '25:00', 540, null],
    ['2026-03-09', '9:3', 540, null],
    // A day the month does not have is not rolled into the next month.
    ['2026-02-31', '', 540, null],
  ])('%s %s (default %d)', (date, time, defaultMinutes, expected) => {
    expect(fromInputs(date, time, defaultMinutes)).toBe(expected);
  });
});

describe('parseClock', () => {
  it.each([
    ['9', 9 * 60],
    ['09:30', 9 * 60 + 30],
    ['21:30', 21 * 60 + 30],
    ['9.30', 9 * 60 + 30],
    ['9pm', 21 * 60],
    ['9:30 a.m.', 9 * 60 + 30],
    ['12 AM', 0],
    ['12:15 pm', 12 * 60 + 15],
    [' 7:05 PM ', 19 * 60 + 5],
    ['0:00', 0],
    ['24:00', null],
    ['13 pm', null],
    ['0 am', null],
    ['9:60', null],
    ['nine', null],
    ['', null],
  ])('%j', (text, expected) => {
    expect(parseClock(text)).toBe(expected);
  });
});

describe('dueSummary', () => {
  it.each([
    ['no date, no time', '', '', { text: null, problem: false }],
    ['a time without a date', '', '9:00 AM', { text: 'A time needs a date.', problem: true }],
    ['usual time', '2026-03-09', '', { text: 'Due Mon 9 Mar, 9:00 AM, your usual time.', problem: false }],
    ['typed time, shown the way the page shows times', '2026-03-08', '21:30', { text: 'Due Tomorrow 9:30 PM.', problem: false }],
    ['a bad date', '2026-13-01', '', { text: 'Write the date as YYYY-MM-DD.', problem: true }],
    ['a bad time', '2026-03-09', '9:3', { text: 'Write the time like 9:30 AM or 21:30.', problem: true }],
    [
      'a time already past',
      '2026-03-07',
      '8:00 AM',
      { text: 'Today 8:00 AM is already past: the reminder will be due at once.', problem: false },
    ],
    [
      'a past day at the usual time',
      '2026-03-01',
      '',
      { text: 'Sun 1 Mar, 9:00 AM is already past: the reminder will be due at once.', problem: false },
    ],
  ])('%s', (_name, date, time, expected) => {
    expect(dueSummary(date, time, 540, NOW)).toEqual(expected);
  });
});

describe('formOf', () => {
  it('shows a stored time the way the page shows times', () => {
    const form = formOf(reminder({ dueAt: iso(local(2026, 3, 9, 14, 5)) }));
    expect([form.date, form.time]).toEqual(['2026-03-09', '2:05 PM']);
    expect(fromInputs(form.date, form.time, 540)).toBe(local(2026, 3, 9, 14, 5));
  });
});

describe('editFromForm', () => {
  const due = local(2026, 3, 9, 14, 30, 17); // seconds the inputs cannot show
  const stored = reminder({
    dueAt: iso(due),
    snoozedUntil: iso(local(2026, 3, 9, 15, 0)),
    repeatRule: { kind: 'weekly' },
    priority: 2,
    list: 'Home',
    notes: 'Ask about Tuesday',
  });
  const change = (fields: Partial<ReminderForm>): ReminderForm => ({ ...formOf(stored), ...fields });

  const cases: [string, ReminderForm, object][] = [
    ['nothing touched sends nothing (the snooze and the seconds stay)', change({}), {}],
    ['title only, trimmed', change({ title: '  Call Sam  ' }), { title: 'Call Sam' }],
    ['new time', change({ time: '16:00' }), { dueAt: new Date(local(2026, 3, 9, 16, 0)).toISOString() }],
    ['due time cleared', change({ date: '', time: '' }), { dueAt: null }],
    ['repeat cleared', change({ repeat: '' }), { repeatRule: null }],
    [
      'every few days',
      change({ repeat: 'everyNDays', interval: 3 }),
      { repeatRule: { kind: 'everyNDays', interval: 3 } },
    ],
    [
      'interval clamped',
      change({ repeat: 'everyNDays', interval: 1000 }),
      { repeatRule: { kind: 'everyNDays', interval: 365 } },
    ],
    ['interval alone does not touch a weekly rule', change({ interval: 9 }), {}],
    ['list of blanks clears it', change({ list: '   ' }), { list: null }],
    ['priority', change({ priority: 3 }), { priority: 3 }],
  ];
  it.each(cases)('%s', (_name, form, expected) => {
    expect(editFromForm(form, stored, 540)).toEqual(expected);
  });

  it('keeps a rule kind it does not know while the repeat is untouched', () => {
    const odd = reminder({ repeatRule: { kind: 'fortnightly' } });
    expect(editFromForm(formOf(odd), odd, 540)).toEqual({});
  });

  it('sends what a new reminder has', () => {
    const form: ReminderForm = {
      title: ' Water the plants ',
      notes: '',
      date: '2026-03-09',
      time: '',
      repeat: 'weekly',
      interval: 2,
      priority: 0,
      list: '',
    };
    expect(editFromForm(form, null, 480)).toEqual({
      title: 'Water the plants',
      dueAt: new Date(local(2026, 3, 9, 8, 0)).toISOString(),
      repeatRule: { kind: 'weekly' },
    });
  });
});

describe('tabs and groups', () => {
  it.each([
    [{ dueAt: iso(local(2026, 3, 6, 9)) }, 'today'],
    [{ dueAt: iso(local(2026, 3, 7, 22)) }, 'today'],
    [{ dueAt: iso(local(2026, 3, 8, 9)) }, 'upcoming'],
    [{}, 'upcoming'],
    [{ completedAt: iso(NOW) }, 'completed'],
  ])('tabOf %#', (fields, expected) => {
    expect(tabOf(reminder(fields), NOW)).toBe(expected);
  });

  it('groups upcoming reminders by day, undated last', () => {
    const list = [
      reminder({ id: 'a', dueAt: iso(local(2026, 3, 8, 9)) }),
      reminder({ id: 'b', dueAt: iso(local(2026, 3, 8, 18)) }),
      reminder({ id: 'c', dueAt: iso(local(2026, 3, 10, 9)) }),
      reminder({ id: 'd' }),
    ];
    const groups = upcomingGroups(bucketReminders(list, NOW), NOW);
    expect(groups.map((group) => [group.heading, group.reminders.map((r) => r.id)])).toEqual([
      ['Tomorrow', ['a', 'b']],
      ['Tue 10 Mar', ['c']],
      ['No date', ['d']],
    ]);
  });
});

describe('mergeReminders', () => {
  const shell = [reminder({ id: 'a', title: 'old', revision: 2 }), reminder({ id: 'b', revision: 1 })];
  const answer = (fields: Partial<Reminder>) => reminder(fields);
  const cases: [string, Reminder[], string[], string[]][] = [
    ['the shell list alone', [], ['a:old', 'b:Call the dentist'], []],
    [
      'a newer answer wins',
      [answer({ id: 'a', title: 'new', revision: 3 })],
      ['a:new', 'b:Call the dentist'],
      [],
    ],
    [
      'the shell caught up',
      [answer({ id: 'a', title: 'new', revision: 2 })],
      ['a:old', 'b:Call the dentist'],
      ['a'],
    ],
    [
      'a reminder added here',
      [answer({ id: 'c', title: 'added' })],
      ['a:old', 'b:Call the dentist', 'c:added'],
      [],
    ],
    ['deleted here', [answer({ id: 'b', deletedAt: iso(NOW), revision: 2 })], ['a:old'], []],
    [
      'deleted here, the shell caught up',
      [answer({ id: 'gone', deletedAt: iso(NOW), revision: 2 })],
      ['a:old', 'b:Call the dentist'],
      ['gone'],
    ],
  ];
  it.each(cases)('%s', (_name, answers, expected, settled) => {
    const answered = new Map(answers.map((item) => [item.id.toLowerCase(), item]));
    expect(mergeReminders(shell, answered).map((item) => `${item.id}:${item.title}`)).toEqual(expected);
    expect(settledAnswers(shell, answered)).toEqual(settled);
  });
});

describe('newReminderDue', () => {
  const prefs = { defaultMinutes: 540, snoozeMinutes: 10 };
  it.each([
    ['today, mid-morning', 'today', NOW, local(2026, 3, 7, 11, 0)],
    ['today, 10:50 skips to 12:00', 'today', local(2026, 3, 7, 10, 50), local(2026, 3, 7, 12, 0)],
    ['today, exactly 10:45 gives 11:00', 'today', local(2026, 3, 7, 10, 45), local(2026, 3, 7, 11, 0)],
    ['today, late evening has none', 'today', local(2026, 3, 7, 23, 10), undefined],
    ['upcoming, tomorrow at the usual time', 'upcoming', NOW, local(2026, 3, 8, 9, 0)],
  ] as const)('%s', (_name, tab, now, expected) => {
    expect(newReminderDue(tab, now, prefs)).toBe(expected);
  });
});

describe('readReminderText', () => {
  // NOW is Saturday 7 March 2026, 10:00; the usual time of day 9:00 AM.
  it.each([
    ['call mom tomorrow at 6pm', 'call mom', local(2026, 3, 8, 18, 0)],
    ['Call mom at 6pm tomorrow', 'Call mom', local(2026, 3, 8, 18, 0)],
    ['dentist tomorrow', 'dentist', local(2026, 3, 8, 9, 0)],
    ['kal call mom', 'call mom', local(2026, 3, 8, 9, 0)],
    ['pay rent on 2026-04-01 at 8:30 am', 'pay rent', local(2026, 4, 1, 8, 30)],
    ['standup at 9:30', 'standup', local(2026, 3, 7, 21, 30)],
    ['standup at 10:45', 'standup', local(2026, 3, 7, 10, 45)],
    ['call Sam at 6', 'call Sam', local(2026, 3, 7, 18, 0)],
    ['take the pizza out in 20 minutes', 'take the pizza out', NOW + 20 * 60_000],
    ['water the plants in 2 days', 'water the plants', local(2026, 3, 9, 9, 0)],
    ['book club on Monday at 7pm', 'book club', local(2026, 3, 9, 19, 0)],
    ['market saturday', 'market', local(2026, 3, 14, 9, 0)],
    ['film tonight', 'film', local(2026, 3, 7, 20, 0)],
    ['film tonight at 8', 'film', local(2026, 3, 7, 20, 0)],
    ['lunch with Ana at noon', 'lunch with Ana', local(2026, 3, 7, 12, 0)],
    ['tomorrow', 'tomorrow', local(2026, 3, 8, 9, 0)],
  ])('%j', (text, title, due) => {
    expect(readReminderText(text, NOW, 540)).toEqual({ title, due });
  });

  it.each([
    'buy 2 apples',
    'read chapter 12',
    'log in to the bank',
    'the day after',
    'tomorrowland tickets',
    'kale and apples',
  ])('%j names no time', (text) => {
    expect(readReminderText(text, NOW, 540)).toEqual({ title: text, due: null });
  });

  it('a time of day already past today is tomorrow\'s', () => {
    expect(readReminderText('stretch at 7:15 am', NOW, 540)).toEqual({
      title: 'stretch',
      due: local(2026, 3, 8, 7, 15),
    });
  });
});

describe('formWithReadTime', () => {
  const empty: ReminderForm = { ...formOf(null), title: 'call mom tomorrow at 6pm' };
  const started = { ...empty, date: '2026-03-07', time: '11:00 AM' };
  const read = { ...empty, title: 'call mom', date: '2026-03-08', time: '6:00 PM' };
  it.each([
    ['empty When fields take the title\'s time', empty, false, read],
    ['the time the form started with gives way', started, false, read],
    ['a time the user chose wins', started, true, started],
    ['a title naming no time is kept', { ...started, title: 'call mom' }, false, { ...started, title: 'call mom' }],
  ])('%s', (_, form, chosen, expected) => {
    expect(formWithReadTime(form, NOW, 540, chosen)).toEqual(expected);
  });
});

describe('dueTodayLine', () => {
  const due = (id: string, at: number) => reminder({ id, dueAt: iso(at) });
  it.each([
    ['nothing due', [], 'Nothing due today.'],
    ['one later today', [due('a', local(2026, 3, 7, 15))], '1 due today.'],
    ['one already late', [due('a', local(2026, 3, 7, 8))], '1 due today, already late.'],
    ['one late, one later', [due('a', local(2026, 3, 7, 8)), due('b', local(2026, 3, 7, 15))], '2 due today, some already late.'],
    ['both late', [due('a', local(2026, 3, 7, 8)), due('b', local(2026, 3, 6, 15))], '2 due today, all already late.'],
    ['tomorrow does not count', [due('a', local(2026, 3, 8, 8))], 'Nothing due today.'],
  ])('%s', (_, list, line) => {
    expect(dueTodayLine(list, NOW)).toBe(line);
  });
});
