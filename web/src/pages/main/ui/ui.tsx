// The shared look of the main page: buttons, keys, search, empty states and banners. Styles live
// in main.css under the same class names.
import { forwardRef, type ButtonHTMLAttributes, type ReactNode } from 'react';
import { Icon, type IconName } from './icons';

type ButtonKind = 'primary' | 'secondary' | 'quiet' | 'danger';

interface ButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  kind?: ButtonKind;
  icon?: IconName;
  small?: boolean;
}

export const Button = forwardRef<HTMLButtonElement, ButtonProps>(function Button(
  { kind = 'secondary', icon, small, className, children, type = 'button', ...rest },
  ref,
) {
  const classes = ['btn', `btn-${kind}`, small ? 'btn-small' : '', className ?? ''].filter(Boolean);
  return (
    <button ref={ref} type={type} className={classes.join(' ')} {...rest}>
      {icon && <Icon name={icon} size={small ? 14 : 16} />}
      {children}
    </button>
  );
});

// A key combination as keycaps: "Alt+Shift+E" → Alt, Shift, E.
export function Keys({ keys }: { keys: string }) {
  const parts = keys.split('+').filter(Boolean);
  return (
    <span className="keys">
      {parts.map((part, i) => (
        <kbd key={i}>{part}</kbd>
      ))}
    </span>
  );
}

interface SearchFieldProps {
  value: string;
  onChange(value: string): void;
  placeholder: string;
  clearTitle: string;
}

// Escape clears the text first; a second Escape leaves the field.
export const SearchField = forwardRef<HTMLInputElement, SearchFieldProps>(function SearchField(
  { value, onChange, placeholder, clearTitle },
  ref,
) {
  return (
    <div className="search">
      <Icon name="search" size={16} className="search-icon" />
      <input
        ref={ref}
        type="search"
        value={value}
        placeholder={placeholder}
        aria-label={placeholder}
        spellCheck={false}
        onChange={(e) => onChange(e.target.value)}
        onKeyDown={(e) => {
          if (e.key !== 'Escape') return;
          if (value) {
            e.preventDefault();
            e.stopPropagation();
            onChange('');
          } else {
            e.currentTarget.blur();
          }
        }}
      />
      {value && (
        <button type="button" className="search-clear" title={clearTitle} aria-label={clearTitle} onClick={() => onChange('')}>
          <Icon name="close" size={14} />
        </button>
      )}
    </div>
  );
});

export function EmptyState({ icon, children }: { icon?: IconName; children: ReactNode }) {
  return (
    <div className="empty">
      {icon && <Icon name={icon} size={28} className="empty-icon" />}
      <p>{children}</p>
    </div>
  );
}

export function Banner({ kind = 'error', children }: { kind?: 'error' | 'info'; children: ReactNode }) {
  return (
    <div className={`banner banner-${kind}`} role={kind === 'error' ? 'alert' : 'status'}>
      {children}
    </div>
  );
}

export function PageHeader({ title, line, children }: { title: string; line?: ReactNode; children?: ReactNode }) {
  return (
    <header className="page-header">
      <div>
        <h1>{title}</h1>
        {line && <p className="page-line">{line}</p>}
      </div>
      {children && <div className="page-header-side">{children}</div>}
    </header>
  );
}
