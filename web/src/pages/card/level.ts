// The level slider: which level the card shows, which ones are drawn, and what a choice does.

export const LEVELS = ['kid', 'normal', 'expert'] as const;
export type Level = (typeof LEVELS)[number];

export const LEVEL_LABELS: Readonly<Record<Level, string>> = {
  kid: "Like I'm 10",
  normal: 'Normal',
  expert: 'Expert',
};

/** Knob positions along the 52 px track. */
export const LEVEL_POSITIONS = [4, 26, 48];
export const TRACK = 52;
/** The strip room the slider takes while shown. */
export const SLIDER_ROOM = 146;

export interface LevelState {
  shown: boolean;
  level: Level | null;
  drawn: Level[];
  busy: boolean;
}

export const hiddenLevel: LevelState = { shown: false, level: null, drawn: [], busy: false };

export function isLevel(value: unknown): value is Level {
  return typeof value === 'string' && (LEVELS as readonly string[]).includes(value);
}

/** The core's "level" call: [level or null, levels drawn, busy]; null hides the slider. */
export function fromCore(level: unknown, drawn: unknown, busy: unknown): LevelState {
  if (!isLevel(level)) return hiddenLevel;
  const list = Array.isArray(drawn) ? drawn.filter(isLevel) : [];
  return { shown: true, level, drawn: LEVELS.filter((l) => list.includes(l)), busy: busy === true };
}

export function isOff(state: LevelState): boolean {
  return state.level === null || state.drawn.length === 0;
}

/** Choosing a level: the new state, and whether the page posts it. */
export function choose(state: LevelState, level: Level): { state: LevelState; post: boolean } {
  if (isOff(state)) return { state, post: false };
  if (level === state.level && !state.busy) return { state, post: false };
  return { state: { ...state, level, busy: !state.drawn.includes(level) }, post: true };
}

export function title(state: LevelState): string {
  if (isOff(state)) return 'Simpler or deeper (when the answer is complete)';
  if (state.busy) return `Drawing it at ${LEVEL_LABELS[state.level!]}…`;
  return "Simpler or deeper: Like I'm 10 · Normal · Expert";
}

export function name(state: LevelState): string {
  if (!state.level) return '';
  return LEVEL_LABELS[state.level] + (state.busy ? '…' : '');
}

/** The level a key leads to from the current one; null for other keys. */
export function keyLevel(state: LevelState, key: string): Level | null {
  const at = state.level ? LEVELS.indexOf(state.level) : 1;
  const to =
    key === 'ArrowLeft' || key === 'ArrowDown'
      ? at - 1
      : key === 'ArrowRight' || key === 'ArrowUp'
        ? at + 1
        : key === 'Home'
          ? 0
          : key === 'End'
            ? LEVELS.length - 1
            : null;
  if (to === null) return null;
  return LEVELS[Math.max(0, Math.min(LEVELS.length - 1, to))];
}

/** The level whose position is nearest to a knob left at `x` px along the track. */
export function snap(x: number): Level {
  let best = 0;
  LEVEL_POSITIONS.forEach((p, i) => {
    if (Math.abs(x - p) < Math.abs(x - LEVEL_POSITIONS[best])) best = i;
  });
  return LEVELS[best];
}
