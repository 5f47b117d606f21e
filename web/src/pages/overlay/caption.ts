// What the caption under the overlay's drawing says for the current step, and the wait text.

export interface CaptionStep {
  title: string;
  caption: string;
}

export interface Caption {
  count: string;
  title: string;
  text: string;
  /** One per step for 2 to 14 steps: the current one, the past ones, the rest; none otherwise. */
  ticks: ('current' | 'past' | 'ahead')[];
}

/** None without a current step. */
export function captionFor(steps: CaptionStep[], index: number): Caption | null {
  if (index < 0 || index >= steps.length) return null;
  const step = steps[index];
  const ticks =
    steps.length >= 2 && steps.length <= 14
      ? steps.map((_, i) => (i === index ? 'current' : i < index ? 'past' : 'ahead'))
      : [];
  return {
    count: `${index + 1}/${steps.length}`,
    title: step.title !== '' ? step.title : `Step ${index + 1}`,
    text: step.caption,
    ticks,
  };
}

/** The waiting sign's text: the label, " · ", the whole seconds since shown and " s". */
export function waitText(label: string, shownAt: number, now: number): string {
  if (label === '') return '';
  return `${label} · ${Math.max(0, Math.floor((now - shownAt) / 1000))} s`;
}

/** The caption's width on a clear page: 60 % of the backdrop, held between 320 and 600 px. */
export function clearCaptionWidth(backdropWidth: number): number {
  return Math.min(600, Math.max(320, 0.6 * backdropWidth));
}
