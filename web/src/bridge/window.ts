import { bridgeGlobal, invoke } from './core';

export interface CurrentWindow {
  readonly label: string;
  startDragging(): Promise<void>;
  close(): Promise<void>;
  hide(): Promise<void>;
  show(): Promise<void>;
  setFocus(): Promise<void>;
}

// The shell knows the window from the web view a call arrives on, so no call names it.
const call = (cmd: string) => (): Promise<void> => invoke<void>(`plugin:window|${cmd}`, {});

export function getCurrentWindow(): CurrentWindow {
  return {
    label: bridgeGlobal().__TIDEWICK__?.label ?? '',
    startDragging: call('start_dragging'),
    close: call('close'),
    hide: call('hide'),
    show: call('show'),
    setFocus: call('set_focus'),
  };
}
