import { useState } from 'react';
import { invoke } from '../../../bridge';
import { readAccountState, type AccountState, type Person } from '../shell/records';
import { displayName, initials } from '../shell/sidebar';
import { Dialog } from '../ui/Dialog';
import { Button } from '../ui/ui';
import { readSignOutCheck, signOutPlan, type SignOutPlan } from './signOut';

interface AccountStripProps {
  person: Person;
  photo: string | null;
  onSignedOut(state: AccountState): void;
}

type Asking = Exclude<SignOutPlan, { kind: 'now' }>;

// Who is signed in, with sign-out, until the Settings page carries the account. Before signing
// out it runs the last sync and asks when that removes anything from this computer.
export function AccountStrip({ person, photo, onSignedOut }: AccountStripProps) {
  const [busy, setBusy] = useState<'checking' | 'signing-out' | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [asking, setAsking] = useState<Asking | null>(null);

  const signOut = (wipe: boolean) => {
    setAsking(null);
    setBusy('signing-out');
    setError(null);
    invoke('sign_out', { wipe }).then(
      (state) => onSignedOut(readAccountState(state)),
      (failure: string) => {
        setBusy(null);
        setError(failure);
      },
    );
  };
  const check = () => {
    setAsking(null);
    setBusy('checking');
    setError(null);
    invoke('sync_sign_out_check').then(
      (answer) => {
        const plan = signOutPlan(readSignOutCheck(answer));
        if (plan.kind === 'now') {
          signOut(false);
        } else {
          setBusy(null);
          setAsking(plan);
        }
      },
      (failure: string) => {
        setBusy(null);
        setError(failure);
      },
    );
  };

  const label = busy === 'checking' ? 'Syncing…' : busy === 'signing-out' ? 'Signing out…' : 'Sign out';
  return (
    <section className="account-strip" aria-label="Account">
      {photo ? <img className="avatar" src={photo} alt="" /> : <span className="avatar">{initials(person)}</span>}
      <div className="account-strip-text">
        <span className="account-name">{displayName(person)}</span>
        <span className="account-sub">{error ?? person.email}</span>
      </div>
      <Button kind="quiet" small onClick={check} disabled={busy !== null}>
        {label}
      </Button>
      {asking && (
        <Dialog title={asking.title} onClose={() => setAsking(null)}>
          <p className="muted">{asking.text}</p>
          <div className="dialog-actions">
            {asking.kind === 'warn' && <Button onClick={check}>Try Again</Button>}
            <Button kind="quiet" onClick={() => setAsking(null)}>
              Cancel
            </Button>
            <Button kind={asking.kind === 'warn' ? 'danger' : 'primary'} onClick={() => signOut(true)}>
              {asking.kind === 'warn' ? 'Sign Out and Delete Them' : 'Sign Out'}
            </Button>
          </div>
        </Dialog>
      )}
    </section>
  );
}
