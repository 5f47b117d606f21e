// The Notes page and what the shell reads of the notes library.
export { NotesPage, type NotesPageProps } from './NotesPage';
export { countOpenNotes } from './library';
export type { Folder, Note, NotesLibrary } from './types';
