// The pieces every Settings section is made of: a section with its card and note, a setting row,
// a switch row whose whole row toggles, and a choice.
import type { ReactNode } from 'react';

export function Section({ id, title, note, children }: { id: string; title: string; note?: ReactNode; children: ReactNode }) {
  return (
    <section className="settings-section" data-section={id} aria-label={title}>
      <h2 className="section-title">{title}</h2>
      <div className="settings-card">{children}</div>
      {note && <p className="settings-note">{note}</p>}
    </section>
  );
}

interface RowProps {
  name: string;
  title: ReactNode;
  detail?: ReactNode;
  children?: ReactNode;
  below?: ReactNode;
}

export function Row({ name, title, detail, children, below }: RowProps) {
  return (
    <div className="settings-row-wrap" data-row={name}>
      <div className="settings-row">
        <div className="settings-row-text">
          <div className="settings-row-title">{title}</div>
          {detail && <div className="settings-row-detail">{detail}</div>}
        </div>
        {children && <div className="settings-row-control">{children}</div>}
      </div>
      {below}
    </div>
  );
}

interface SwitchRowProps {
  name: string;
  title: ReactNode;
  detail?: ReactNode;
  on: boolean;
  disabled?: boolean;
  onChange(on: boolean): void;
  below?: ReactNode;
}

export function SwitchRow({ name, title, detail, on, disabled, onChange, below }: SwitchRowProps) {
  return (
    <div className="settings-row-wrap" data-row={name}>
      <button
        type="button"
        role="switch"
        aria-checked={on}
        disabled={disabled}
        className={`settings-row settings-switch-row${disabled ? ' is-disabled' : ''}`}
        onClick={() => onChange(!on)}
      >
        <span className="settings-row-text">
          <span className="settings-row-title">{title}</span>
          {detail && <span className="settings-row-detail">{detail}</span>}
        </span>
        <span className={`switch${on ? ' is-on' : ''}`} aria-hidden="true">
          <span className="switch-knob" />
        </span>
      </button>
      {below}
    </div>
  );
}

interface ChoiceProps<T extends string | number> {
  label: string;
  value: T;
  choices: { value: T; label: string }[];
  disabled?: boolean;
  onChange(value: T): void;
}

export function Choice<T extends string | number>({ label, value, choices, disabled, onChange }: ChoiceProps<T>) {
  return (
    <select
      className="settings-select"
      aria-label={label}
      value={String(value)}
      disabled={disabled}
      onChange={(e) => {
        const picked = choices.find((c) => String(c.value) === e.target.value);
        if (picked) onChange(picked.value);
      }}
    >
      {choices.map((c) => (
        <option key={String(c.value)} value={String(c.value)}>
          {c.label}
        </option>
      ))}
    </select>
  );
}

export function RowError({ children }: { children: ReactNode }) {
  return (
    <p className="settings-row-error" role="alert">
      {children}
    </p>
  );
}
