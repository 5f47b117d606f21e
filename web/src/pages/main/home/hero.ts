import type { HistoryItem, PlatformInfo } from '../shell/records';
import { daysAgo } from '../history/history';

const WEEK_MS = 7 * 86_400_000;

// Answers saved in the last seven days (by `created`) and those of them saved today.
export function heroCounts(
  items: readonly Pick<HistoryItem, 'created'>[],
  now: number,
): { week: number; today: number } {
  let week = 0;
  let today = 0;
  for (const { created } of items) {
    if (now - created >= WEEK_MS) continue;
    week++;
    // A time after now (a clock set back) counts as today.
    if (created > now || daysAgo(created, now) === 0) today++;
  }
  return { week, today };
}

// Home teaches the Ctrl-drag only while it is switched on and its grab is held: an instruction
// that does nothing would be the first thing a new user tries.
export function dragTaught(info: Pick<PlatformInfo, 'gestureOn' | 'gestureWorking'> | null): boolean {
  return info?.gestureOn === true && info.gestureWorking === true;
}
