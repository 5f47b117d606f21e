import { useEffect, useState } from 'react';
import { invoke } from '../../../bridge';
import type { PageProps } from '../context';
import type { AccountState } from '../shell/records';
import { Icon } from '../ui/icons';
import { Notice, useNotice } from '../ui/notice';
import { Banner, Button, EmptyState, PageHeader } from '../ui/ui';
import { ClaimSheet } from './ClaimSheet';
import { CodeForm } from './CodeForm';
import {
  canOpenClaim,
  claimShownKey,
  failureText,
  inviteText,
  money,
  readReferrals,
  whatsAppLink,
  type ClaimEntry,
  type Friend,
  type Referrals,
} from './invite';
import './invite.css';

export interface InvitePageProps extends PageProps {
  account: AccountState;
  record: unknown;
  error: string | null;
  reload(): Promise<void>;
}

function session(): Storage | null {
  try {
    return window.sessionStorage;
  } catch {
    return null;
  }
}

const day = (ms: number | null) =>
  ms === null ? '' : new Date(ms).toLocaleDateString(undefined, { day: 'numeric', month: 'short' });

const FRIEND_STATUS: Record<string, string> = {
  pending: 'Joined, not qualified yet',
  qualified: 'Qualified',
};
const CLAIM_STATUS: Record<string, string> = {
  submitted: 'Under review',
  approved: 'Approved',
  paid: 'Paid',
  rejected: 'Rejected',
  cancelled: 'Cancelled',
};

function FriendRow({ friend }: { friend: Friend }) {
  const status = FRIEND_STATUS[friend.status] ?? 'Not counted';
  const when = friend.qualifiedAt ?? friend.acceptedAt;
  return (
    <li className={`invite-friend invite-friend--${friend.status || 'other'}`}>
      <span className="invite-avatar" aria-hidden="true">
        {[...friend.name][0]?.toUpperCase() ?? '?'}
      </span>
      <span className="invite-friend-name">{friend.name || 'A friend'}</span>
      <span className="invite-friend-status">
        {status}
        {friend.reason && ` · ${friend.reason}`}
      </span>
      <span className="invite-friend-when muted">{day(when)}</span>
    </li>
  );
}

function ClaimRow({ claim, busy, onCancel }: { claim: ClaimEntry; busy: boolean; onCancel(): void }) {
  return (
    <li className="invite-claim">
      <span>
        Claim {claim.number > 0 ? `#${claim.number}` : ''} · {money(claim.amountMinor, claim.currency)}
        {claim.payoutMasked && <span className="muted"> to {claim.payoutMasked}</span>}
      </span>
      <span className={`invite-claim-status invite-claim-status--${claim.status}`}>
        {CLAIM_STATUS[claim.status] ?? claim.status}
      </span>
      {claim.reviewNote && <span className="muted invite-claim-note">{claim.reviewNote}</span>}
      {claim.status === 'submitted' && (
        <Button kind="quiet" small disabled={busy} onClick={onCancel}>
          Cancel claim
        </Button>
      )}
    </li>
  );
}

function JoinCard({ onJoined, onError }: { onJoined(): void; onError(text: string): void }) {
  const [ticked, setTicked] = useState(false);
  const [busy, setBusy] = useState(false);
  const join = () => {
    setBusy(true);
    invoke('referrals_join', { confirm: true }).then(
      () => {
        setBusy(false);
        onJoined();
      },
      (failure: unknown) => {
        setBusy(false);
        onError(failureText('join', failure));
      },
    );
  };
  return (
    <section className="invite-card invite-join">
      <h2>Get your invite code</h2>
      <label className="invite-check">
        <input type="checkbox" checked={ticked} onChange={(e) => setTicked(e.target.checked)} />
        I am 18 or older and a student of a college in India.
      </label>
      <Button kind="primary" disabled={!ticked || busy} onClick={join}>
        Get my invite code
      </Button>
    </section>
  );
}

