// The main window's line icons: the sidebar and Home set, the small set Snippets and
// Reminders share, and the one drawing (`LineIcon`) the Notes set uses too.
import type { ReactNode } from 'react';

const paths: Record<string, ReactNode> = {
  // The 3D models page's groups.
  body: <path d="M10 16.5S3.5 12.6 3.5 7.9A3.2 3.2 0 0 1 10 6.2a3.2 3.2 0 0 1 6.5 1.7c0 4.7-6.5 8.6-6.5 8.6Z" />,
  life: (
    <>
      <path d="M4 16c0-6.5 4.5-11 12-12-0.5 7.5-5 12-12 12Z" />
      <path d="M4 16 11 9" />
    </>
  ),
  space: (
    <>
      <circle cx="10" cy="10" r="4" />
      <path d="M3.2 13.2c-1.3 1.6 2.2 1.3 6.4-.9s7.3-5 6.2-6.4c-.4-.5-1.4-.5-2.6-.1" />
    </>
  ),
  science: (
    <>
      <circle cx="10" cy="10" r="1.2" />
      <ellipse cx="10" cy="10" rx="7" ry="2.8" />
      <ellipse cx="10" cy="10" rx="7" ry="2.8" transform="rotate(60 10 10)" />
      <ellipse cx="10" cy="10" rx="7" ry="2.8" transform="rotate(120 10 10)" />
    </>
  ),
  machines: (
    <>
      <circle cx="10" cy="10" r="2.5" />
      <path d="M10 3v2.2M10 14.8V17M3 10h2.2M14.8 10H17M5 5l1.6 1.6M13.4 13.4 15 15M5 15l1.6-1.6M13.4 6.6 15 5" />
    </>
  ),
  vehicles: (
    <>
      <path d="M3 13.5V11l1.8-4h10.4l1.8 4v2.5Z" />
      <circle cx="6.5" cy="14" r="1.5" />
      <circle cx="13.5" cy="14" r="1.5" />
    </>
  ),
  tech: (
    <>
      <rect x="5.5" y="5.5" width="9" height="9" rx="1" />
      <path d="M8 3v2.5M12 3v2.5M8 14.5V17M12 14.5V17M3 8h2.5M3 12h2.5M14.5 8H17M14.5 12H17" />
    </>
  ),
  places: <path d="M3 16.5h14M4.5 16.5V9M15.5 16.5V9M10 3.5c-3 1.5-4 3.4-4 5.5h8c0-2.1-1-4-4-5.5ZM8 16.5v-4h4v4" />,
  parts: (
    <>
      <path d="m10 3 6 3.5v7L10 17l-6-3.5v-7Z" />
      <circle cx="10" cy="10" r="2.5" />
    </>
  ),
  home: <path d="M3.5 9.2 10 4l6.5 5.2V16a1 1 0 0 1-1 1H12v-4.5H8V17H4.5a1 1 0 0 1-1-1Z" />,
  history: (
    <>
      <circle cx="10" cy="10" r="6.5" />
      <path d="M10 6.5V10l2.5 1.8" />
    </>
  ),
  models: (
    <>
      <path d="m10 3 6 3.4v7.2L10 17l-6-3.4V6.4Z" />
      <path d="m4 6.4 6 3.4 6-3.4M10 9.8V17" />
    </>
  ),
  invite: (
    <>
      <rect x="3.5" y="7.5" width="13" height="9" rx="1" />
      <path d="M3.5 10.5h13M10 7.5v9M10 7.5C8.5 4 5.5 5 6.5 6.6c.6.9 3.5.9 3.5.9s2.9 0 3.5-.9C14.5 5 11.5 4 10 7.5" />
    </>
  ),
  diagrams: (
    <>
      <circle cx="6" cy="6.5" r="2.5" />
      <rect x="11" y="4" width="5" height="5" rx="1" />
      <path d="m6 11.5 3 5H3Z" />
      <path d="M11.5 13.5h4M13.5 11.5v4" />
    </>
  ),
  notes: (
    <>
      <path d="M5 3.5h7l3 3V16a.5.5 0 0 1-.5.5h-9A.5.5 0 0 1 5 16Z" />
      <path d="M7.5 9h5M7.5 12h5" />
    </>
  ),
  snippets: <path d="m7.5 6-4 4 4 4M12.5 6l4 4-4 4" />,
  reminders: (
    <>
      <path d="M6 13.5V9a4 4 0 0 1 8 0v4.5l1.3 1.5H4.7Z" />
      <path d="M8.5 17h3" />
    </>
  ),
  settings: (
    <>
      <circle cx="10" cy="10" r="2.3" />
      <path d="M10 3v2M10 15v2M3 10h2M15 10h2M5 5l1.4 1.4M13.6 13.6 15 15M5 15l1.4-1.4M13.6 6.4 15 5" />
    </>
  ),
  fold: (
    <>
      <rect x="3" y="4" width="14" height="12" rx="2" />
      <path d="M8 4v12" />
    </>
  ),
  search: (
    <>
      <circle cx="8.8" cy="8.8" r="4.8" />
      <path d="m12.4 12.4 3.8 3.8" />
    </>
  ),
  close: <path d="m5.5 5.5 9 9M14.5 5.5l-9 9" />,
  trash: (
    <>
      <path d="M4 6h12M8 6V4.5h4V6M5.5 6l.8 10h7.4l.8-10" />
    </>
  ),
  arrow: <path d="m8 5 5 5-5 5" />,
  spark: (
    <>
      <path d="M10 3.5c.5 3.4 3 6 6.5 6.5-3.5.5-6 3.1-6.5 6.5-.5-3.4-3-6-6.5-6.5 3.5-.5 6-3.1 6.5-6.5Z" />
    </>
  ),
  cube: (
    <>
      <path d="m10 3 6 3.4v7.2L10 17l-6-3.4V6.4Z" />
      <path d="m4 6.4 6 3.4 6-3.4M10 9.8V17" />
    </>
  ),
  mark: (
    <>
      <path d="M5 12.5c-1.6-3.5 1.3-7.6 5.6-7.6 3.7 0 5.8 2.6 5 5.4-.9 3-4.6 4.6-8 4.1" />
      <path d="M6.3 16.5 8 14.4 6 12.9" />
    </>
  ),
  play: <path d="M7 5.2v9.6l7.5-4.8Z" />,
  shield: <path d="M10 3.5 15.5 5.5V10c0 3.3-2.3 5.6-5.5 6.5C6.8 15.6 4.5 13.3 4.5 10V5.5Z" />,
  mail: (
    <>
      <rect x="3" y="5" width="14" height="10" rx="1.5" />
      <path d="m3.5 6 6.5 5 6.5-5" />
    </>
  ),
  copy: (
    <>
      <rect x="7" y="7" width="9" height="9" rx="1.5" />
      <path d="M13 4.5H5.5A1.5 1.5 0 0 0 4 6v7" />
    </>
  ),
};

