import { describe, expect, it } from 'vitest';
import { decorate, frameFrom, route, shareTitle, stripPlace } from './frame';
import * as level from './level';
import * as quiz from './quiz';

const facts = { scene: '{"t":"card"}', question: 'why?', title: 'a card' };

describe('posting', () => {
  it.each(['download', 'save', 'share'])('a %s carries scene, question and title', (type) => {
    expect(decorate({ type, format: 'png' }, facts)).toEqual({ type, format: 'png', ...facts });
  });

  it.each(['ready', 'size', 'snapshot', 'level'])('a %s goes as it is', (type) => {
    expect(decorate({ type }, facts)).toEqual({ type });
  });

  it.each([
    [{ type: 'size' }, false, { left: 26, top: 26, height: 30, right: 177 }],
    [{ type: 'size', margin: 10, strip: 40 }, false, { left: 10, top: 10, height: 40, right: 161 }],
    [{ type: 'size', margin: 'x' }, true, { left: 172, top: 26, height: 30, right: 177 }],
    // A narrow card (555 + 2 × 26 wide): the strip ends where the card's tools begin.
    [{ type: 'size', width: 607, margin: 26 }, false, { left: 26, top: 26, height: 30, width: 404 }],
    [{ type: 'size', width: 607, margin: 26 }, true, { left: 172, top: 26, height: 30, width: 258 }],
    [{ type: 'size', width: 200, margin: 26 }, true, { left: 172, top: 26, height: 30, width: 0 }],
  ])('a size message %j places the strip', (msg, slider, place) => {
    expect(stripPlace(frameFrom(msg), slider)).toEqual(place);
  });

  it.each([
    ['feed', 'engine'],
    ['exported', 'engine'],
    ['load', 'engine'],
    ['shared', 'page'],
    ['quizPreview', 'page'],
    ['quizClose', 'page'],
    ['explode', 'unknown'],
    ['toString', 'unknown'],
    [undefined, 'unknown'],
  ])('the call %j goes to the %s', (fn, where) => {
    expect(route(fn)).toBe(where);
  });

  it.each([
    [false, false, 'Share link (when the answer is complete)'],
    [false, true, 'Share link (when the answer is complete)'],
    [true, true, 'Link copied · click to copy it again'],
    [true, false, 'Share link: anyone with it can watch this'],
  ])('share title when complete %s and copied %s', (complete, copied, title) => {
    expect(shareTitle(complete, copied)).toBe(title);
  });
});

const sample = {
  questions: [
    { question: 'Q1', choices: ['a', 'b'], answer: 1, why: 'because' },
    { question: 'Q2', choices: ['a', 'b', 'c'], answer: 0, why: '' },
    { question: 'Q3', choices: ['a', 'b', 'c', 'd'], answer: 3, why: '' },
  ],
};

function opened(): quiz.QuizState {
  return { ...quiz.emptyQuiz(), quiz: quiz.readQuiz(sample), open: true };
}

