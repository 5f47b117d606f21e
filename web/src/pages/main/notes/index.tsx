// Placeholder until the notes views land; the shell relies only on these exports.
import type { PageProps } from '../context';

export type NotesLibrary = { notes: unknown[]; folders: unknown[] };

export interface NotesPageProps extends PageProps {
  library: NotesLibrary | null;
  // Reads `notes_all` again.
  reload(): Promise<void>;
  // A note to open, set for one moment by "notes-changed" with an id; call onNoteOpened once used.
  openNoteId: string | null;
  onNoteOpened(): void;
}

// Notes neither deleted nor archived.
export function countOpenNotes(_library: NotesLibrary | null): number {
  return 0;
}

export function NotesPage(_props: NotesPageProps) {
  return <p className="muted">Notes</p>;
}