export type IconName = keyof typeof paths;

// Every line icon of the main window: strokes in the current text colour on a square grid.
// Pages differ only in grid, stroke width and class, so one drawing serves them all.
export function LineIcon({
  children,
  size,
  grid = 20,
  stroke = 1.5,
  className,
}: {
  children: ReactNode;
  size: number;
  grid?: number;
  stroke?: number;
  className?: string;
}) {
  return (
    <svg
      className={className}
      width={size}
      height={size}
      viewBox={`0 0 ${grid} ${grid}`}
      fill="none"
      stroke="currentColor"
      strokeWidth={stroke}
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
      focusable="false"
    >
      {children}
    </svg>
  );
}

export function Icon({ name, size = 18, className }: { name: IconName; size?: number; className?: string }) {
  return (
    <LineIcon size={size} className={className ? `icon ${className}` : 'icon'}>
      {paths[name]}
    </LineIcon>
  );
}

// The Google "G" in its own colours, for the sign-in button.
export function GoogleMark({ size = 16 }: { size?: number }) {
  return (
    <svg width={size} height={size} viewBox="0 0 18 18" aria-hidden="true" focusable="false">
      <path fill="#4285F4" d="M17.64 9.2c0-.64-.06-1.25-.16-1.84H9v3.48h4.84a4.14 4.14 0 0 1-1.8 2.72v2.26h2.92c1.7-1.57 2.68-3.88 2.68-6.62Z" />
      <path fill="#34A853" d="M9 18c2.43 0 4.47-.8 5.96-2.18l-2.92-2.26c-.8.54-1.84.86-3.04.86-2.34 0-4.32-1.58-5.03-3.7H.96v2.33A9 9 0 0 0 9 18Z" />
      <path fill="#FBBC05" d="M3.97 10.72A5.4 5.4 0 0 1 3.68 9c0-.6.1-1.18.29-1.72V4.95H.96A9 9 0 0 0 0 9c0 1.45.35 2.83.96 4.05l3.01-2.33Z" />
      <path fill="#EA4335" d="M9 3.58c1.32 0 2.5.45 3.44 1.35l2.58-2.58A9 9 0 0 0 .96 4.95l3.01 2.33C4.68 5.16 6.66 3.58 9 3.58Z" />
    </svg>
  );
}

