import { describe, expect, it } from 'vitest';
import {
  practiceQuestion,
  applySetup,
  back,
  circleStroke,
  currentStep,
  goTo,
  initialState,
  next,
  onNotch,
  onShortcut,
  readSetup,
  ringsPoint,
  STEP_NAMES,
  stepText,
  TRIED_STEPS,
  type Point,
} from './steps';

const sent = {
  notch: { x: 865, y: 0, w: 190, h: 8 },
  hasNotch: false,
  notchLive: true,
  openWord: 'hover',
  status: null,
  keys: { explain: 'Alt+Shift+E', newNote: 'Ctrl+Alt+N', reminder: 'Ctrl+Alt+R' },
  perms: { screen: true, ax: true },
  noPerms: true,
  startStep: null,
  holdToMark: true,
};

describe('readSetup', () => {
  it('takes what the app sends', () => {
    const setup = readSetup(sent);
    expect(setup.notch).toEqual({ x: 865, y: 0, w: 190, h: 8 });
    expect(setup.keys.explain).toBe('Alt+Shift+E');
    expect(setup.holdToMark).toBe(true);
    expect(setup.notchLive).toBe(true);
  });

  it.each([
    ['nothing', undefined],
    ['a list', [1, 2]],
    ['wrong kinds', { notch: { x: 'left', y: null }, keys: { explain: 3 }, startStep: 4, holdToMark: 'yes' }],
  ])('falls back to defaults for %s', (_name, value) => {
    const setup = readSetup(value);
    expect(setup.notch).toEqual({ x: 660, y: 0, w: 190, h: 8 });
    expect(setup.keys.explain).toBe('Alt+Shift+E');
    expect(setup.startStep).toBeNull();
    expect(setup.holdToMark).toBe(false);
  });
});

describe('the steps', () => {
  it('starts at the start step of the first setup only', () => {
    const first = applySetup(initialState(), readSetup({ ...sent, startStep: 'mark' }));
    expect(currentStep(first)).toBe('mark');
    const moved = next(first);
    // A second "setup" refreshes what the steps show but does not move the tour.
    const again = applySetup(moved, readSetup({ ...sent, startStep: 'notch', notchLive: false }));
    expect(currentStep(again)).toBe('ask');
    expect(again.setup?.notchLive).toBe(false);
  });

  it.each([
    ['an unknown step', 'perms'],
    ['no step', null],
  ])('starts at the first step for %s', (_name, startStep) => {
    expect(currentStep(applySetup(initialState(), readSetup({ ...sent, startStep })))).toBe('welcome');
  });

  it('moves forward and back within the steps, and goes to named steps only', () => {
    let state = applySetup(initialState(), readSetup(sent));
    state = back(state);
    expect(state.index).toBe(0);
    for (let i = 0; i < STEP_NAMES.length + 2; i++) state = next(state);
    expect(currentStep(state)).toBe('done');
    expect(currentStep(goTo(state, 'shortcut'))).toBe('shortcut');
    for (const wrong of ['nowhere', -1, 99, 1.5]) expect(goTo(state, wrong)).toBe(state);
  });

  it('counts the real notch opening and the ask shortcut as tried, not the notch closing', () => {
    let state = applySetup(initialState(), readSetup(sent));
    state = onNotch(state, false);
    expect(state.tried.notch).toBe(false);
    state = onNotch(state, true);
    state = onShortcut(state);
    expect(state.tried).toMatchObject({ notch: true, shortcut: true, mark: false, ask: false });
    // News of a step already done changes nothing.
    expect(onNotch(state, true)).toBe(state);
  });

  it('the welcome counts the steps its list and its progress dots show', () => {
    const count = ['One', 'Two', 'Three', 'Four', 'Five', 'Six'][TRIED_STEPS.length - 1];
    expect(stepText('welcome', readSetup(sent)).hint.startsWith(`${count} short steps`)).toBe(true);
    expect(TRIED_STEPS).toEqual(['notch', 'shortcut', 'mark', 'ask']);
  });

  it('names the shortcuts in effect and the Ctrl-drag only when it is on', () => {
    const setup = readSetup({ ...sent, keys: { explain: 'Ctrl+Alt+K', newNote: 'Ctrl+Alt+N', reminder: 'Ctrl+Alt+R' } });
    expect(stepText('shortcut', setup).hint).toBe('Press Ctrl+Alt+K now.');
    expect(stepText('mark', setup).body).toContain('Hold Ctrl and drag');
    expect(stepText('mark', { ...setup, holdToMark: false }).body).not.toContain('Ctrl');
    expect(stepText('notch', setup).hint).toBe('Hover over the notch and rest there: it grows, then opens.');
    expect(stepText('notch', { ...setup, notchLive: false }).body).toContain('switched off');
  });

  it('points at the practice drawing where it is, above the hint', () => {
    expect(stepText('mark', readSetup(sent)).hint).toBe('Draw a ring around the drawing above.');
  });

  it('asks an empty practice box to have the mark explained, as Enter promises', () => {
    expect(stepText('ask', readSetup(sent)).body).toContain('press Enter to have it explained');
    expect(practiceQuestion('   ')).toBe('Explain this');
    expect(practiceQuestion('  What does the fan do? ')).toBe('What does the fan do?');
  });
});

describe('ringsPoint', () => {
  const target: Point = { x: 180, y: 100 };
  it.each([
    ['a full ring around it', circleStroke(target, 60), true],
    ['a loose ring left open', circleStroke(target, 60, 24, 0.8), true],
    ['a ring drawn the other way', circleStroke(target, 60).reverse(), true],
    ['a ring beside it', circleStroke({ x: 40, y: 40 }, 30), false],
    ['a line through it', [{ x: 0, y: 100 }, { x: 180, y: 100 }, { x: 360, y: 100 }], false],
    ['a scribble on it', circleStroke(target, 10), false],
    ['two points', [{ x: 0, y: 0 }, { x: 300, y: 200 }], false],
  ])('%s: %s', (_name, stroke, rings) => {
    expect(ringsPoint(stroke, target)).toBe(rings);
  });
});
