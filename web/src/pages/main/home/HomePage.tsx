import { useEffect, useMemo, useRef, useState } from 'react';
import { invoke } from '../../../bridge';
import type { PageProps } from '../context';
import { AnswerRow } from '../history/AnswerRow';
import { useOpenAnswer } from '../history/open';
import { PermissionNotices } from '../shell/Notices';
import type { AccountState, HistoryItem, PlatformInfo } from '../shell/records';
import { Icon } from '../ui/icons';
import { Banner, Button, Keys } from '../ui/ui';
import { dragTaught, heroCounts } from './hero';
import { SAMPLE_COOLDOWN_MS, SAMPLES } from './samples';
import { SignIn } from './SignIn';

export interface HomePageProps extends PageProps {
  info: PlatformInfo | null;
  account: AccountState;
  accountNeeded: boolean;
  answers: HistoryItem[] | null;
  shortcut: string;
  onAccount(state: AccountState): void;
}

const RECENT_ROWS = 4;

function useStartMarking() {
  const [error, setError] = useState<string | null>(null);
  const start = () => {
    setError(null);
    invoke('start_marking').catch((failure: string) => setError(failure));
  };
  return { start, error };
}

function Hero({ answers, now, shortcut, onAsk }: { answers: HistoryItem[]; now: number; shortcut: string; onAsk(): void }) {
  const counts = useMemo(() => heroCounts(answers, now), [answers, now]);
  return (
    <section className="hero">
      <div className="hero-text">
        {counts.week > 0 ? (
          <>
            <div className="hero-number">{counts.week}</div>
            <div className="hero-line">
              explained this week
              {counts.today > 0 && (
                <>
                  , <strong>{counts.today}</strong> today
                </>
              )}
            </div>
          </>
        ) : (
          <>
            <div className="hero-title">Ask about anything</div>
            <div className="hero-line">on your screen, and see it drawn</div>
          </>
        )}
      </div>
      <Button kind="primary" className="hero-ask" onClick={onAsk}>
        Ask now <Keys keys={shortcut} />
      </Button>
    </section>
  );
}

function Samples() {
  const [opening, setOpening] = useState<string | null>(null);
  const [locked, setLocked] = useState(false);
  const [error, setError] = useState<string | null>(null);
  // The lock is read through a ref: two presses in one moment both see the first one's lock.
  const lock = useRef(false);
  const timer = useRef<number>();
  useEffect(() => () => window.clearTimeout(timer.current), []);

  const play = (name: string) => {
    if (lock.current) return;
    lock.current = true;
    setLocked(true);
    setOpening(name);
    setError(null);
    const done = () => {
      setOpening(null);
      timer.current = window.setTimeout(() => {
        lock.current = false;
        setLocked(false);
      }, SAMPLE_COOLDOWN_MS);
    };
    invoke('play_sample', { name }).then(done, (failure: string) => {
      setError(failure);
      done();
    });
  };

  return (
    <>
      <div className="sample-buttons">
        {SAMPLES.map((sample) => (
          <Button key={sample.name} icon="play" small disabled={locked} onClick={() => play(sample.name)}>
            {opening === sample.name ? 'Opening…' : sample.title}
          </Button>
        ))}
      </div>
      {error && <p className="card-error">{error}</p>}
    </>
  );
}

function WaysToAsk({ gestureOn, shortcut, onMark }: { gestureOn: boolean; shortcut: string; onMark(): void }) {
  const keys = <kbd>{shortcut}</kbd>;
  return (
    <section className="home-section">
      <h2 className="section-title">Ways to ask</h2>
      <div className="ways">
        <article className="way-card">
          <div className="way-eyebrow">Mark and ask</div>
          <h3>Ask tidewick</h3>
          <p>
            {gestureOn ? (
              <>
                <strong>Hold Ctrl and drag</strong> over anything, or press {keys}.
              </>
            ) : (
              <>Press {keys}, then draw around anything.</>
            )}{' '}
            Then just ask.
          </p>
          <ol className="way-steps">
            {gestureOn ? (
              <>
                <li>
                  <strong>Hold Ctrl and drag</strong> over anything on screen, like a highlighter. Then type your
                  question.
                </li>
                <li>Or press {keys}, then draw around something, or just start typing.</li>
              </>
            ) : (
              <>
                <li>Press {keys}, then draw a loose circle around something.</li>
                <li>Or just start typing, without marking anything.</li>
              </>
            )}
            <li>
              Press <kbd>Tab</kbd> instead to copy the words inside the mark.
            </li>
          </ol>
          <Button icon="mark" onClick={onMark}>
            Mark something
          </Button>
        </article>
        <article className="way-card">
          <div className="way-eyebrow">Examples</div>
          <h3>See one drawn</h3>
          <p>Saved answers, played the way a live answer comes in. Free: nothing goes to Claude.</p>
          <Samples />
        </article>
      </div>
    </section>
  );
}

export function HomePage(props: HomePageProps) {
  const { info, account, answers, now, shortcut, navigate } = props;
  const marking = useStartMarking();
  const { open, error: openError } = useOpenAnswer();
  const list = answers ?? [];
  const recent = list.slice(0, RECENT_ROWS);

  return (
    <div className="page home-page">
      <PermissionNotices info={info} />
      {!account.signedIn && (
        <SignIn accountError={account.error} accountNeeded={props.accountNeeded} onSignedIn={props.onAccount} />
      )}

      <Hero answers={list} now={now} shortcut={shortcut} onAsk={marking.start} />
      {marking.error && <Banner>{marking.error}</Banner>}

      <section className="home-section">
        <div className="section-head">
          <h2 className="section-title">Recent</h2>
          {recent.length > 0 && (
            <button type="button" className="link" onClick={() => navigate('history')}>
              All explanations <Icon name="arrow" size={14} />
            </button>
          )}
        </div>
        {openError && <Banner>{openError}</Banner>}
        {answers !== null &&
          (recent.length > 0 ? (
            <ul className="answer-list">
              {recent.map((item) => (
                <AnswerRow key={item.id} item={item} now={now} onOpen={open} />
              ))}
            </ul>
          ) : (
            <p className="recent-empty">What you ask shows up here, and opens again at once, for free.</p>
          ))}
      </section>

      <WaysToAsk gestureOn={dragTaught(info)} shortcut={shortcut} onMark={marking.start} />
    </div>
  );
}
