import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { listen } from '../../../bridge';
import { DiagramsPage } from '../diagrams/DiagramsPage';
import { HistoryPage } from '../history/HistoryPage';
import { HomePage } from '../home/HomePage';
import { InvitePage } from '../invite/InvitePage';
import { ModelsPage } from '../models/ModelsPage';
import { countOpenNotes, NotesPage } from '../notes';
import { RemindersPage, remindersBadge } from '../reminders';
import { SettingsPage } from '../settings/SettingsPage';
import { countSnippets, SnippetsPage } from '../snippets';
import { InvitePrompt } from './InvitePrompt';
import { countDiagrams, referralsEnabled } from './records';
import { Sidebar, type SidebarCounts } from './Sidebar';
import { askShortcut, isFoldShortcut, readFolded, storeFolded } from './sidebar';
import { useShellData } from './useShellData';

function storage(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

function useFold() {
  const [folded, setFolded] = useState(() => readFolded(storage()));
  const foldedRef = useRef(folded);
  const fold = useCallback((next: boolean) => {
    foldedRef.current = next;
    setFolded(next);
    storeFolded(storage(), next);
  }, []);
  const toggle = useCallback(() => fold(!foldedRef.current), [fold]);
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (!isFoldShortcut(e)) return;
      e.preventDefault();
      toggle();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [toggle]);
  return { folded, fold, toggle };
}

export function Shell() {
  const data = useShellData();
  const { folded, fold, toggle } = useFold();
  const { page, setPage: navigate, now } = data;
  const content = useRef<HTMLElement>(null);

  useEffect(() => {
    const off = listen('selftest-fold', ({ payload }) => {
      if (typeof payload === 'boolean') fold(payload);
    });
    return () => void off.then((fn) => fn());
  }, [fold]);

  // Every page starts at its top.
  useLayoutEffect(() => {
    content.current?.scrollTo(0, 0);
  }, [page]);

  const counts: SidebarCounts = useMemo(
    () => ({
      history: data.answers?.length ?? 0,
      diagrams: countDiagrams(data.diagrams),
      notes: countOpenNotes(data.library),
      snippets: countSnippets(data.snippets),
      reminders: remindersBadge(data.reminders, now),
    }),
    [data.answers, data.diagrams, data.library, data.snippets, data.reminders, now],
  );

  const shortcut = askShortcut(data.info);
  const pageProps = { navigate, now };
  let body;
  switch (page) {
    case 'home':
      body = (
        <HomePage
          {...pageProps}
          info={data.info}
          account={data.account}
          accountNeeded={data.accountNeeded}
          answers={data.answers}
          shortcut={shortcut}
          onAccount={data.setAccount}
        />
      );
      break;
    case 'history':
      body = (
        <HistoryPage
          {...pageProps}
          answers={data.answers}
          shortcut={shortcut}
          onDelete={data.deleteAnswer}
          onClear={data.clearAnswers}
        />
      );
      break;
    case 'notes':
      body = (
        <NotesPage
          {...pageProps}
          library={data.library}
          signedIn={data.account.signedIn}
          reload={data.readNotes}
          openNoteId={data.openNoteId}
          onNoteOpened={data.noteOpened}
        />
      );
      break;
    case 'snippets':
      body = <SnippetsPage {...pageProps} snippets={data.snippets} reload={data.readSnippets} />;
      break;
    case 'reminders':
      body = (
        <RemindersPage
          {...pageProps}
          reminders={data.reminders}
          reload={data.readReminders}
          showReminderId={data.showReminderId}
          onShown={data.reminderShown}
        />
      );
      break;
    case 'models':
      body = <ModelsPage {...pageProps} />;
      break;
    case 'diagrams':
      body = <DiagramsPage {...pageProps} diagrams={data.diagrams} reload={data.readDiagrams} />;
      break;
    case 'invite':
      body = (
        <InvitePage
          {...pageProps}
          account={data.account}
          record={data.referrals}
          error={data.referralError}
          reload={data.readReferrals}
        />
      );
      break;
    case 'settings':
      body = (
        <SettingsPage
          info={data.info}
          refresh={data.readInfo}
          account={data.account}
          photo={data.photo}
          plan={data.plan}
          onAccount={data.setAccount}
          savedCount={data.answers?.length ?? 0}
          onClearSaved={data.clearAnswers}
          now={now}
        />
      );
      break;
  }

  const showPrompt = data.invitePrompt !== undefined && page !== 'invite';
  return (
    <div className={`shell${folded ? ' is-folded' : ''}`} data-page={page}>
      <Sidebar
        folded={folded}
        onFold={toggle}
        page={page}
        navigate={navigate}
        counts={counts}
        showInvite={referralsEnabled(data.referrals) || page === 'invite'}
        moneyToClaim={data.referrals?.can_claim === true}
        account={data.account}
        photo={data.photo}
        plan={data.plan}
        version={data.info?.version ?? null}
        onAccount={() => navigate('settings')}
      />
      <main ref={content} className="content" aria-live="off">
        {body}
      </main>
      {showPrompt && <InvitePrompt onClose={data.closeInvitePrompt} />}
    </div>
  );
}
