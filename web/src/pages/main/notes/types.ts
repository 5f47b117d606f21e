// The records `notes_all` and the note commands answer (keys as the core writes them).

export const NOTE_COLORS = ['yellow', 'green', 'blue', 'pink', 'purple', 'orange', 'gray'] as const;
export type NoteColor = (typeof NOTE_COLORS)[number];

export interface Note {
  id: string;
  title: string;
  // Plain-text form; U+FFFC stands where the formatted form embeds a picture.
  body: string;
  color: string;
  isPinned: boolean;
  createdAt: string;
  updatedAt: string;
  deletedAt?: string;
  revision: number;
  folderID?: string;
  archivedAt?: string;
  reminderAt?: string;
  hasRichText: boolean;
  attachmentNames: string[];
}

export interface Folder {
  id: string;
  name: string;
  createdAt: string;
  updatedAt: string;
  deletedAt?: string;
}

export type NotesLibrary = { notes: Note[]; folders: Folder[] };

export interface EditorFont {
  style: string;
  size: number;
}

export type NotesView =
  | { kind: 'all' }
  | { kind: 'pinned' }
  | { kind: 'archived' }
  | { kind: 'trash' }
  | { kind: 'folder'; id: string };
