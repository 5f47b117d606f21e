// What the 3D diagrams page reads from `diagrams_list` and how it words a tile.

export interface DiagramTile {
  id: string;
  question: string;
  title: string;
  subtitle: string;
  steps: number;
  fromScreen: boolean;
  updated: number;
  hasPicture: boolean;
}

export interface DiagramList {
  items: DiagramTile[];
  // The title of the deletion that can still be undone.
  deleted: string | null;
}

// The app's own limit on a typed request, in Unicode scalar values.
export const MAX_QUESTION_CHARS = 4000;

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

const text = (value: unknown) => (typeof value === 'string' ? value : '');
const count = (value: unknown) =>
  typeof value === 'number' && Number.isFinite(value) && value > 0 ? Math.floor(value) : 0;

// Items without an id are dropped; a list that is not one reads as empty.
export function readDiagramList(value: unknown): DiagramList {
  if (!isObject(value)) return { items: [], deleted: null };
  const items = Array.isArray(value.items) ? value.items : [];
  return {
    items: items.flatMap((item): DiagramTile[] =>
      isObject(item) && typeof item.id === 'string' && item.id
        ? [
            {
              id: item.id,
              question: text(item.question),
              title: text(item.title) || '3D diagram',
              subtitle: text(item.subtitle),
              steps: count(item.steps),
              fromScreen: item.fromScreen === true,
              updated: count(item.updated),
              hasPicture: item.hasPicture === true,
            },
          ]
        : [],
    ),
    deleted: typeof value.deleted === 'string' ? value.deleted : null,
  };
}

export function stepsLabel(steps: number): string {
  if (steps <= 0) return '';
  return steps === 1 ? '1 step' : `${steps} steps`;
}

// What the Build button may send: trimmed, not empty, within the limit.
export function typedRequest(typed: string): string | null {
  const trimmed = typed.trim();
  if (!trimmed || [...trimmed].length > MAX_QUESTION_CHARS) return null;
  return trimmed;
}

export function deletedLine(title: string): string {
  return `“${title}” was deleted.`;
}

// The menu of a tile: one made about the screen cannot be made again from its words.
export function tileActions(tile: Pick<DiagramTile, 'fromScreen'>): Array<'open' | 'again' | 'copy' | 'delete'> {
  return tile.fromScreen ? ['open', 'copy', 'delete'] : ['open', 'again', 'copy', 'delete'];
}
