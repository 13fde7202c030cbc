import { ROWS, isSwitch, levelText, switchText } from './names.js';

// How many of the newest changes the History section lists.
export const HISTORY_SHOWN = 50;

// One change of the history in words: "stage-left channel 2 (Kick In) gain: 30 dB \u2192 36 dB".
export function historyText(entry) {
  const row = ROWS.find((candidate) => candidate.name === entry.setting);
  const value = (shown) => {
    if (!row) return String(shown);
    return isSwitch(row) ? switchText(shown) : levelText(row, shown);
  };
  const channel = entry.channelName ? `channel ${entry.channel} (${entry.channelName})` : `channel ${entry.channel}`;
  return `${entry.amplifier} ${channel} ${row ? row.spoken : entry.setting}: ${value(entry.before)} \u2192 `
    + `${value(entry.after)}`;
}

// The History section: the rack's recent confirmed changes, newest first, each with who made it (and the scene a
// recall made it from) and an Undo button, which asks the rack to send the value before as a new change.
export class HistoryList {
  // undo(entry) sends the undo through the rack's rules; it returns false when nothing could be sent.
  constructor(element, undo) {
    this.element = element;
    this.undo = undo;
    this.entries = new Map();
    this.usable = false;
    this.list = document.createElement('ol');
    this.list.className = 'history-list';
    this.empty = document.createElement('p');
    this.empty.className = 'history-empty';
    this.empty.textContent = 'No changes yet.';
    this.element.replaceChildren(this.empty, this.list);
  }

  // The newest entry this page holds, so that after a reconnect it asks only for those after it.
  lastSeq() {
    return this.entries.size ? Math.max(...this.entries.keys()) : 0;
  }

  // entries: as the hub gives them, in any order; one the page holds already is not listed twice.
  add(entries) {
    for (const entry of entries) this.entries.set(entry.seq, entry);
    const newest = [...this.entries.keys()].sort((a, b) => b - a);
    for (const seq of newest.slice(HISTORY_SHOWN)) this.entries.delete(seq);
    this.show();
  }

  setUsable(usable) {
    this.usable = usable;
    for (const button of this.list.querySelectorAll('button')) button.disabled = !usable;
  }

  show() {
    const newest = [...this.entries.values()].sort((a, b) => b.seq - a.seq);
    this.empty.hidden = newest.length > 0;
    this.list.replaceChildren(...newest.map((entry) => this.item(entry)));
  }

  item(entry) {
    const item = document.createElement('li');
    item.dataset.seq = entry.seq;
    const time = document.createElement('time');
    time.dateTime = entry.time;
    time.textContent = new Date(entry.time).toLocaleTimeString();
    const words = document.createElement('span');
    words.className = 'history-change';
    words.textContent = historyText(entry);
    const who = document.createElement('span');
    who.className = 'history-who';
    who.textContent = entry.scene ? `scene "${entry.scene}" by ${entry.who}` : `by ${entry.who}`;
    const button = document.createElement('button');
    button.type = 'button';
    button.textContent = 'Undo';
    button.setAttribute('aria-label', `Undo: ${historyText(entry)}, ${who.textContent}`);
    button.disabled = !this.usable;
    button.addEventListener('click', () => this.undo(entry));
    item.append(time, ' ', words, ' ', who, ' ', button);
    return item;
  }
}
