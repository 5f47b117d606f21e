export { BRIDGE_UNAVAILABLE, invoke, type InvokeArgs } from './core';
export { emit, emitTo, listen, once, type EventHandler, type EventMessage, type UnlistenFn } from './event';
export { getCurrentWindow, type CurrentWindow } from './window';
export { popupMenu, type MenuItem } from './menu';
export { onAppQuit, flushPending } from './quit';
