// The notices of one amplifier's block: at most one of each kind, each an element with its own words and buttons.
// Kinds in use: 'lastKnown' (the settings shown are kept from before the hub started, not read yet).
export const LAST_KNOWN_TEXT = 'last known, not read yet';

export class AmplifierNotices {
  constructor() {
    this.element = document.createElement('div');
    this.element.className = 'notices';
    this.shown = new Map();
  }

  // Shows the element as the notice of this kind, in place of any shown before.
  show(kind, element) {
    this.clear(kind);
    element.classList.add('notice');
    element.dataset.notice = kind;
    this.shown.set(kind, element);
    this.element.append(element);
  }

  clear(kind) {
    this.shown.get(kind)?.remove();
    this.shown.delete(kind);
  }

  has(kind) {
    return this.shown.has(kind);
  }

  // The settings of the block are the last known ones (true) or read from the amplifier (false).
  setLastKnown(lastKnown) {
    if (!lastKnown) return this.clear('lastKnown');
    if (this.has('lastKnown')) return;
    const line = document.createElement('p');
    line.setAttribute('role', 'status');
    line.textContent = LAST_KNOWN_TEXT;
    this.show('lastKnown', line);
  }
}
