import { useState, type FormEvent, type ReactNode } from 'react';
import { invoke } from '../../../bridge';
import { Button } from '../ui/ui';
import { cleanCode, codeReady, failureText, type SignInPlace } from './invite';

interface CodeFormProps {
  place: Extract<SignInPlace, 'code' | 'prompt'>;
  className: string;
  primary?: boolean;
  onAccepted(): void;
  onError(text: string): void;
  // Further buttons after "Use code", disabled with it while the code is sent.
  extra?(busy: boolean): ReactNode;
}

// A friend's invite code: six letters or digits once the rest is dropped, sent upper-cased.
export function CodeForm({ place, className, primary, onAccepted, onError, extra }: CodeFormProps) {
  const [code, setCode] = useState('');
  const [busy, setBusy] = useState(false);
  const submit = (e: FormEvent) => {
    e.preventDefault();
    if (busy || !codeReady(code)) return;
    setBusy(true);
    invoke('referrals_accept', { code: cleanCode(code) }).then(
      () => {
        setBusy(false);
        setCode('');
        onAccepted();
      },
      (failure: unknown) => {
        setBusy(false);
        onError(failureText(place, failure));
      },
    );
  };
  return (
    <form className={className} onSubmit={submit}>
      <input
        className="field"
        placeholder="Invite code"
        aria-label="Invite code"
        value={code}
        maxLength={32}
        onChange={(e) => setCode(e.target.value)}
        disabled={busy}
      />
      <Button type="submit" kind={primary ? 'primary' : 'secondary'} disabled={busy || !codeReady(code)}>
        Use code
      </Button>
      {extra?.(busy)}
    </form>
  );
}