export function InvitePage({ account, record, error, reload }: InvitePageProps) {
  const referrals: Referrals | null = readReferrals(record);
  const { notice, show, dismiss } = useNotice();
  const [claimOpen, setClaimOpen] = useState(false);
  const [cancelling, setCancelling] = useState(false);

  const claimable = referrals && canOpenClaim(referrals) ? referrals.balance.claimableMinor : 0;
  // Opens by itself once per browsing session for each claimable amount.
  useEffect(() => {
    if (claimable <= 0) return;
    const key = claimShownKey(claimable);
    const store = session();
    if (store?.getItem(key)) return;
    store?.setItem(key, '1');
    setClaimOpen(true);
  }, [claimable]);

  const showError = (text: string) => show(text, { tone: 'error' });
  const copy = (textToCopy: string, done: string) =>
    invoke('referrals_copy', { text: textToCopy }).then(() => show(done), (f: unknown) => showError(String(f)));
  const open = (url: string) => invoke('referrals_open', { url }).catch((f: unknown) => showError(String(f)));

  // The core answers "sign_in" when nobody is signed in; before any answer the account tells.
  const signedOut = error === 'sign_in' || (!account.signedIn && !referrals && !error);
  if (signedOut) {
    return (
      <div className="page invite-page">
        <PageHeader title="Invite friends" />
        <EmptyState icon="invite">Sign in to invite friends</EmptyState>
      </div>
    );
  }
  if (!referrals) {
    return (
      <div className="page invite-page">
        <PageHeader title="Invite friends" />
        {error ? (
          <div className="invite-failed">
            <Banner>
              Couldn't load your invites. <span className="invite-failure">{error}</span>
            </Banner>
            <Button onClick={() => void reload()}>Try again</Button>
          </div>
        ) : (
          <p className="muted">Loading your invites…</p>
        )}
      </div>
    );
  }

  const { program, member, balance, friends } = referrals;
  const cancel = (id: string) => {
    setCancelling(true);
    invoke('referrals_cancel', { id }).then(
      () => {
        setCancelling(false);
        show('Claim cancelled');
        void reload();
      },
      (failure: unknown) => {
        setCancelling(false);
        showError(failureText('claim', failure));
      },
    );
  };
  const message = member ? inviteText(member.link) : '';
  const claims = [referrals.openClaim, ...referrals.claims].filter(
    (c, i, all): c is ClaimEntry => c !== null && all.findIndex((o) => o?.id === c.id) === i,
  );

  return (
    <div className="page invite-page">
      <PageHeader
        title="Invite friends"
        line={
          program.rewardMinor > 0
            ? `${money(program.rewardMinor, program.currency)} for every friend who joins with your code and starts using tidewick within ${program.qualifyWithinDays} days.`
            : 'Give your friends tidewick.'
        }
      />
      {error && (
        <div className="invite-failed">
          <Banner>
            Couldn't load your invites. <span className="invite-failure">{error}</span>
          </Banner>
          <Button small onClick={() => void reload()}>
            Try again
          </Button>
        </div>
      )}
      {program.onlyFor && <p className="muted invite-only-for">{program.onlyFor}</p>}

      {member ? (
        <section className="invite-card invite-code-card">
          <div className="invite-code-head">
            <div>
              <h2>Your invite code</h2>
              {member.status === 'banned' ? (
                <p className="error">Your code is paused.</p>
              ) : (
                <p className="muted">Friends enter it when they sign up, or open your link.</p>
              )}
            </div>
            <button
              type="button"
              className="invite-code"
              title="Copy the code"
              onClick={() => void copy(member.code, 'Code copied')}
            >
              {member.code}
              <Icon name="copy" size={16} />
            </button>
          </div>
          <div className="invite-link muted">{member.link}</div>
          <div className="invite-actions">
            <Button kind="primary" icon="copy" onClick={() => void copy(message, 'Invite copied')}>
              Copy invite
            </Button>
            <Button onClick={() => void open(whatsAppLink(message))}>WhatsApp</Button>
          </div>
        </section>
      ) : (
        program.enabled && <JoinCard onJoined={() => void reload()} onError={showError} />
      )}

      <section className="invite-card invite-balance">
        <div className="invite-figures">
          <div>
            <strong>{money(balance.claimableMinor, program.currency)}</strong>
            <span className="muted">ready to claim</span>
          </div>
          <div>
            <strong>{balance.lockedCount}</strong>
            <span className="muted">
              {balance.lockedCount === 1 ? 'friend' : 'friends'} waiting to unlock
              {balance.nextUnlockIn > 0 && ` · ${balance.nextUnlockIn} more to the next ${money(program.blockMinor, program.currency)}`}
            </span>
          </div>
          <div>
            <strong>{money(balance.inClaimMinor, program.currency)}</strong>
            <span className="muted">in a claim</span>
          </div>
          <div>
            <strong>{money(balance.paidMinor, program.currency)}</strong>
            <span className="muted">paid</span>
          </div>
        </div>
        {claimable > 0 && (
          <Button kind="primary" onClick={() => setClaimOpen(true)}>
            Claim {money(claimable, program.currency)}
          </Button>
        )}
      </section>

      <section className="invite-section">
        <h2 className="section-title">
          Friends
          <span className="muted invite-counts">
            {friends.qualified} qualified · {friends.pending} pending
            {friends.notCounted > 0 && ` · ${friends.notCounted} not counted`}
          </span>
        </h2>
        {friends.list.length === 0 ? (
          <p className="muted">No friends have joined with your code yet.</p>
        ) : (
          <ul className="invite-friends">
            {friends.list.map((friend, i) => (
              <FriendRow key={`${friend.name}-${i}`} friend={friend} />
            ))}
          </ul>
        )}
      </section>

      {claims.length > 0 && (
        <section className="invite-section">
          <h2 className="section-title">Claims</h2>
          <ul className="invite-claims">
            {claims.map((claim) => (
              <ClaimRow key={claim.id} claim={claim} busy={cancelling} onCancel={() => cancel(claim.id)} />
            ))}
          </ul>
        </section>
      )}

      {!referrals.invited && (
        <section className="invite-section">
          <h2 className="section-title">Did a friend invite you?</h2>
          <CodeForm
            place="code"
            className="invite-code-form"
            onAccepted={() => {
              show('Code accepted');
              void reload();
            }}
            onError={showError}
          />
        </section>
      )}

      <div className="invite-links">
        {program.pageUrl && (
          <button type="button" className="link" onClick={() => void open(program.pageUrl)}>
            How it works
          </button>
        )}
        {program.termsUrl && (
          <button type="button" className="link" onClick={() => void open(program.termsUrl)}>
            Terms
          </button>
        )}
      </div>

      {claimOpen && member && (
        <ClaimSheet
          amount={money(claimable, program.currency)}
          collegeName={member.collegeName}
          idCardNeeded={member.idCardNeeded}
          onClose={() => setClaimOpen(false)}
          onSent={() => {
            setClaimOpen(false);
            show('Claim sent');
            void reload();
          }}
        />
      )}
      <Notice notice={notice} onDismiss={dismiss} className="invite-notice" />
    </div>
  );
}
