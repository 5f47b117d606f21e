// The user's share links: copy, open or stop each one.
import { useCallback, useEffect, useState } from 'react';
import { invoke, listen } from '../../../bridge';
import { Button } from '../ui/ui';
import { Row, RowError, Section } from './controls';
import { shareDetail, type ShareLink } from './settings';

export function SharedLinks({ signedIn }: { signedIn: boolean }) {
  const [links, setLinks] = useState<ShareLink[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [copied, setCopied] = useState<string | null>(null);

  const read = useCallback(
    () =>
      invoke<ShareLink[]>('shares_list').then(
        (list) => {
          setLinks(Array.isArray(list) ? list : []);
          setError(null);
        },
        (failure: string) => setError(failure),
      ),
    [],
  );
  useEffect(() => {
    void read();
    const off = listen('shares-changed', () => void read());
    return () => void off.then((fn) => fn());
  }, [read, signedIn]);

  const run = (command: string, args: Record<string, string>, done?: () => void) => {
    setError(null);
    invoke(command, args).then(
      () => done?.(),
      (failure: string) => setError(failure),
    );
  };

  return (
    <Section
      id="shares"
      title="Shared links"
      note="Anyone with a link can watch that explanation in a browser, with the question you asked. Stop sharing and the link stops working at once."
    >
      {error && <RowError>{error}</RowError>}
      {links !== null && links.length === 0 && (
        <Row name="shares-empty" title="No shared links" detail="Share an answer from its card to get a link here." />
      )}
      {links?.map((link) => (
        <Row key={link.code} name={`share-${link.code}`} title={link.title || link.question || link.url} detail={shareDetail(link)}>
          <Button
            small
            onClick={() =>
              run('share_copy', { url: link.url }, () => {
                setCopied(link.code);
                window.setTimeout(() => setCopied((c) => (c === link.code ? null : c)), 1500);
              })
            }
          >
            {copied === link.code ? 'Copied' : 'Copy'}
          </Button>
          <Button small onClick={() => run('share_open', { url: link.url })}>
            Open
          </Button>
          <Button
            small
            kind="danger"
            onClick={() =>
              run('share_stop', { code: link.code }, () => setLinks((all) => all?.filter((l) => l.code !== link.code) ?? all))
            }
          >
            Stop sharing
          </Button>
        </Row>
      ))}
    </Section>
  );
}
