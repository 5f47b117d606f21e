// What the shell keeps while the page is open, how it loads it at open and on focus, and what each
// event of the core does to it.
import { useCallback, useEffect, useRef, useState } from 'react';
import { invoke, listen } from '../../../bridge';
import type { PageName } from '../context';
import type { NotesLibrary } from '../notes';
import type { Reminder } from '../reminders';
import type { Snippet } from '../snippets';
import {
  readAccountState,
  readHistoryList,
  readPlanView,
  SIGNED_OUT,
  type AccountState,
  type HistoryItem,
  type PlanView,
  type PlatformInfo,
  type ReferralProgram,
  type ReferralPrompt,
  type ReferralState,
} from './records';
import {
  delayedCalls,
  inviteAskedKey,
  isPageName,
  PLAN_AFTER_ANSWER_MS,
  PLAN_SECOND_VIEW_MS,
  referralsReadDue,
} from './sidebar';

const CLOCK_MS = 30_000;
const PLAN_EVERY_MS = 240_000;
const ACCOUNT_NEEDED_RESET_MS = 30;

function storage(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

const quietly = () => undefined;

// `plan_status` never fails; a missing answer reads as the default view.
const fetchPlan = () =>
  invoke<PlanView>('plan_status').then(
    (view) => readPlanView(view),
    () => readPlanView(null),
  );

export function useShellData(initialPage: PageName = 'home') {
  const [page, setPageState] = useState<PageName>(initialPage);
  const [info, setInfo] = useState<PlatformInfo | null>(null);
  const [account, setAccount] = useState<AccountState>(SIGNED_OUT);
  const [accountNeeded, setAccountNeeded] = useState(false);
  const [photo, setPhoto] = useState<string | null>(null);
  const [plan, setPlan] = useState<PlanView | null>(null);
  const [answers, setAnswers] = useState<HistoryItem[] | null>(null);
  const [library, setLibrary] = useState<NotesLibrary | null>(null);
  const [diagrams, setDiagrams] = useState<unknown>(null);
  const [snippets, setSnippets] = useState<Snippet[] | null>(null);
  const [reminders, setReminders] = useState<Reminder[] | null>(null);
  const [openNoteId, setOpenNoteId] = useState<string | null>(null);
  const [showReminderId, setShowReminderId] = useState<string | null>(null);
  const [now, setNow] = useState(() => Date.now());
  const [referrals, setReferrals] = useState<ReferralState | null>(null);
  // The last failure of `referrals_me` ("sign_in" when the user must sign in); null after a read.
  const [referralError, setReferralError] = useState<string | null>(null);
  const [invitePrompt, setInvitePrompt] = useState<ReferralProgram | null | undefined>(undefined);

  const signedInRef = useRef(false);
  signedInRef.current = account.signedIn;
  const lastReferralRead = useRef<number | null>(null);

  // A failed read leaves the earlier value; the platform report becomes none.
  const readInfo = useCallback(
    () => invoke<PlatformInfo>('platform_info').then(setInfo, () => setInfo(null)),
    [],
  );
  // Until a first list arrives there is nothing to show, so a failure then reads as no answers.
  const readHistory = useCallback(
    () =>
      invoke('history_list', {}).then(
        (list) => setAnswers(readHistoryList(list)),
        () => setAnswers((earlier) => earlier ?? []),
      ),
    [],
  );
  const readNotes = useCallback(
    () => invoke<NotesLibrary>('notes_all').then(setLibrary, quietly),
    [],
  );
  const readSnippets = useCallback(
    () => invoke<Snippet[]>('snippets_all').then(setSnippets, quietly),
    [],
  );
  const readReminders = useCallback(
    () => invoke<Reminder[]>('reminders_all').then(setReminders, quietly),
    [],
  );
  const readDiagrams = useCallback(() => invoke('diagrams_list').then(setDiagrams, quietly), []);
  // A failure keeps the record read before; the invite page shows the failure.
  const readReferrals = useCallback(() => {
    lastReferralRead.current = Date.now();
    return invoke<ReferralState>('referrals_me').then(
      (state) => {
        setReferrals(typeof state === 'object' ? state : null);
        setReferralError(null);
      },
      (failure: unknown) => setReferralError(typeof failure === 'string' ? failure : String(failure)),
    );
  }, []);

  const setPage = useCallback(
    (next: PageName) => {
      setPageState(next);
      if (next === 'invite') void readReferrals();
    },
    [readReferrals],
  );

  useEffect(() => {
    void readInfo();
    void readHistory();
    void readNotes();
    void readSnippets();
    void readReminders();
    void readDiagrams();
    invoke('account_status').then((state) => setAccount(readAccountState(state)), quietly);
    const clock = window.setInterval(() => setNow(Date.now()), CLOCK_MS);

    const onFocus = () => {
      void readInfo();
      void readHistory();
      if (signedInRef.current && referralsReadDue(lastReferralRead.current, Date.now()))
        void readReferrals();
    };
    window.addEventListener('focus', onFocus);

    let needed: number | undefined;
    const reloadInfo = () => {
      void readInfo();
      void readHistory();
    };
    const offs = [
      listen('account-changed', ({ payload }) => {
        const state = readAccountState(payload);
        setAccount(state);
        if (state.signedIn) setAccountNeeded(false);
      }),
      listen('account-needed', () => {
        setPageState('home');
        setAccountNeeded(false);
        window.clearTimeout(needed);
        needed = window.setTimeout(() => setAccountNeeded(true), ACCOUNT_NEEDED_RESET_MS);
      }),
      listen('history-changed', () => void readHistory()),
      listen('permissions-changed', reloadInfo),
      listen('info-changed', reloadInfo),
      listen('diagrams-changed', () => void readDiagrams()),
      listen('show-page', ({ payload }) => {
        if (isPageName(payload)) setPage(payload);
      }),
      listen('selftest-page', ({ payload }) => {
        if (isPageName(payload)) setPage(payload);
      }),
      listen('notes-changed', ({ payload }) => {
        void readNotes().then(() => {
          if (typeof payload === 'string' && payload) {
            setOpenNoteId(payload);
            setPageState('notes');
          }
        });
      }),
      // Only true shows the page: the sync and the stores send false for changes made elsewhere.
      listen('snippets-changed', ({ payload }) => {
        void readSnippets().then(() => {
          if (payload === true) setPageState('snippets');
        });
      }),
      listen('reminders-changed', ({ payload }) => {
        void readReminders().then(() => {
          if (payload === true) setPageState('reminders');
        });
      }),
      listen('show-reminder', ({ payload }) => {
        void readReminders().then(() => {
          if (typeof payload === 'string' && payload) setShowReminderId(payload);
          setPageState('reminders');
        });
      }),
    ];
    return () => {
      window.clearInterval(clock);
      window.clearTimeout(needed);
      window.removeEventListener('focus', onFocus);
      offs.forEach((off) => void off.then((fn) => fn()));
    };
  }, [readInfo, readHistory, readNotes, readSnippets, readReminders, readDiagrams, readReferrals, setPage]);

  const personId = account.person?.id ?? null;
  const photoUrl = account.person?.photoUrl ?? '';

  // Signed in: the referral state at once, the plan and the photo; signed out: none of them.
  useEffect(() => {
    if (!personId) {
      setReferrals(null);
      setReferralError(null);
      setPlan(null);
      lastReferralRead.current = null;
      return;
    }
    void readReferrals();
    let current = true;
    const readPlan = () => fetchPlan().then((view) => current && setPlan(view));
    void readPlan();
    // Only while the window is shown: a hidden main window has no plan card to keep fresh.
    const every = window.setInterval(() => {
      if (!document.hidden) void readPlan();
    }, PLAN_EVERY_MS);
    const afterAnswers = delayedCalls(PLAN_AFTER_ANSWER_MS, () => void readPlan());
    // A 3D ask is counted before its answer is drawn: the day's count is read again at once.
    const offs = [listen('history-changed', afterAnswers.schedule), listen('usage-changed', () => void readPlan())];
    return () => {
      current = false;
      window.clearInterval(every);
      afterAnswers.cancel();
      offs.forEach((off) => void off.then((fn) => fn()));
    };
  }, [personId, readReferrals]);

  // Settings, the plan's second view: read when it opens and soon after each answer or diagram.
  const settingsOpen = page === 'settings';
  useEffect(() => {
    if (!personId || !settingsOpen) return;
    let current = true;
    const readPlan = () => fetchPlan().then((view) => current && setPlan(view));
    void readPlan();
    const soon = delayedCalls(PLAN_SECOND_VIEW_MS, () => void readPlan());
    const offs = [listen('history-changed', soon.schedule), listen('diagrams-changed', soon.schedule)];
    return () => {
      current = false;
      soon.cancel();
      offs.forEach((off) => void off.then((fn) => fn()));
    };
  }, [personId, settingsOpen]);

  useEffect(() => {
    setPhoto(null);
    if (!personId || !photoUrl) return;
    let current = true;
    invoke<string | null>('account_photo').then(
      (data) => current && setPhoto(typeof data === 'string' && data.startsWith('data:image/') ? data : null),
      quietly,
    );
    return () => {
      current = false;
    };
  }, [personId, photoUrl]);

  // The invite prompt, once per person.
  useEffect(() => {
    setInvitePrompt(undefined);
    if (!personId) return;
    const key = inviteAskedKey(personId);
    if (storage()?.getItem(key) !== null) return;
    let current = true;
    invoke<ReferralPrompt>('referrals_prompt').then((answer) => {
      if (!current || typeof answer !== 'object' || answer === null) return;
      if (answer.ask) setInvitePrompt(answer.program ?? null);
      else if (answer.program?.enabled === true) storage()?.setItem(key, '1');
    }, quietly);
    return () => {
      current = false;
    };
  }, [personId]);

  const closeInvitePrompt = useCallback(() => {
    if (personId) storage()?.setItem(inviteAskedKey(personId), '1');
    setInvitePrompt(undefined);
    void readReferrals();
  }, [personId, readReferrals]);

  // Deleting shows at once; the core's "history-changed" brings the list in line afterwards.
  const deleteAnswer = useCallback(
    (id: string) => {
      setAnswers((list) => list?.filter((item) => item.id !== id) ?? list);
      invoke('history_delete', { id }).catch(() => void readHistory());
    },
    [readHistory],
  );
  const clearAnswers = useCallback(() => {
    setAnswers([]);
    return invoke('history_clear').then(quietly, (failure: string) => {
      void readHistory();
      throw failure;
    });
  }, [readHistory]);

  return {
    page,
    setPage,
    info,
    readInfo,
    account,
    setAccount,
    accountNeeded,
    photo,
    plan,
    answers,
    deleteAnswer,
    clearAnswers,
    library,
    readNotes,
    diagrams,
    readDiagrams,
    snippets,
    readSnippets,
    reminders,
    readReminders,
    openNoteId,
    noteOpened: useCallback(() => setOpenNoteId(null), []),
    showReminderId,
    reminderShown: useCallback(() => setShowReminderId(null), []),
    now,
    referrals,
    referralError,
    readReferrals,
    invitePrompt,
    closeInvitePrompt,
  };
}

export type ShellData = ReturnType<typeof useShellData>;
