import { useState, type FormEvent } from 'react';
import { invoke } from '../../../bridge';
import { Dialog } from '../ui/Dialog';
import { Banner, Button } from '../ui/ui';

// Asked once of a newly signed-up person; any way out counts as asked.
export function InvitePrompt({ onClose }: { onClose(): void }) {
  const [code, setCode] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const submit = (e: FormEvent) => {
    e.preventDefault();
    if (busy || !code.trim()) return;
    setBusy(true);
    setError(null);
    invoke('referrals_accept', { code: code.trim() }).then(onClose, (failure: string) => {
      setBusy(false);
      setError(failure === 'sign_in' ? 'Sign in again, then use the code.' : failure);
    });
  };
  return (
    <Dialog title="Did a friend invite you?" onClose={onClose}>
      <p className="muted">If a friend sent you an invite code, enter it here.</p>
      {error && <Banner>{error}</Banner>}
      <form className="signin-form" onSubmit={submit}>
        <input
          className="field"
          placeholder="Invite code"
          aria-label="Invite code"
          value={code}
          onChange={(e) => setCode(e.target.value)}
          disabled={busy}
        />
        <Button type="submit" kind="primary" disabled={busy || !code.trim()}>
          Use code
        </Button>
        <Button kind="quiet" onClick={onClose} disabled={busy}>
          Skip
        </Button>
      </form>
    </Dialog>
  );
}
