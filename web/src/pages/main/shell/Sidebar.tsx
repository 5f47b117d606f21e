import type { PageName } from '../context';
import { Icon, type IconName } from '../ui/icons';
import type { AccountState, PlanView } from './records';
import { countLabel, displayName, foldTitle, initials } from './sidebar';

export interface SidebarCounts {
  history: number;
  diagrams: number;
  notes: number;
  snippets: number;
  reminders: { count: number; late: boolean };
}

interface SidebarProps {
  folded: boolean;
  onFold(): void;
  page: PageName;
  navigate(page: PageName): void;
  counts: SidebarCounts;
  showInvite: boolean;
  moneyToClaim: boolean;
  account: AccountState;
  photo: string | null;
  plan: PlanView | null;
  version: string | null;
  onAccount(): void;
}

interface RowProps {
  page: PageName;
  label: string;
  icon: IconName;
  current: PageName;
  folded: boolean;
  navigate(page: PageName): void;
  count?: number;
  late?: boolean;
  dot?: string;
}

function Row({ page, label, icon, current, folded, navigate, count = 0, late, dot }: RowProps) {
  const shown = countLabel(count);
  const active = page === current;
  return (
    <li>
      <button
        type="button"
        className={`nav-row${active ? ' is-active' : ''}`}
        aria-current={active ? 'page' : undefined}
        data-page={page}
        title={folded ? label : undefined}
        onClick={() => navigate(page)}
      >
        <Icon name={icon} />
        <span className="nav-label">{label}</span>
        {shown && (
          <span className={`nav-count${late ? ' is-late' : ''}`} title={late ? 'Overdue' : undefined}>
            {shown}
          </span>
        )}
        {dot && <span className="nav-dot" title={dot} aria-label={dot} />}
      </button>
    </li>
  );
}

function PlanCard({ plan }: { plan: PlanView }) {
  const { limit, left } = plan.threeD;
  return (
    <div className="plan-card">
      <div className="plan-name">
        {plan.name || 'Your plan'}
        {plan.admin && <span className="plan-tag">Admin</span>}
      </div>
      <div className="plan-line">
        {limit === null ? '3D answers without a daily limit' : `${left ?? 0} of ${limit} 3D answers left today`}
      </div>
    </div>
  );
}

export function Sidebar(props: SidebarProps) {
  const { folded, page, navigate, counts, account } = props;
  const rowProps = { current: page, folded, navigate };
  const person = account.signedIn ? account.person : null;
  return (
    <nav className={`sidebar${folded ? ' is-folded' : ''}`} aria-label="Pages">
      <div className="sidebar-top">
        {!folded && <img className="wordmark" src="/brand/wordmark.svg" alt="tidewick" draggable={false} />}
        <button
          type="button"
          className="fold-button"
          title={foldTitle(folded)}
          aria-label={foldTitle(folded)}
          aria-expanded={!folded}
          onClick={props.onFold}
        >
          <Icon name="fold" />
        </button>
      </div>

      <ul className="nav-list">
        <Row page="home" label="Home" icon="home" {...rowProps} />
        <Row page="history" label="History" icon="history" count={counts.history} {...rowProps} />
        <Row page="models" label="3D models" icon="models" {...rowProps} />
        {props.showInvite && (
          <Row
            page="invite"
            label="Invite friends"
            icon="invite"
            dot={props.moneyToClaim ? 'Money to claim' : undefined}
            {...rowProps}
          />
        )}
      </ul>
      <div className="nav-section" aria-hidden={folded}>
        {folded ? '' : 'Your space'}
      </div>
      <ul className="nav-list">
        <Row page="diagrams" label="3D diagrams" icon="diagrams" count={counts.diagrams} {...rowProps} />
        <Row page="notes" label="Notes" icon="notes" count={counts.notes} {...rowProps} />
        <Row page="snippets" label="Snippets" icon="snippets" count={counts.snippets} {...rowProps} />
        <Row
          page="reminders"
          label="Reminders"
          icon="reminders"
          count={counts.reminders.count}
          late={counts.reminders.late}
          {...rowProps}
        />
      </ul>

      <div className="sidebar-bottom">
        <ul className="nav-list">
          <Row page="settings" label="Settings" icon="settings" {...rowProps} />
        </ul>
        <button
          type="button"
          className="account-row"
          title={folded ? (person ? displayName(person) : 'Sign in') : undefined}
          onClick={props.onAccount}
        >
          {person ? (
            props.photo ? (
              <img className="avatar" src={props.photo} alt="" />
            ) : (
              <span className="avatar">{initials(person)}</span>
            )
          ) : (
            <span className="avatar avatar-empty">
              <Icon name="shield" size={16} />
            </span>
          )}
          <span className="account-text">
            <span className="account-name">{person ? displayName(person) : 'Sign in'}</span>
            <span className="account-sub">{person ? person.email : 'to ask about your screen'}</span>
          </span>
        </button>
        {!folded && person && props.plan && <PlanCard plan={props.plan} />}
        {!folded && props.version && <div className="version">tidewick {props.version}</div>}
      </div>
    </nav>
  );
}
