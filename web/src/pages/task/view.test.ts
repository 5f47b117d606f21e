import { describe, expect, it } from 'vitest';
import {
  afterCommand,
  draftBoxHeight,
  FIRST_DRAFT,
  iconOf,
  keyMessage,
  keySign,
  takeView,
  type DraftState,
  type TaskView,
} from './view';

function view(over: Partial<TaskView>): TaskView {
  return {
    run: 1,
    phase: 'ready',
    typed: '',
    context: '',
    icon: 'mail',
    title: 'Email',
    say: '',
    draft: 'from the plan',
    draftLabel: 'Email',
    lines: [],
    notes: [],
    result: '',
    link: null,
    canRetry: false,
    key: 'Ctrl',
    ...over,
  };
}

describe('draft', () => {
  it('keeps the edits over a second ready view of the same run', () => {
    const first = takeView(FIRST_DRAFT, view({}));
    const edited = { ...first, draft: 'my words', copied: true, saved: true };
    expect(takeView(edited, view({ draft: 'again' }))).toEqual(edited);
  });

  it('takes the draft of a new run and clears the copied and saved marks', () => {
    const edited = { run: 1, draft: 'my words', copied: true, saved: true, failure: 'Could not copy: x' };
    expect(takeView(edited, view({ run: 2, draft: 'new' }))).toEqual({
      run: 2,
      draft: 'new',
      copied: false,
      saved: false,
      failure: null,
    });
  });

  it.each([
    ['thinking', 'plan'],
    ['info', 'plan'],
    ['done', 'mine'],
    ['running', 'mine'],
  ])('in the same run takes the draft again in "%s": %s', (phase, expected) => {
    const edited = { run: 1, draft: 'mine', copied: false, saved: false, failure: null };
    expect(takeView(edited, view({ phase, draft: 'plan' })).draft).toBe(expected);
  });

  it('fills an empty editor from a ready view of the same run', () => {
    const empty = { run: 1, draft: '', copied: false, saved: false, failure: null };
    expect(takeView(empty, view({ draft: 'plan' })).draft).toBe('plan');
  });
});

describe('draft box height', () => {
  it.each([
    ['three lines of 30 characters', ['a'.repeat(30), 'b'.repeat(30), 'c'.repeat(30)].join('\n'), 72],
    ['one line of 200 characters', 'x'.repeat(200), 90],
    ['twenty long lines', Array(20).fill('y'.repeat(100)).join('\n'), 260],
    ['an empty draft', '', 70],
  ])('%s', (_name, text, height) => expect(draftBoxHeight(text)).toBe(height));
});

describe('keys and signs', () => {
  const plain = { ctrlKey: false, metaKey: false, shiftKey: false };
  it('sends confirm with Ctrl+Enter only in ready', () => {
    expect(keyMessage({ key: 'Enter', ...plain, ctrlKey: true }, 'ready', 'd', true)).toEqual({
      type: 'confirm',
      draft: 'd',
    });
    expect(keyMessage({ key: 'Enter', ...plain, ctrlKey: true }, 'info', 'd', true)).toBeNull();
  });

  it('closes a done card with Enter unless the editor has the focus', () => {
    expect(keyMessage({ key: 'Enter', ...plain }, 'done', '', false)).toEqual({ type: 'cancel' });
    expect(keyMessage({ key: 'Enter', ...plain }, 'done', '', true)).toBeNull();
    expect(keyMessage({ key: 'Enter', ...plain, shiftKey: true }, 'done', '', false)).toBeNull();
  });

  it('cancels with Escape in any phase', () => {
    expect(keyMessage({ key: 'Escape', ...plain }, undefined, '', false)).toEqual({
      type: 'cancel',
    });
  });

  it('shows sparkles for an unknown icon and the key sign of the system', () => {
    expect(iconOf('rocket')).toBe('sparkles');
    expect(iconOf('bell')).toBe('bell');
    expect(keySign('Ctrl')).toBe('Ctrl ↵');
    expect(keySign('⌘')).toBe('⌘↩');
  });
});

describe('afterCommand', () => {
  const shown: DraftState = { run: 3, draft: 'text', copied: false, saved: false, failure: null };
  it.each([
    ['a copy that worked', 'copied', null, { ...shown, copied: true }],
    ['a save that worked', 'saved', null, { ...shown, saved: true }],
    ['an open that worked', null, null, shown],
    ['a copy that failed', 'copied', 'Could not copy: no clipboard', { ...shown, failure: 'Could not copy: no clipboard' }],
    ['a save that failed', 'saved', 'The note could not be saved.', { ...shown, failure: 'The note could not be saved.' }],
    ['an open that failed', null, 'No app opens web pages.', { ...shown, failure: 'No app opens web pages.' }],
    ['a failure without words', 'saved', '', { ...shown, failure: 'That did not work.' }],
  ] as const)('%s', (_, mark, failure, expected) => {
    expect(afterCommand(shown, 3, mark, failure)).toEqual(expected);
  });

  it('drops the answer to an older run and clears a shown failure when one works', () => {
    expect(afterCommand(shown, 2, 'copied', 'late')).toBe(shown);
    expect(afterCommand({ ...shown, failure: 'before' }, 3, 'copied', null)).toEqual({ ...shown, copied: true });
    const failed = { ...shown, failure: 'before' };
    expect(takeView(failed, { ...view({}), run: 4 }).failure).toBeNull();
    expect(takeView(failed, { ...view({}), run: 3, phase: 'info' }).failure).toBe('before');
  });
});
