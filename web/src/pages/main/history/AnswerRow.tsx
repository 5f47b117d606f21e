import { memo } from 'react';
import type { HistoryItem } from '../shell/records';
import { Icon } from '../ui/icons';
import { answerTitle, lastShownLabel } from './history';
import { useThumbnail } from './thumbnail';

interface AnswerRowProps {
  item: HistoryItem;
  now: number;
  onOpen(id: string): void;
  onDelete?(id: string): void;
}

// One saved answer: opens on click or Enter; on History also a delete button.
export const AnswerRow = memo(function AnswerRow({ item, now, onOpen, onDelete }: AnswerRowProps) {
  const thumbnail = useThumbnail(item.id, item.hasPicture);
  const { title, subtitle } = answerTitle(item);
  return (
    <li className="answer-row" data-id={item.id}>
      <button type="button" className="answer-open" onClick={() => onOpen(item.id)}>
        <span className="answer-tile">
          {thumbnail ? (
            <img src={thumbnail} alt="" draggable={false} />
          ) : (
            <Icon name={item.highQuality ? 'cube' : 'spark'} size={20} />
          )}
        </span>
        <span className="answer-text">
          <span className="answer-title">{title}</span>
          {subtitle && <span className="answer-subtitle">{subtitle}</span>}
        </span>
        <span className="answer-when">{lastShownLabel(item.lastShown, now)}</span>
        <Icon name="arrow" size={16} className="answer-arrow" />
      </button>
      {onDelete && (
        <button
          type="button"
          className="answer-delete"
          title="Delete from History"
          aria-label="Delete from History"
          onClick={() => onDelete(item.id)}
        >
          <Icon name="trash" size={16} />
        </button>
      )}
    </li>
  );
});
