import { describe, expect, it } from 'vitest';
import type { HistoryItem } from '../shell/records';
import { answerTitle, dayGroup, groupByDay, lastShownLabel, searchAnswers } from './history';

// Local times, so the cases hold in any time zone. Wednesday 2026-03-18, 10:30.
const at = (month: number, day: number, hour = 12, minute = 0) =>
  new Date(2026, month - 1, day, hour, minute).getTime();
const NOW = at(3, 18, 10, 30);

function item(id: string, fields: Partial<HistoryItem> = {}): HistoryItem {
  return {
    id,
    question: '',
    title: '',
    stepCount: 3,
    hasPicture: false,
    highQuality: false,
    notebook: true,
    created: NOW,
    lastShown: NOW,
    timesShown: 0,
    ...fields,
  };
}

describe('dayGroup', () => {
  it.each([
    ['earlier today', at(3, 18, 0, 1), 'Today'],
    ['a minute from now (clock set back)', at(3, 18, 10, 31), 'Today'],
    ['tomorrow (clock set back)', at(3, 19, 9), 'Today'],
    ['yesterday just before midnight', at(3, 17, 23, 59), 'Yesterday'],
    ['yesterday just after midnight', at(3, 17, 0, 0), 'Yesterday'],
    ['two days ago', at(3, 16, 8), 'This week'],
    ['six days ago', at(3, 12, 23, 59), 'This week'],
    ['seven days ago', at(3, 11, 12), 'Earlier'],
    ['last year', new Date(2025, 2, 18, 10, 30).getTime(), 'Earlier'],
    ['never (0)', 0, 'Earlier'],
  ])('%s → %s', (_case, then, group) => {
    expect(dayGroup(then, NOW)).toBe(group);
  });

  it('counts calendar days across a daylight-saving change', () => {
    // Whatever the zone, the day before a local midnight is "Yesterday", not "Today" or two days.
    const afterChange = new Date(2026, 2, 30, 0, 30).getTime();
    expect(dayGroup(new Date(2026, 2, 29, 23, 0).getTime(), afterChange)).toBe('Yesterday');
    const autumn = new Date(2026, 9, 26, 0, 30).getTime();
    expect(dayGroup(new Date(2026, 9, 25, 1, 0).getTime(), autumn)).toBe('Yesterday');
  });
});

describe('groupByDay', () => {
  const shown = (id: string, lastShown: number) => item(id, { lastShown });

  it('starts a new heading whenever the group changes', () => {
    const sections = groupByDay(
      [
        shown('a', at(3, 18, 9)),
        shown('b', at(3, 18, 8)),
        shown('c', at(3, 17)),
        shown('d', at(3, 14)),
        shown('e', at(3, 1)),
        shown('f', at(2, 1)),
      ],
      NOW,
    );
    expect(sections.map((s) => [s.heading, s.items.map((i) => i.id)])).toEqual([
      ['Today', ['a', 'b']],
      ['Yesterday', ['c']],
      ['This week', ['d']],
      ['Earlier', ['e', 'f']],
    ]);
  });

  it('keeps the order given and repeats a heading when the order goes back', () => {
    const sections = groupByDay(
      [shown('a', at(3, 18)), shown('b', at(3, 17)), shown('c', at(3, 18, 7))],
      NOW,
    );
    expect(sections.map((s) => s.heading)).toEqual(['Today', 'Yesterday', 'Today']);
  });

  it('drops the heading of a group whose only answer was deleted', () => {
    const all = [shown('a', at(3, 18)), shown('b', at(3, 17)), shown('c', at(3, 10))];
    const after = groupByDay(
      all.filter((i) => i.id !== 'b'),
      NOW,
    );
    expect(after.map((s) => s.heading)).toEqual(['Today', 'Earlier']);
  });

  it('gives no section for no answers', () => {
    expect(groupByDay([], NOW)).toEqual([]);
  });
});

describe('lastShownLabel', () => {
  it.each([
    ['today: the time of day, as every page shows it', at(3, 18, 9, 5), '9:05 AM'],
    ['this afternoon', at(3, 18, 14, 40), '2:40 PM'],
    ['yesterday', at(3, 17, 22), 'Yesterday'],
    ['two days ago: the weekday', at(3, 16, 8), 'Monday'],
    ['six days ago: the weekday', at(3, 12, 8), 'Thursday'],
    ['seven days ago: day and short month', at(3, 11, 8), '11 Mar'],
    ['last year: day and short month', new Date(2025, 11, 24, 8).getTime(), '24 Dec'],
  ])('%s', (_case, then, label) => {
    expect(lastShownLabel(then, NOW, 'en-GB')).toBe(label);
  });
});

describe('answerTitle', () => {
  it.each([
    ['title and a different question', 'Lift fans', 'how does it hover?', false, 'Lift fans', 'how does it hover?'],
    ['question equal to the title but for case', 'Lift fans', 'lift FANS', false, 'Lift fans', null],
    ['no question', 'Lift fans', '', false, 'Lift fans', null],
    ['no title: the question', '  ', 'what is this?', false, 'what is this?', null],
    ['neither, card answer', '', '', false, 'An explanation', null],
    ['neither, 3D answer', '', '', true, 'A 3D explanation', null],
    ['white space squashed', ' Lift \n fans ', 'why\tthis', false, 'Lift fans', 'why this'],
  ])('%s', (_case, title, question, highQuality, expectedTitle, subtitle) => {
    expect(answerTitle({ title, question, highQuality })).toEqual({ title: expectedTitle, subtitle });
  });
});

describe('searchAnswers', () => {
  const items = [
    item('a', { title: 'How the turbine spins', question: 'explain this' }),
    item('b', { title: 'Shoulder muscles', question: 'What is the DELTOID?' }),
    item('c', { title: '', question: 'why is the sky blue' }),
  ];
  it.each([
    ['empty search keeps all', '', ['a', 'b', 'c']],
    ['blank search keeps all', '   ', ['a', 'b', 'c']],
    ['capitals find a lower-case title', 'TURBINE', ['a']],
    ['lower case finds capitals in the question', 'deltoid', ['b']],
    ['spaces around are trimmed', '  sky ', ['c']],
    ['inner spaces count', 'the sky', ['c']],
    ['no match', 'volcano', []],
    ['matches question or title', 'th', ['a', 'b', 'c']],
  ])('%s', (_case, search, ids) => {
    expect(searchAnswers(items, search).map((i) => i.id)).toEqual(ids);
  });
});
