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
}

export const defaultFrame: Frame = { margin: 26, strip: 30 };

/** The frame from a "size" message; missing or broken values take the defaults. */
export function frameFrom(msg: Message): Frame {
  const read = (value: unknown, fallback: number) =>
    typeof value === 'number' && Number.isFinite(value) ? value : fallback;
  return { margin: read(msg.margin, defaultFrame.margin), strip: read(msg.strip, defaultFrame.strip) };
}

export function stripPlace(frame: Frame, sliderShown: boolean) {
  return {
    left: frame.margin + (sliderShown ? SLIDER_ROOM : 0),
    top: frame.margin,
    height: frame.strip,
    right: frame.margin + 151,
  };
}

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
