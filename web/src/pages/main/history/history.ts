import { clockLabel } from '../../shared/clock';
import type { HistoryItem } from '../shell/records';

const DAY_MS = 86_400_000;

function localMidnight(ms: number): number {
  const d = new Date(ms);
  return new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
}

// Whole calendar days from `then` to `now` in local time (0: the same day; negative: a later day).
// Rounding absorbs the hour a daylight-saving change adds or removes.
export function daysAgo(then: number, now: number): number {
  return Math.round((localMidnight(now) - localMidnight(then)) / DAY_MS);
}

export type DayGroup = 'Today' | 'Yesterday' | 'This week' | 'Earlier';

// Times in the future (a clock set back) count as today.
export function dayGroup(then: number, now: number): DayGroup {
  const days = daysAgo(then, now);
  if (days <= 0) return 'Today';
  if (days === 1) return 'Yesterday';
  if (days < 7) return 'This week';
  return 'Earlier';
}

export interface DaySection {
  heading: DayGroup;
  items: HistoryItem[];
}

// Keeps the given order; a new heading starts whenever the group changes from one answer to the
// next, so a group may appear twice when the order is not by time.
export function groupByDay(items: readonly HistoryItem[], now: number): DaySection[] {
  const sections: DaySection[] = [];
  for (const item of items) {
    const heading = dayGroup(item.lastShown, now);
    const last = sections[sections.length - 1];
    if (last && last.heading === heading) last.items.push(item);
    else sections.push({ heading, items: [item] });
  }
  return sections;
}

// The time of day for today, "Yesterday", the weekday within the last seven days, else the day
// and short month.
export function lastShownLabel(then: number, now: number, locale?: string): string {
  const days = daysAgo(then, now);
  const date = new Date(then);
  if (days <= 0) return clockLabel(then);
  if (days === 1) return 'Yesterday';
  if (days < 7) return date.toLocaleDateString(locale, { weekday: 'long' });
  return date.toLocaleDateString(locale, { day: 'numeric', month: 'short' });
}

const squash = (text: string) => text.replace(/\s+/g, ' ').trim();

// The title, else the question, else a word for what it is; the question as the subtitle when it
// says more than the title.
export function answerTitle(item: Pick<HistoryItem, 'title' | 'question' | 'highQuality'>): {
  title: string;
  subtitle: string | null;
} {
  const title = squash(item.title);
  const question = squash(item.question);
  if (!title)
    return {
      title: question || (item.highQuality ? 'A 3D explanation' : 'An explanation'),
      subtitle: null,
    };
  const same = question.toLocaleLowerCase() === title.toLocaleLowerCase();
  return { title, subtitle: question && !same ? question : null };
}

// Answers whose question or title contains the trimmed search text, letter case ignored.
export function searchAnswers(items: readonly HistoryItem[], search: string): HistoryItem[] {
  const needle = search.trim().toLocaleLowerCase();
  if (!needle) return [...items];
  return items.filter(
    (item) =>
      item.question.toLocaleLowerCase().includes(needle) ||
      item.title.toLocaleLowerCase().includes(needle),
  );
}