// The small set of the Snippets and Reminders pages: a 24-unit grid with a heavier stroke.
function SmallIcon({ children, size = 16 }: { children: ReactNode; size?: number }) {
  return (
    <LineIcon size={size} grid={24} stroke={1.8}>
      {children}
    </LineIcon>
  );
}

export const PlusIcon = () => (
  <SmallIcon>
    <path d="M12 5v14M5 12h14" />
  </SmallIcon>
);
export const CopyIcon = () => (
  <SmallIcon>
    <rect x="9" y="9" width="11" height="11" rx="2" />
    <path d="M5 15V6a2 2 0 0 1 2-2h9" />
  </SmallIcon>
);
export const DuplicateIcon = () => (
  <SmallIcon>
    <rect x="8" y="8" width="12" height="12" rx="2" />
    <path d="M4 16V6a2 2 0 0 1 2-2h10M14 11v6M11 14h6" />
  </SmallIcon>
);
export const SaveIcon = () => (
  <SmallIcon>
    <path d="M12 4v11M7 10l5 5 5-5M5 20h14" />
  </SmallIcon>
);
export const TrashIcon = () => (
  <SmallIcon>
    <path d="M4 7h16M10 11v6M14 11v6M6 7l1 12a2 2 0 0 0 2 2h6a2 2 0 0 0 2-2l1-12M9 7V4h6v3" />
  </SmallIcon>
);
export const PinIcon = ({ filled = false }: { filled?: boolean }) => (
  <SmallIcon>
    <path d="M9 4h6l-1 6 4 4H6l4-4-1-6zM12 14v6" fill={filled ? 'currentColor' : 'none'} />
  </SmallIcon>
);
export const SearchIcon = () => (
  <SmallIcon size={15}>
    <circle cx="11" cy="11" r="6" />
    <path d="M20 20l-4.5-4.5" />
  </SmallIcon>
);
export const CheckIcon = () => (
  <SmallIcon size={14}>
    <path d="M5 12.5l4.5 4.5L19 7.5" />
  </SmallIcon>
);
export const ClockIcon = () => (
  <SmallIcon size={15}>
    <circle cx="12" cy="12" r="8" />
    <path d="M12 8v4l3 2" />
  </SmallIcon>
);
export const RepeatIcon = () => (
  <SmallIcon size={13}>
    <path d="M17 3l3 3-3 3M4 11V9a3 3 0 0 1 3-3h13M7 21l-3-3 3-3M20 13v2a3 3 0 0 1-3 3H4" />
  </SmallIcon>
);
export const GearIcon = () => (
  <SmallIcon>
    <circle cx="12" cy="12" r="3" />
    <path d="M19 12a7 7 0 0 0-.1-1.2l2-1.6-2-3.4-2.4 1a7 7 0 0 0-2-1.2L14 3h-4l-.5 2.6a7 7 0 0 0-2 1.2l-2.4-1-2 3.4 2 1.6A7 7 0 0 0 5 12c0 .4 0 .8.1 1.2l-2 1.6 2 3.4 2.4-1a7 7 0 0 0 2 1.2L10 21h4l.5-2.6a7 7 0 0 0 2-1.2l2.4 1 2-3.4-2-1.6c.1-.4.1-.8.1-1.2z" />
  </SmallIcon>
);
export const CloseIcon = () => (
  <SmallIcon size={14}>
    <path d="M6 6l12 12M18 6L6 18" />
  </SmallIcon>
);
