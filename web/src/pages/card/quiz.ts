// The three-question quiz sheet: its state and the rules of picking, moving on and scoring.

export interface QuizQuestion {
  question: string;
  choices: string[];
  answer: number;
  why: string;
}

export interface Quiz {
  questions: QuizQuestion[];
}

export interface QuizState {
  quiz: Quiz | null;
  making: boolean;
  error: string | null;
  current: number;
  answers: (number | null)[];
  open: boolean;
  generation: number;
}

export const QUIZ_FAILED = 'The quiz could not be made. Try again.';

export function emptyQuiz(generation = 0): QuizState {
  return { quiz: null, making: false, error: null, current: 0, answers: [], open: false, generation };
}

function text(value: unknown): string {
  return typeof value === 'string' ? value : typeof value === 'number' ? String(value) : '';
}

/** The quiz record as `card_quiz` answers it; questions without choices are dropped. */
export function readQuiz(value: unknown): Quiz | null {
  const list = (value as { questions?: unknown } | null)?.questions;
  if (!Array.isArray(list)) return null;
  const questions = list.flatMap((item): QuizQuestion[] => {
    const q = item as Record<string, unknown> | null;
    if (!q || !Array.isArray(q.choices) || q.choices.length === 0) return [];
    const answer = typeof q.answer === 'number' ? q.answer : Number(q.answer);
    return [{ question: text(q.question), choices: q.choices.map(text), answer, why: text(q.why) }];
  });
  return questions.length ? { questions } : null;
}

export type QuizView = 'making' | 'failed' | 'question' | 'score' | 'closed';

export function view(state: QuizState): QuizView {
  if (!state.open) return 'closed';
  if (state.making) return 'making';
  if (!state.quiz) return 'failed';
  return state.current >= state.quiz.questions.length ? 'score' : 'question';
}

/** A pick counts once per question and only for a choice that exists. */
export function pick(state: QuizState, choice: number): QuizState {
  const question = state.quiz?.questions[state.current];
  if (!question || state.answers[state.current] != null) return state;
  if (!Number.isInteger(choice) || choice < 0 || choice >= question.choices.length) return state;
  const answers = [...state.answers];
  answers[state.current] = choice;
  return { ...state, answers };
}

export function answered(state: QuizState): boolean {
  return view(state) === 'question' && state.answers[state.current] != null;
}

/** The next question, or the score after the last one; only once the current one is answered. */
export function advance(state: QuizState): QuizState {
  return answered(state) ? { ...state, current: state.current + 1 } : state;
}

export function rightCount(state: QuizState): number {
  const questions = state.quiz?.questions ?? [];
  return questions.filter((q, i) => state.answers[i] === q.answer).length;
}

export function scoreVerdict(right: number, count: number): string {
  if (right === count) return 'All right. You have got this one.';
  if (right === 0) return 'Watch it once more, then try again.';
  return 'Nearly there. Look at the steps again for the ones you missed.';
}

/** Opens the sheet on a given state (the self-test's preview). */
export function preview(state: QuizState, quiz: unknown, index: unknown, answers: unknown): QuizState {
  const read = readQuiz(quiz);
  const count = read?.questions.length ?? 0;
  const given = Array.isArray(answers) ? answers.map((a) => (typeof a === 'number' ? a : null)) : [];
  const at = typeof index === 'number' && Number.isFinite(index) ? Math.max(0, Math.min(count, Math.trunc(index))) : 0;
  return { ...emptyQuiz(state.generation + 1), quiz: read, answers: given, current: at, open: true };
}

export type KeyAction = { kind: 'close' } | { kind: 'next' } | { kind: 'pick'; choice: number } | { kind: 'swallow' } | null;

/** What a key does while the sheet is open; null leaves the key alone. */
export function keyAction(key: string, ctrl: boolean, meta: boolean): KeyAction {
  if (ctrl || meta) return null;
  if (key === 'Escape') return { kind: 'close' };
  if (key === 'Enter' || key === 'ArrowRight') return { kind: 'next' };
  if (key === ' ' || key === 'ArrowLeft') return { kind: 'swallow' };
  if (/^[a-f]$/i.test(key)) return { kind: 'pick', choice: key.toLowerCase().charCodeAt(0) - 97 };
  if (/^[1-6]$/.test(key)) return { kind: 'pick', choice: Number(key) - 1 };
  return null;
}

export const letter = (i: number) => String.fromCharCode(65 + i);

export function buttonTitle(complete: boolean, open: boolean): string {
  if (open) return 'Back to the answer';
  return complete ? 'Quiz me: 3 quick questions about this' : 'Quiz me (when the answer is complete)';
}
