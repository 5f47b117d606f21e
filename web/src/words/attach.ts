// Wraps a NotebookCard so that a words card is laid out as text while a drawn card passes straight on.
import type { NotebookCard } from '../engine/card';
import { LineReader } from '../engine/script';
import { blockElement, sniff, WordsReader, type Form } from './words';

export interface AttachOptions {
  /** Adds the "Draw it" button under a finished words card. */
  drawIt?: () => void;
}

const MIN_HEIGHT = 120;
const MAX_HEIGHT = 620;

export function attach(card: NotebookCard, options: AttachOptions = {}): NotebookCard {
  const start = card.start.bind(card);
  const reset = card.reset.bind(card);
  const feed = card.feed.bind(card);
  const end = card.end.bind(card);

  let form: Form = '';
  let held = '';
  let scene = '';
  let body: HTMLDivElement | null = null;
  let list: HTMLOListElement | null = null;
  let words: WordsReader | null = null;
  let lines: LineReader | null = null;
  let stepMade = false;
  let height = 0;

  const clear = () => {
    form = '';
    held = '';
    scene = '';
    body = null;
    list = null;
    words = null;
    lines = null;
    stepMade = false;
    height = 0;
  };

  const cardTitle = () => words?.model.title || card.question;

  const makeStep = (heading: string, sub: string) => {
    if (stepMade) return;
    stepMade = true;
    card.feedOwn(`${JSON.stringify({ t: 'step', title: heading, sub })}\n`);
  };

  const grow = (final: boolean) => {
    if (!body) return;
    const needed = body.scrollHeight;
    height = final ? needed : Math.max(height, needed);
    card.setBody(body, Math.max(MIN_HEIGHT, Math.min(MAX_HEIGHT, height)));
  };

  const beginWords = () => {
    body = document.createElement('div');
    card.setWords(true);
    words = new WordsReader((added) => {
      const model = words!.model;
      if (model.heading !== null) makeStep(model.heading, model.sub);
      if (!added) return;
      makeStep(cardTitle(), '');
      const node = blockElement(added);
      if (added.kind === 'item') {
        if (!list || list !== body!.lastElementChild) {
          list = document.createElement('ol');
          body!.append(list);
        }
        list.append(node);
      } else {
        body!.append(node);
      }
      grow(false);
    });
    let cardMade = false;
    lines = new LineReader((op) => {
      words!.push(op);
      if (!cardMade) {
        cardMade = true;
        card.feedOwn(`${JSON.stringify({ t: 'card', title: cardTitle(), w: 560, h: 300 })}\n`);
      }
    });
    card.setBody(body, MIN_HEIGHT);
  };

  const take = (text: string) => {
    if (form === 'scene') {
      feed(text);
      return;
    }
    scene += text;
    card.setScene(scene);
    lines!.feed(text);
  };

  card.start = (question?: unknown) => {
    clear();
    start(question);
  };

  card.reset = () => {
    clear();
    reset();
  };

  card.feed = (text: unknown) => {
    if (typeof text !== 'string' || text === '') return;
    if (form !== '') return take(text);
    held += text;
    form = sniff(held);
    if (form === '') return;
    if (form === 'words') beginWords();
    const all = held;
    held = '';
    take(all);
  };

  card.end = () => {
    if (form === '') {
      form = 'scene';
      if (held !== '') feed(held);
      held = '';
    }
    if (form === 'words') {
      lines!.end();
      makeStep(words!.model.heading ?? cardTitle(), words!.model.sub);
      if (options.drawIt && body) {
        const draw = document.createElement('button');
        draw.type = 'button';
        draw.className = 'nb-draw';
        draw.textContent = 'Draw it';
        draw.addEventListener('click', () => options.drawIt?.());
        body.append(draw);
      }
      grow(true);
      card.setScene(scene);
    }
    end();
  };

  return card;
}
