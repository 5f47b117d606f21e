// What the main page's shell gives every page it shows.
export type PageName =
  | 'home'
  | 'history'
  | 'models'
  | 'diagrams'
  | 'invite'
  | 'notes'
  | 'snippets'
  | 'reminders'
  | 'settings';

export interface PageProps {
  // Switches the shell to another page.
  navigate(page: PageName): void;
  // The shell's clock in ms since 1970, refreshed every 30 s; decides what is due.
  now: number;
}
