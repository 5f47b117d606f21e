import { useState } from 'react';
import { CodeForm } from '../invite/CodeForm';
import { Dialog } from '../ui/Dialog';
import { Banner, Button } from '../ui/ui';

// Asked once of a newly signed-up person; any way out counts as asked.
export function InvitePrompt({ onClose }: { onClose(): void }) {
  const [error, setError] = useState<string | null>(null);
  return (
    <Dialog title="Did a friend invite you?" onClose={onClose}>
      <p className="muted">If a friend sent you an invite code, enter it here.</p>
      {error && <Banner>{error}</Banner>}
      <CodeForm
        place="prompt"
        className="signin-form"
        primary
        onAccepted={onClose}
        onError={setError}
        extra={(busy) => (
          <Button kind="quiet" onClick={onClose} disabled={busy}>
            Skip
          </Button>
        )}
      />
    </Dialog>
  );
}
