// Line icons of the notes page, drawn on a 20-unit grid in the current text colour.
import type { ButtonHTMLAttributes, ReactElement, ReactNode } from 'react';
import { LineIcon } from '../ui/icons';

function Icon({ children, size = 16 }: { children: ReactNode; size?: number }) {
  return (
    <LineIcon size={size} stroke={1.6} className="notes-icon">
      {children}
    </LineIcon>
  );
}

// Each drawing on the 20-unit grid; `sizes` holds the few drawn smaller than 16.
const drawings = {
  notes: (
    <>
      <path d="M5 3h7l3 3v11H5z" />
      <path d="M8 9h5M8 12h5" />
    </>
  ),
  pin: (
    <>
      <path d="M8 3h4l-.5 5 3 3H5.5l3-3z" />
      <path d="M10 11v6" />
    </>
  ),
  archive: (
    <>
      <rect x="3" y="4" width="14" height="4" rx="1" />
      <path d="M4.5 8v8h11V8M8.5 11h3" />
    </>
  ),
  trash: <path d="M4 6h12M8 6V4h4v2M5.5 6l.8 11h7.4l.8-11" />,
  folder: <path d="M3 6a1 1 0 0 1 1-1h4l2 2h6a1 1 0 0 1 1 1v7a1 1 0 0 1-1 1H4a1 1 0 0 1-1-1z" />,
  plus: <path d="M10 4v12M4 10h12" />,
  search: (
    <>
      <circle cx="9" cy="9" r="5" />
      <path d="m13 13 4 4" />
    </>
  ),
  copy: (
    <>
      <rect x="7" y="7" width="10" height="10" rx="1.5" />
      <path d="M13 4H4.5A1.5 1.5 0 0 0 3 5.5V13" />
    </>
  ),
  duplicate: (
    <>
      <rect x="3" y="3" width="10" height="10" rx="1.5" />
      <path d="M7 17h8.5a1.5 1.5 0 0 0 1.5-1.5V7M8 8h0" />
    </>
  ),
  restore: (
    <>
      <path d="M4 10a6 6 0 1 0 2-4.5" />
      <path d="M4 3v3.5h3.5" />
    </>
  ),
  more: (
    <>
      <circle cx="5" cy="10" r=".8" fill="currentColor" />
      <circle cx="10" cy="10" r=".8" fill="currentColor" />
      <circle cx="15" cy="10" r=".8" fill="currentColor" />
    </>
  ),
  pencil: <path d="m4 16 1-4 8-8 3 3-8 8z" />,
  back: <path d="m12 4-6 6 6 6" />,
  chevron: <path d="m6 8 4 4 4-4" />,
  check: <path d="m5 10.5 3.2 3L15 6.5" />,
  close: <path d="m5 5 10 10M15 5 5 15" />,
  bold: <path d="M6 4h5a3 3 0 0 1 0 6H6zM6 10h6a3 3 0 0 1 0 6H6z" />,
  italic: <path d="M9 4h6M5 16h6M12 4 8 16" />,
  strike: (
    <path d="M4 10h12M13.5 6.5C13 5 11.7 4 10 4 8 4 6.5 5 6.5 6.8M6.5 13.5C7 15 8.3 16 10 16c2 0 3.5-1 3.5-2.8" />
  ),
  code: <path d="m7 6-4 4 4 4M13 6l4 4-4 4" />,
  codeBlock: (
    <>
      <rect x="3" y="3.5" width="14" height="13" rx="2" />
      <path d="m8 8-2 2 2 2M12 8l2 2-2 2" />
    </>
  ),
  bullets: (
    <>
      <circle cx="4.5" cy="6" r=".9" fill="currentColor" />
      <circle cx="4.5" cy="10" r=".9" fill="currentColor" />
      <circle cx="4.5" cy="14" r=".9" fill="currentColor" />
      <path d="M8 6h9M8 10h9M8 14h9" />
    </>
  ),
  numbers: (
    <path d="M3.5 4.5h1.2v3.5M3.3 8h2.6M8.5 6h8.5M8.5 10.5h8.5M8.5 15h8.5M3.4 12.4c.3-.6 2.3-.8 2.2.5-.1.8-2.3 1.8-2.3 2.6h2.5" />
  ),
  tasks: (
    <>
      <rect x="3" y="4" width="5" height="5" rx="1" />
      <path d="m3.8 14 1.4 1.4L8 12.5M11 6.5h6M11 14h6" />
    </>
  ),
  quote: <path d="M4 5v10M8 7h9M8 11h9M8 15h6" />,
  link: (
    <>
      <path d="M8.5 11.5a3 3 0 0 0 4.2 0l2.6-2.6a3 3 0 0 0-4.2-4.2l-.9.9" />
      <path d="M11.5 8.5a3 3 0 0 0-4.2 0l-2.6 2.6a3 3 0 0 0 4.2 4.2l.9-.9" />
    </>
  ),
  picture: (
    <>
      <rect x="3" y="4" width="14" height="12" rx="2" />
      <circle cx="7.5" cy="8.5" r="1.3" />
      <path d="m3.5 14.5 4-4 3 3 2-2 4 4" />
    </>
  ),
};

const sizes: Partial<Record<keyof typeof drawings, number>> = { pencil: 14, chevron: 12, close: 14, check: 14 };

export const icons = Object.fromEntries(
  Object.entries(drawings).map(([name, drawing]) => [
    name,
    <Icon size={sizes[name as keyof typeof drawings]}>{drawing}</Icon>,
  ]),
) as Record<keyof typeof drawings, ReactElement>;

export function HeadingIcon({ level }: { level: 1 | 2 }) {
  return (
    <span className="notes-heading-icon" aria-hidden="true">
      H<sub>{level}</sub>
    </span>
  );
}

// The page's square icon button; a `className` adds to its own.
export function IconButton({ className, ...rest }: ButtonHTMLAttributes<HTMLButtonElement>) {
  return (
    <button
      type="button"
      className={className ? `notes-icon-button ${className}` : 'notes-icon-button'}
      {...rest}
    />
  );
}
