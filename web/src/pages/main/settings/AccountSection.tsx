// The account on Settings: the sign-in block while nobody is signed in; else the person, the plan
// and sign-out, which first asks the sync what would be lost.
import { useEffect, useState } from 'react';
import { invoke, listen } from '../../../bridge';
import { SignIn } from '../home/SignIn';
import { readAccountState, type AccountState, type PlanView } from '../shell/records';
import { displayName, initials } from '../shell/sidebar';
import { Dialog } from '../ui/Dialog';
import { Button } from '../ui/ui';
import { Section, RowError } from './controls';
import { readSyncStatus, signOutStep, syncLine, type SignOutStep, type SyncStatus } from './settings';

interface AccountSectionProps {
  account: AccountState;
  photo: string | null;
  plan: PlanView | null;
  onAccount(state: AccountState): void;
}

function planLine(plan: PlanView): string {
  const { limit, left } = plan.threeD;
  const quota = limit === null ? '3D answers without a daily limit' : `${left ?? 0} of ${limit} 3D answers left today`;
  return `${plan.name || 'Pro'} · ${quota}`;
}

// What the sync is doing, from `sync_status` and then every "sync-changed"; shown while sync is on.
function SyncRow() {
  const [status, setStatus] = useState<SyncStatus | null>(null);
  const [now, setNow] = useState(() => Date.now());
  const [asked, setAsked] = useState<string | null>(null);

  useEffect(() => {
    let live = true;
    let heard = false;
    const stop = listen('sync-changed', (message) => {
      const next = readSyncStatus(message.payload);
      if (!live || !next) return;
      heard = true;
      setStatus(next);
      setNow(Date.now());
    });
    invoke('sync_status').then(
      (answer) => {
        const first = readSyncStatus(answer);
        // An event that came while the command was answered is the newer word.
        if (live && first && !heard) setStatus(first);
      },
      () => undefined,
    );
    // The relative time moves on.
    const timer = window.setInterval(() => setNow(Date.now()), 30_000);
    return () => {
      live = false;
      window.clearInterval(timer);
      void stop.then((unlisten) => unlisten());
    };
  }, []);

  if (!status?.on) return null;
  const line = syncLine(status, now);
  const syncNow = () => {
    setAsked(null);
    invoke('sync_now').catch((failure: unknown) => setAsked(String(failure)));
  };
  return (
    <div className="settings-row-wrap" data-row="sync">
      <div className="settings-row">
        <div className="settings-row-text">
          <div className="settings-row-title settings-sync-state">
            <span
              className={`settings-sync-dot${line.bad ? ' is-bad' : ''}${line.busy ? ' is-busy' : ''}`}
              aria-hidden="true"
            />
            <span className="settings-sync-text">{line.text}</span>
          </div>
          <div className="settings-row-detail">Notes, reminders and snippets sync with your account</div>
        </div>
        <div className="settings-row-control">
          <Button onClick={syncNow} disabled={status.running}>
            Sync now
          </Button>
        </div>
      </div>
      {asked && <RowError>{asked}</RowError>}
    </div>
  );
}

export function AccountSection({ account, photo, plan, onAccount }: AccountSectionProps) {
  const [busy, setBusy] = useState<'check' | 'out' | null>(null);
  const [dialog, setDialog] = useState<Exclude<SignOutStep, { kind: 'plain' }> | null>(null);
  const [error, setError] = useState<string | null>(null);
  const person = account.signedIn ? account.person : null;

  const signOut = (wipe: boolean) => {
    setDialog(null);
    setBusy('out');
    invoke('sign_out', { wipe }).then(
      (state) => {
        setBusy(null);
        onAccount(readAccountState(state));
      },
      (failure: string) => {
        setBusy(null);
        setError(failure);
      },
    );
  };

  const check = () => {
    setError(null);
    setDialog(null);
    setBusy('check');
    invoke('sync_sign_out_check').then(
      (answer) => {
        const step = signOutStep(answer);
        if (step.kind === 'plain') return signOut(false);
        setBusy(null);
        setDialog(step);
      },
      () => signOut(false),
    );
  };

  return (
    <Section id="account" title="Account">
      {person ? (
        <div className="settings-row-wrap" data-row="person">
          <div className="settings-row settings-person">
            {photo ? <img className="avatar" src={photo} alt="" /> : <span className="avatar">{initials(person)}</span>}
            <div className="settings-row-text">
              <div className="settings-row-title">{displayName(person)}</div>
              <div className="settings-row-detail">{person.email}</div>
              {plan && <div className="settings-row-detail settings-plan">{planLine(plan)}</div>}
            </div>
            <div className="settings-row-control">
              <Button onClick={check} disabled={busy !== null}>
                {busy === 'check' ? 'Syncing…' : busy === 'out' ? 'Signing out…' : 'Sign out'}
              </Button>
            </div>
          </div>
          {error && <RowError>{error}</RowError>}
        </div>
      ) : (
        <div className="settings-signin">
          <SignIn accountError={account.error} accountNeeded={false} onSignedIn={onAccount} />
        </div>
      )}
      {person && <SyncRow />}
      {dialog && (
        <Dialog title={dialog.title} onClose={() => setDialog(null)}>
          <p>{dialog.text}</p>
          <div className="dialog-actions">
            {dialog.kind === 'warn' && (
              <Button kind="quiet" onClick={check}>
                Try Again
              </Button>
            )}
            <Button onClick={() => setDialog(null)}>Cancel</Button>
            <Button kind="danger" onClick={() => signOut(true)}>
              {dialog.kind === 'warn' ? 'Sign Out and Delete Them' : 'Sign Out'}
            </Button>
          </div>
        </Dialog>
      )}
    </Section>
  );
}
