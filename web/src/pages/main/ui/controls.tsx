// The button Snippets and Reminders share. It carries the shared look (page-button /
// page-icon-button in controls.css) and the page's own classes, which the page's sheet styles
// further and its tests find the button by.
import type { ButtonHTMLAttributes } from 'react';
import './controls.css';

interface PageButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  page: 'snip' | 'rem';
  shape?: 'text' | 'icon';
  variant?: 'primary' | 'danger' | 'quiet' | 'on';
}

export function PageButton({ page, shape = 'text', variant, type = 'button', ...rest }: PageButtonProps) {
  const base = shape === 'icon' ? 'icon-button' : 'button';
  const classes = [`page-${base}`];
  if (variant === 'primary') classes.push('page-button--primary');
  classes.push(`${page}-${base}`);
  if (variant) classes.push(`${page}-${base}--${variant}`);
  return <button type={type} className={classes.join(' ')} {...rest} />;
}
