import { useEffect, useRef, useState, type FormEvent } from 'react';
import { invoke } from '../../../bridge';
import { readAccountState, type AccountState } from '../shell/records';
import { Banner, Button } from '../ui/ui';
import { GoogleMark } from '../ui/icons';

interface SignInProps {
  // An error the core published with the account state (a failed Google sign-in).
  accountError: string | null;
  // Set again by "account-needed": the block asks for attention and takes the focus.
  accountNeeded: boolean;
  onSignedIn(state: AccountState): void;
}

type Busy = 'send' | 'verify' | 'google' | null;

export function SignIn({ accountError, accountNeeded, onSignedIn }: SignInProps) {
  const [step, setStep] = useState<'email' | 'code'>('email');
  const [email, setEmail] = useState('');
  const [code, setCode] = useState('');
  const [busy, setBusy] = useState<Busy>(null);
  const [error, setError] = useState<string | null>(null);
  const [inBrowser, setInBrowser] = useState(false);
  const block = useRef<HTMLElement>(null);
  const emailField = useRef<HTMLInputElement>(null);
  const codeField = useRef<HTMLInputElement>(null);

  useEffect(() => {
    if (!accountNeeded) return;
    block.current?.scrollIntoView({ block: 'nearest' });
    (step === 'email' ? emailField : codeField).current?.focus();
  }, [accountNeeded, step]);

  useEffect(() => {
    if (step === 'code') codeField.current?.focus();
  }, [step]);

  const sendCode = (e?: FormEvent) => {
    e?.preventDefault();
    if (busy) return;
    setBusy('send');
    setError(null);
    invoke('sign_in_email_start', { email }).then(
      () => {
        setBusy(null);
        setCode('');
        setStep('code');
      },
      (failure: string) => {
        setBusy(null);
        setError(failure);
      },
    );
  };

  const verify = (e: FormEvent) => {
    e.preventDefault();
    if (busy) return;
    setBusy('verify');
    setError(null);
    invoke('sign_in_email_verify', { code }).then(
      (state) => {
        setBusy(null);
        onSignedIn(readAccountState(state));
      },
      (failure: string) => {
        setBusy(null);
        setError(failure);
      },
    );
  };

  const google = () => {
    if (busy) return;
    setBusy('google');
    setError(null);
    invoke('sign_in_google').then(
      () => {
        setBusy(null);
        setInBrowser(true);
      },
      (failure: string) => {
        setBusy(null);
        setError(failure);
      },
    );
  };

  const shownError = error ?? accountError;
  return (
    <section ref={block} className={`signin${accountNeeded ? ' is-needed' : ''}`} aria-labelledby="signin-title">
      <div className="signin-head">
        <h2 id="signin-title">Sign in to ask about your screen</h2>
        <p className="muted">
          {accountNeeded
            ? 'Sign in first, then ask again. It takes a minute.'
            : 'Answers come through your tidewick account. Notes, snippets and reminders work without one.'}
        </p>
      </div>

      {shownError && <Banner>{shownError}</Banner>}
      {inBrowser && !shownError && (
        <Banner kind="info">Finish signing in in your browser; tidewick picks it up from there.</Banner>
      )}

      {step === 'email' ? (
        <div className="signin-body">
          <form className="signin-form" onSubmit={sendCode} noValidate>
            <input
              ref={emailField}
              className="field"
              type="email"
              autoComplete="email"
              placeholder="you@example.com"
              aria-label="Email address"
              value={email}
              onChange={(e) => setEmail(e.target.value)}
              disabled={busy !== null}
            />
            <Button type="submit" kind="primary" disabled={busy !== null || !email.trim()}>
              {busy === 'send' ? 'Sending…' : 'Email me a code'}
            </Button>
          </form>
          <div className="signin-or" aria-hidden="true">
            <span>or</span>
          </div>
          <Button className="btn-google" onClick={google} disabled={busy !== null}>
            <GoogleMark />
            {busy === 'google' ? 'Opening your browser…' : 'Continue with Google'}
          </Button>
        </div>
      ) : (
        <div className="signin-body">
          <p className="signin-sent">
            We sent a code to <strong>{email.trim()}</strong>. It may take a minute to arrive.
          </p>
          <form className="signin-form" onSubmit={verify} noValidate>
            <input
              ref={codeField}
              className="field field-code"
              inputMode="numeric"
              autoComplete="one-time-code"
              placeholder="Code"
              aria-label="Code from the email"
              value={code}
              onChange={(e) => setCode(e.target.value)}
              disabled={busy !== null}
            />
            <Button type="submit" kind="primary" disabled={busy !== null || !code.trim()}>
              {busy === 'verify' ? 'Checking…' : 'Sign in'}
            </Button>
          </form>
          <div className="signin-links">
            <Button kind="quiet" small onClick={() => sendCode()} disabled={busy !== null}>
              Send a new code
            </Button>
            <Button
              kind="quiet"
              small
              onClick={() => {
                setStep('email');
                setError(null);
              }}
              disabled={busy !== null}
            >
              Use another email
            </Button>
          </div>
        </div>
      )}
    </section>
  );
}
