import { useState } from 'react';
import { invoke } from '../../../bridge';
import { readAccountState, type AccountState, type Person } from '../shell/records';
import { displayName, initials } from '../shell/sidebar';
import { Button } from '../ui/ui';

interface AccountStripProps {
  person: Person;
  photo: string | null;
  onSignedOut(state: AccountState): void;
}

// Who is signed in, with sign-out, until the Settings page carries the account.
export function AccountStrip({ person, photo, onSignedOut }: AccountStripProps) {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const signOut = () => {
    setBusy(true);
    setError(null);
    invoke('sign_out', { wipe: false }).then(
      (state) => onSignedOut(readAccountState(state)),
      (failure: string) => {
        setBusy(false);
        setError(failure);
      },
    );
  };
  return (
    <section className="account-strip" aria-label="Account">
      {photo ? <img className="avatar" src={photo} alt="" /> : <span className="avatar">{initials(person)}</span>}
      <div className="account-strip-text">
        <span className="account-name">{displayName(person)}</span>
        <span className="account-sub">{error ?? person.email}</span>
      </div>
      <Button kind="quiet" small onClick={signOut} disabled={busy}>
        {busy ? 'Signing out…' : 'Sign out'}
      </Button>
    </section>
  );
}
