import { useState, type ChangeEvent, type FormEvent } from 'react';
import { invoke } from '../../../bridge';
import { Dialog } from '../ui/Dialog';
import { Banner, Button } from '../ui/ui';
import {
  accountInput,
  claimPayload,
  claimProblem,
  collegeInput,
  dataUrlBase64,
  emptyClaimForm,
  failureText,
  ifscInput,
  payeeInput,
  PHOTO_ACCEPT,
  PHOTO_MOST_BYTES,
  PHOTO_TOO_LARGE,
  PHOTO_UNREADABLE,
  photoAccepted,
  upiInput,
  type ClaimForm,
} from './invite';

interface ClaimSheetProps {
  amount: string;
  collegeName: string;
  idCardNeeded: boolean;
  onClose(): void;
  onSent(): void;
}

function readAsDataUrl(file: File): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => (typeof reader.result === 'string' ? resolve(reader.result) : reject(new Error('no data')));
    reader.onerror = () => reject(reader.error ?? new Error('unreadable'));
    reader.readAsDataURL(file);
  });
}

export function ClaimSheet({ amount, collegeName, idCardNeeded, onClose, onSent }: ClaimSheetProps) {
  const [form, setForm] = useState<ClaimForm>(() => emptyClaimForm(collegeInput(collegeName)));
  const [problem, setProblem] = useState<string | null>(null);
  const [sending, setSending] = useState(false);
  const set = (change: Partial<ClaimForm>) => setForm((f) => ({ ...f, ...change }));
  const close = () => {
    if (!sending) onClose();
  };

  const choosePhoto = (e: ChangeEvent<HTMLInputElement>) => {
    const file = e.target.files?.[0];
    e.target.value = '';
    if (!file) return;
    if (!photoAccepted(file)) {
      set({ photo: null });
      setProblem('Choose a JPG, PNG, HEIC or PDF file.');
      return;
    }
    if (file.size > PHOTO_MOST_BYTES) {
      set({ photo: null });
      setProblem(PHOTO_TOO_LARGE);
      return;
    }
    readAsDataUrl(file).then(
      (url) => {
        set({ photo: { data: dataUrlBase64(url), name: file.name } });
        setProblem(null);
      },
      () => {
        set({ photo: null });
        setProblem(PHOTO_UNREADABLE);
      },
    );
  };

  const send = (e: FormEvent) => {
    e.preventDefault();
    if (sending) return;
    const first = claimProblem(form, idCardNeeded);
    setProblem(first);
    if (first) return;
    setSending(true);
    invoke('referrals_claim', { claim: claimPayload(form) }).then(onSent, (failure: unknown) => {
      setSending(false);
      setProblem(failureText('claim', failure));
    });
  };

  const bank = form.method === 'bank';
  return (
    <Dialog title={`Congratulations, you are eligible for ${amount}`} onClose={close}>
      <form className="claim-form" onSubmit={send} noValidate>
        <label className="claim-field">
          <span>College name</span>
          <input
            className="field"
            value={form.college}
            maxLength={150}
            onChange={(e) => set({ college: collegeInput(e.target.value) })}
          />
        </label>
        {idCardNeeded ? (
          <div className="claim-field">
            <span>College ID card</span>
            <label className="claim-file">
              <input type="file" accept={PHOTO_ACCEPT} onChange={choosePhoto} disabled={sending} />
              <span className="btn btn-secondary btn-small">Choose file</span>
              <span className="claim-file-name">{form.photo ? form.photo.name : 'No file chosen'}</span>
            </label>
            <span className="claim-hint muted">JPG, PNG, HEIC or PDF, up to 5 MB. Your name and college must be readable.</span>
          </div>
        ) : (
          <p className="claim-hint muted">Your college ID was checked recently. No photo needed this time.</p>
        )}
        <div className="claim-field" role="radiogroup" aria-label="Send the money to">
          <span>Send the money to</span>
          <div className="claim-methods">
            {(['upi', 'bank'] as const).map((method) => (
              <label key={method} className={`claim-method${form.method === method ? ' is-on' : ''}`}>
                <input
                  type="radio"
                  name="claim-method"
                  checked={form.method === method}
                  onChange={() => set({ method })}
                />
                {method === 'upi' ? 'UPI ID' : 'Bank account'}
              </label>
            ))}
          </div>
        </div>
        {bank ? (
          <>
            <label className="claim-field">
              <span>Account number</span>
              <input
                className="field"
                inputMode="numeric"
                value={form.account}
                onChange={(e) => set({ account: accountInput(e.target.value) })}
              />
            </label>
            <label className="claim-field">
              <span>Account number again</span>
              <input
                className="field"
                inputMode="numeric"
                value={form.accountAgain}
                onPaste={(e) => e.preventDefault()}
                onChange={(e) => set({ accountAgain: accountInput(e.target.value) })}
              />
            </label>
            <label className="claim-field">
              <span>IFSC</span>
              <input className="field" value={form.ifsc} onChange={(e) => set({ ifsc: ifscInput(e.target.value) })} />
            </label>
          </>
        ) : (
          <label className="claim-field">
            <span>UPI ID</span>
            <input
              className="field"
              placeholder="name@okaxis"
              value={form.upi}
              onChange={(e) => set({ upi: upiInput(e.target.value) })}
            />
          </label>
        )}
        <label className="claim-field">
          <span>Name on the account</span>
          <input
            className="field"
            value={form.payee}
            maxLength={100}
            onChange={(e) => set({ payee: payeeInput(e.target.value) })}
          />
        </label>
        <label className="invite-check">
          <input type="checkbox" checked={form.confirm} onChange={(e) => set({ confirm: e.target.checked })} />
          These details are mine and correct, and I am a student of a college in India.
        </label>
        {problem && <Banner>{problem}</Banner>}
        <div className="claim-buttons">
          <Button kind="quiet" onClick={close} disabled={sending}>
            Later
          </Button>
          <Button type="submit" kind="primary" disabled={sending}>
            {sending ? 'Sending…' : 'Send claim'}
          </Button>
        </div>
      </form>
    </Dialog>
  );
}
