import { useEffect, useMemo, useRef, useState } from 'react';
import type { PageProps } from '../context';
import type { HistoryItem } from '../shell/records';
import { Banner, Button, EmptyState, PageHeader, SearchField } from '../ui/ui';
import { AnswerRow } from './AnswerRow';
import { groupByDay, searchAnswers } from './history';
import { useOpenAnswer } from './open';

export interface HistoryPageProps extends PageProps {
  answers: HistoryItem[] | null;
  shortcut: string;
  onDelete(id: string): void;
  onClear(): Promise<void>;
}

export function HistoryPage({ answers, shortcut, now, onDelete, onClear }: HistoryPageProps) {
  const [search, setSearch] = useState('');
  const [confirming, setConfirming] = useState(false);
  const [clearError, setClearError] = useState<string | null>(null);
  const { open, error } = useOpenAnswer();
  const searchField = useRef<HTMLInputElement>(null);
  const cancelButton = useRef<HTMLButtonElement>(null);

  const all = useMemo(() => answers ?? [], [answers]);
  const shown = useMemo(() => searchAnswers(all, search), [all, search]);
  const sections = useMemo(() => groupByDay(shown, now), [shown, now]);

  useEffect(() => {
    if (confirming) cancelButton.current?.focus();
  }, [confirming]);
  useEffect(() => {
    if (all.length === 0) setConfirming(false);
  }, [all.length]);

  // Ctrl+F finds, as in every list a person searches.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.ctrlKey && !e.altKey && !e.shiftKey && e.key.toLowerCase() === 'f') {
        e.preventDefault();
        searchField.current?.focus();
        searchField.current?.select();
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  const clear = () => {
    setConfirming(false);
    setClearError(null);
    onClear().catch((failure: string) => setClearError(failure));
  };

  return (
    <div className="page history-page">
      <PageHeader
        title="History"
        line="Everything tidewick has explained, kept on this computer. Opening one again is instant and free."
      />
      <div className="history-tools">
        <SearchField
          ref={searchField}
          value={search}
          onChange={setSearch}
          placeholder="Search history"
          clearTitle="Clear the search"
        />
        {all.length > 0 &&
          (confirming ? (
            <div
              className="confirm"
              role="group"
              aria-label="Clear all"
              onKeyDown={(e) => {
                if (e.key === 'Escape') setConfirming(false);
              }}
            >
              <span className="confirm-text">Forget all {all.length}?</span>
              <Button kind="danger" small onClick={clear}>
                Clear
              </Button>
              <Button ref={cancelButton} kind="quiet" small onClick={() => setConfirming(false)}>
                Cancel
              </Button>
            </div>
          ) : (
            <Button kind="quiet" small icon="trash" onClick={() => setConfirming(true)}>
              Clear all
            </Button>
          ))}
      </div>

      {error && <Banner>{error}</Banner>}
      {clearError && <Banner>{clearError}</Banner>}

      {answers !== null && sections.length === 0 && (
        <EmptyState icon={search.trim() ? 'search' : 'history'}>
          {search.trim() ? (
            'No matches.'
          ) : (
            <>
              Nothing yet. Press <kbd>{shortcut}</kbd> and ask about anything on your screen.
            </>
          )}
        </EmptyState>
      )}

      {sections.map((section, i) => (
        <section className="day-group" key={`${section.heading}-${i}`}>
          <h2 className="group-heading">{section.heading}</h2>
          <ul className="answer-list">
            {section.items.map((item) => (
              <AnswerRow key={item.id} item={item} now={now} onOpen={open} onDelete={onDelete} />
            ))}
          </ul>
        </section>
      ))}
    </div>
  );
}