describe('quiz', () => {
  it('a pick counts once per question and only for a valid choice', () => {
    let s = opened();
    expect(quiz.pick(s, 2)).toBe(s);
    expect(quiz.pick(s, -1)).toBe(s);
    s = quiz.pick(s, 0);
    expect(s.answers).toEqual([0]);
    expect(quiz.pick(s, 1).answers).toEqual([0]);
  });

  it('moves on only once answered, and shows the score after the last', () => {
    let s = opened();
    expect(quiz.advance(s)).toBe(s);
    for (const choice of [1, 0, 3]) s = quiz.advance(quiz.pick(s, choice));
    expect(quiz.view(s)).toBe('score');
    expect(quiz.rightCount(s)).toBe(3);
    expect(quiz.scoreVerdict(3, 3)).toBe('All right. You have got this one.');
  });

  it.each([
    [3, 3, 'All right. You have got this one.'],
    [0, 3, 'Watch it once more, then try again.'],
    [2, 3, 'Nearly there. Look at the steps again for the ones you missed.'],
  ])('%i of %i reads %s', (right, count, verdict) => {
    expect(quiz.scoreVerdict(right, count)).toBe(verdict);
  });

  it.each([
    ['B', { kind: 'pick', choice: 1 }],
    ['b', { kind: 'pick', choice: 1 }],
    ['F', { kind: 'pick', choice: 5 }],
    ['6', { kind: 'pick', choice: 5 }],
    ['1', { kind: 'pick', choice: 0 }],
    ['G', null],
    ['7', null],
    ['Escape', { kind: 'close' }],
    ['Enter', { kind: 'next' }],
    ['ArrowRight', { kind: 'next' }],
    [' ', { kind: 'swallow' }],
    ['ArrowLeft', { kind: 'swallow' }],
  ])('key %j does %j', (key, action) => {
    expect(quiz.keyAction(key, false, false)).toEqual(action);
  });

  it('keys with Ctrl or Meta are left alone', () => {
    expect(quiz.keyAction('a', true, false)).toBeNull();
    expect(quiz.keyAction('Escape', false, true)).toBeNull();
  });

  it('"B" on a question with two choices picks the second; "G" or "7" do nothing', () => {
    const s = opened();
    expect(quiz.pick(s, 1).answers[0]).toBe(1);
    expect(quiz.keyAction('G', false, false)).toBeNull();
  });

  it.each([
    [{ questions: [] }, null],
    [{ questions: [{ question: 'q', choices: [] }] }, null],
    ['nonsense', null],
    [{ questions: [{ question: 'q', choices: ['x', 2], answer: '1', why: 3 }] }, { questions: [{ question: 'q', choices: ['x', '2'], answer: 1, why: '3' }] }],
  ])('reads the quiz record %j', (value, expected) => {
    expect(quiz.readQuiz(value)).toEqual(expected);
  });

  it('a preview opens the sheet at the given question with the given answers', () => {
    const s = quiz.preview(quiz.emptyQuiz(4), sample, 1, [1, null]);
    expect(s).toMatchObject({ open: true, current: 1, answers: [1, null], generation: 5 });
    expect(quiz.view(s)).toBe('question');
  });

  it.each([
    [false, false, 'Quiz me (when the answer is complete)'],
    [true, false, 'Quiz me: 3 quick questions about this'],
    [true, true, 'Back to the answer'],
  ])('button title when complete %s and open %s', (complete, open, title) => {
    expect(quiz.buttonTitle(complete, open)).toBe(title);
  });
});

describe('level slider', () => {
  it.each([
    [[null, [], false], level.hiddenLevel],
    [['bogus', ['kid'], false], level.hiddenLevel],
    [['normal', ['expert', 'kid', 'x', 'kid'], true], { shown: true, level: 'normal', drawn: ['kid', 'expert'], busy: true }],
    [['kid', 'nope', 1], { shown: true, level: 'kid', drawn: [], busy: false }],
  ])('the core sets %j', (args, state) => {
    expect(level.fromCore(...(args as [unknown, unknown, unknown]))).toEqual(state);
  });

  const ready = level.fromCore('normal', ['normal', 'expert'], false);

  it('choosing a drawn level posts it without a busy mark; choosing it again does nothing', () => {
    const first = level.choose(ready, 'expert');
    expect(first).toEqual({ state: { ...ready, level: 'expert', busy: false }, post: true });
    expect(level.choose(first.state, 'expert').post).toBe(false);
  });

  it('choosing a level not drawn yet makes it busy', () => {
    const chosen = level.choose(ready, 'kid');
    expect(chosen.state.busy).toBe(true);
    expect(level.name(chosen.state)).toBe("Like I'm 10…");
    expect(level.title(chosen.state)).toBe("Drawing it at Like I'm 10…");
    expect(level.choose(chosen.state, 'kid').post).toBe(true);
  });

  it('is off while no level has been drawn', () => {
    const off = level.fromCore('normal', [], false);
    expect(level.isOff(off)).toBe(true);
    expect(level.choose(off, 'kid').post).toBe(false);
    expect(level.title(off)).toBe('Simpler or deeper (when the answer is complete)');
    expect(level.title(ready)).toBe("Simpler or deeper: Like I'm 10 · Normal · Expert");
  });

  it.each([
    ['normal', 'ArrowLeft', 'kid'],
    ['normal', 'ArrowDown', 'kid'],
    ['normal', 'ArrowUp', 'expert'],
    ['expert', 'ArrowRight', 'expert'],
    ['kid', 'ArrowLeft', 'kid'],
    ['expert', 'Home', 'kid'],
    ['kid', 'End', 'expert'],
    ['kid', 'x', null],
  ])('from %s the key %s leads to %j', (from, key, to) => {
    expect(level.keyLevel({ ...ready, level: from as level.Level }, key)).toBe(to);
  });

  it.each([
    [0, 'kid'],
    [14, 'kid'],
    [16, 'normal'],
    [38, 'expert'],
    [52, 'expert'],
  ])('a knob left at %i px snaps to %s', (x, to) => {
    expect(level.snap(x)).toBe(to);
  });
});
