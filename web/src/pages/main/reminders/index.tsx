// Placeholder until the reminders page lands; the shell relies only on these exports.
import type { PageProps } from '../context';

export type Reminder = Record<string, unknown>;

export interface RemindersPageProps extends PageProps {
  reminders: Reminder[] | null;
  // Reads `reminders_all` again.
  reload(): Promise<void>;
  // A reminder to bring into view, set for one moment by "show-reminder"; call onShown once used.
  showReminderId: string | null;
  onShown(): void;
}

// Open reminders due now or later today (snooze time, else due time); late when one is overdue.
export function remindersBadge(_reminders: Reminder[] | null, _now: number): { count: number; late: boolean } {
  return { count: 0, late: false };
}

export function RemindersPage(_props: RemindersPageProps) {
  return <p className="muted">Reminders</p>;
}
