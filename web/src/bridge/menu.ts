import { invoke } from './core';

export interface MenuItem {
  id: string;
  text: string;
  enabled?: boolean;
  checked?: boolean;
}

/** Pops up a native menu at a page point; resolves with the chosen item's id, or null when dismissed. */
export async function popupMenu(items: MenuItem[], x: number, y: number): Promise<string | null> {
  const chosen = await invoke<unknown>('plugin:menu|popup', { items, x, y });
  return typeof chosen === 'string' ? chosen : null;
}
