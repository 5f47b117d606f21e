import { describe, expect, it } from 'vitest';
import { draftBoxHeight, FIRST_DRAFT, iconOf, keyMessage, keySign, takeView, type TaskView } from './view';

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
    const edited = { run: 1, draft: 'my words', copied: true, saved: true };
    expect(takeView(edited, view({ run: 2, draft: 'new' }))).toEqual({
      run: 2,
      draft: 'new',
      copied: false,
      saved: false,
    });
  });

  it.each([
    ['thinking', 'plan'],
    ['info', 'plan'],
    ['done', 'mine'],
    ['running', 'mine'],
  ])('in the same run takes the draft again in "%s": %s', (phase, expected) => {
    const edited = { run: 1, draft: 'mine', copied: false, saved: false };
    expect(takeView(edited, view({ phase, draft: 'plan' })).draft).toBe(expected);
  });

  it('fills an empty editor from a ready view of the same run', () => {
    const empty = { run: 1, draft: '', copied: false, saved: false };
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
