// What the page adds to the messages it posts, and where the drag strip goes.
import { SLIDER_ROOM } from './level';

export type Message = Record<string, unknown> & { type: string };

export interface CardFacts {
  scene: string;
  question: string;
  title: string;
}

const carriesAnswer = new Set(['download', 'save', 'share']);

/** A download, save or share carries the card's scene, question and title. */
export function decorate(msg: Message, facts: CardFacts): Message {
  if (!carriesAnswer.has(msg.type)) return msg;
  return { ...msg, scene: facts.scene, question: facts.question, title: facts.title };
}

export interface Frame {
  margin: number;
  strip: number;
  /** The card with its margins, once the page has reported it. */
  width: number | null;
}

export const defaultFrame: Frame = { margin: 26, strip: 30, width: null };

/** The room the strip's tools take at its right end. */
const TOOLS = 151;

/** The frame from a "size" message; missing or broken values take the defaults. */
export function frameFrom(msg: Message): Frame {
  const read = (value: unknown, fallback: number) =>
    typeof value === 'number' && Number.isFinite(value) ? value : fallback;
  const width = read(msg.width, NaN);
  return {
    margin: read(msg.margin, defaultFrame.margin),
    strip: read(msg.strip, defaultFrame.strip),
    width: width > 0 ? width : null,
  };
}

/**
 * Where the drag strip goes: between the slider and the tools of the card itself, so it never
 * lies over a button, whatever the window's size.
 */
export function stripPlace(frame: Frame, sliderShown: boolean) {
  const left = frame.margin + (sliderShown ? SLIDER_ROOM : 0);
  const place = { left, top: frame.margin, height: frame.strip };
  if (frame.width === null) return { ...place, right: frame.margin + TOOLS };
  return { ...place, width: Math.max(0, frame.width - frame.margin - TOOLS - left) };
}

// The calls the core sends; src/card/card_calls.h holds the same lists (card_test compares).
export const PAGE_CALLS = [
  'start',
  'reset',
  'feed',
  'end',
  'waiting',
  'failed',
  'goto',
  'next',
  'prev',
  'setFollowup',
  'saved',
  'exporting',
  'exported',
  'load',
] as const;
export const OWN_CALLS = ['shared', 'level', 'quizPreview', 'quizClose'] as const;

export type CallRoute = 'engine' | 'page' | 'unknown';

export function route(fn: unknown): CallRoute {
  if ((PAGE_CALLS as readonly unknown[]).includes(fn)) return 'engine';
  if ((OWN_CALLS as readonly unknown[]).includes(fn)) return 'page';
  return 'unknown';
}

export function shareTitle(complete: boolean, copied: boolean): string {
  if (!complete) return 'Share link (when the answer is complete)';
  if (copied) return 'Link copied · click to copy it again';
  return 'Share link: anyone with it can watch this';
}
