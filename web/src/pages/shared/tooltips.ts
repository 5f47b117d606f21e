// The pages' own tooltips in place of the web view's (which the shell keeps from showing), as
// those stay up after a click, over a menu just opened, after their control is gone and over the
// field the focus moved to. A tip goes as soon as its control is used or the focus moves, and
// comes back only once the pointer left. The controls keep their `title`: it is also their
// accessible name.

/** Which tip is due or shown; knows nothing of the page, so each road can be tried alone. */
export class TipControl<T> {
  private target: T | null = null;
  private text = '';
  private spent = false;
  private up = false;

  /** The pointer came over `target`; true when a tip for it is now waiting to be shown. */
  enter(target: T, text: string): boolean {
    if (target === this.target) {
      this.text = text;
      return false;
    }
    this.target = target;
    this.text = text;
    this.spent = false;
    this.up = false;
    return text.trim() !== '';
  }

  /** The control's own text changed while the pointer is over it. */
  retitle(target: T, text: string): void {
    if (target === this.target) this.text = text;
  }

  leave(target: T): void {
    if (target !== this.target) return;
    this.target = null;
    this.up = false;
    this.spent = false;
  }

  /** A press, a key, a focus change, a scroll or the control leaving the page. */
  used(): void {
    this.up = false;
    if (this.target !== null) this.spent = true;
  }

  /** The hover delay ran out: the tip to show, if any. */
  due(target: T): string | null {
    if (target !== this.target || this.spent || this.text.trim() === '') return null;
    this.up = true;
    return this.text;
  }

  shown(): string | null {
    return this.up ? this.text : null;
  }
}

const TIP_STYLE: Partial<CSSStyleDeclaration> = {
  position: 'fixed',
  zIndex: '2147483647',
  pointerEvents: 'none',
  maxWidth: '320px',
  padding: '4px 8px',
  borderRadius: '6px',
  background: '#2E2C28',
  color: '#F8F5EC',
  font: '500 12.5px/1.35 -apple-system,BlinkMacSystemFont,Segoe UI,system-ui,sans-serif',
  boxShadow: '0 3px 10px rgba(0,0,0,.22)',
  whiteSpace: 'pre-line',
  display: 'none',
};

/** Shows the tip of the `title` the pointer rests on and takes it away as soon as it is used. */
export function installTooltips(doc: Document = document, delayMs = 600): void {
  const control = new TipControl<Element>();
  const tip = doc.createElement('div');
  tip.className = 'tw-tip';
  tip.setAttribute('role', 'tooltip');
  Object.assign(tip.style, TIP_STYLE);
  let hovered: Element | null = null;
  let timer: ReturnType<typeof setTimeout> | undefined;

  const hide = () => {
    clearTimeout(timer);
    tip.style.display = 'none';
    gone.disconnect();
  };
  // The control left the page (a form that closed): its tip goes with it.
  const gone = new MutationObserver(() => {
    if (hovered && !hovered.isConnected) {
      control.used();
      hide();
    }
  });
  // The page may change the title while the pointer rests on it (a "Saved" after a save).
  const retitled = new MutationObserver(() => {
    if (!hovered) return;
    const text = hovered.getAttribute('title') ?? '';
    control.retitle(hovered, text);
    if (control.shown() !== null) tip.textContent = text;
  });
  const release = () => {
    if (!hovered) return;
    retitled.disconnect();
    control.leave(hovered);
    hovered = null;
    hide();
  };
  const place = (target: Element) => {
    const box = target.getBoundingClientRect();
    const width = tip.offsetWidth;
    const height = tip.offsetHeight;
    const view = doc.documentElement;
    const left = Math.max(4, Math.min(box.left + box.width / 2 - width / 2, view.clientWidth - width - 4));
    const below = box.bottom + 6;
    const top = below + height <= view.clientHeight - 4 ? below : Math.max(4, box.top - 6 - height);
    tip.style.left = `${left}px`;
    tip.style.top = `${top}px`;
  };

  doc.addEventListener(
    'pointerover',
    (event) => {
      const target = event.target instanceof Element ? event.target.closest('[title]') : null;
      if (target === hovered) return;
      release();
      if (!target) return;
      hovered = target;
      retitled.observe(target, { attributes: true, attributeFilter: ['title'] });
      if (!control.enter(target, target.getAttribute('title') ?? '')) return;
      timer = setTimeout(() => {
        if (!hovered || !hovered.isConnected) return;
        const shown = control.due(hovered);
        if (shown === null) return;
        if (!tip.isConnected) doc.body.append(tip);
        tip.textContent = shown;
        tip.style.display = 'block';
        place(hovered);
        gone.observe(doc.body, { childList: true, subtree: true });
      }, delayMs);
    },
    true,
  );
  doc.addEventListener(
    'pointerout',
    (event) => {
      if (!hovered) return;
      const next = event.relatedTarget;
      if (next instanceof Node && hovered.contains(next)) return;
      release();
    },
    true,
  );
  const used = () => {
    control.used();
    hide();
  };
  for (const name of ['pointerdown', 'keydown', 'focusin', 'wheel', 'scroll', 'contextmenu'])
    doc.addEventListener(name, used, true);
  doc.defaultView?.addEventListener('blur', used);
}
