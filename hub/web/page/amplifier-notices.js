import { CHANNELS, ROWS, isSwitch, levelText, switchText } from './names.js';

// The notices of one amplifier's block: at most one of each kind, each an element with its own words and buttons.
// Kinds in use: 'lastKnown' (the settings shown are kept from before the hub started, not read yet) and
// 'changedWhileAway' (the amplifier came back with other settings than the last known), 'linksRefused' (the hub
// refused the links chosen on this page).
export const LAST_KNOWN_TEXT = 'last known, not read yet';
export const LINKS_REFUSED_TEXT = 'links not changed';

function valueText(row, value) {
  return isSwitch(row) ? switchText(value) : levelText(row, value);
}

// Each setting where two sets of settings as the hub sends them differ: {channel, row, now, then}.
export function differences(now, then) {
  const found = [];
  for (const channel of CHANNELS) {
    for (const row of ROWS) {
      const a = now[row.name]?.[channel - 1];
      const b = then[row.name]?.[channel - 1];
      if (a !== undefined && b !== undefined && a !== b) found.push({ channel, row, now: a, then: b });
    }
  }
  return found;
}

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

  // The amplifier came back with `now` where `lastKnown` was known: the differences, Restore (each sent as a change
  // of its own; phantom power asks first) and Keep.
  showChangedWhileAway(lastKnown, now, restore) {
    const notice = document.createElement('div');
    notice.setAttribute('role', 'alert');
    const title = document.createElement('p');
    title.textContent = 'Changed while away: the amplifier came back with other settings than the last known.';
    const list = document.createElement('ul');
    const found = differences(now, lastKnown);
    for (const difference of found) {
      const item = document.createElement('li');
      item.textContent = `Channel ${difference.channel} ${difference.row.spoken}: ` +
        `${valueText(difference.row, difference.now)} now, ${valueText(difference.row, difference.then)} before`;
      list.append(item);
    }
    const buttons = document.createElement('div');
    buttons.className = 'buttons';
    const restoreButton = document.createElement('button');
    restoreButton.type = 'button';
    restoreButton.textContent = 'Restore';
    restoreButton.addEventListener('click', () => {
      this.clear('changedWhileAway');
      restore(found);
    });
    const keepButton = document.createElement('button');
    keepButton.type = 'button';
    keepButton.textContent = 'Keep';
    keepButton.addEventListener('click', () => this.clear('changedWhileAway'));
    buttons.append(restoreButton, keepButton);
    notice.append(title, list, buttons);
    this.show('changedWhileAway', notice);
  }

  // Why the hub refused this page's choice of links, until a choice is taken ('').
  setLinksRefused(reason) {
    if (!reason) return this.clear('linksRefused');
    const line = document.createElement('p');
    line.setAttribute('role', 'alert');
    line.textContent = `${LINKS_REFUSED_TEXT}: ${reason}`;
    this.show('linksRefused', line);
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
