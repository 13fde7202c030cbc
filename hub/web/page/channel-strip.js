import { ChangeMark } from './change-mark.js';
import { ChannelTitle } from './channel-title.js';
import { GainStepper } from './gain-stepper.js';
import { ROWS, channelsText, controlName, isSwitch, levelText, switchText } from './names.js';

// How far Page Up and Page Down move a level, and how long the page waits for a further digit of a typed value.
const PAGE_STEP = 10;
const TYPED_VALUE_PAUSE_MS = 700;
// What a row's note line says while its change waits for the amplifier's "X".
export const WAITING_TEXT = 'waiting for the amplifier\u2026';

// One channel of one amplifier: the six rows, each a control that shows the confirmed value, or the asked-for value
// subdued while its request is pending, and a note beside it that says why a change did not happen. Gain and limit
// have a stepper beside their list.
export class ChannelStrip {
  // asked(row, value, from) is called when the operator picks a value (from: the value shown until then); it returns
  // false when the change was not sent (yet). renamed(name) sends a name given on the strip's title.
  constructor(amplifier, channel, asked, renamed) {
    this.amplifier = amplifier;
    this.channel = channel;
    this.element = document.createElement('fieldset');
    this.element.className = 'channel';
    this.element.dataset.channel = channel;
    const legend = document.createElement('legend');
    // The link mark between linked strips is drawn; screen readers hear the link with the strip's name.
    this.linkWords = document.createElement('span');
    this.linkWords.className = 'link-words';
    this.title = new ChannelTitle(amplifier, channel, renamed);
    legend.append(this.title.element, this.linkWords);
    this.element.append(legend);
    this.rows = new Map();
    this.enabled = false;
    for (const row of ROWS) {
      const line = document.createElement('div');
      line.className = 'row';
      const label = document.createElement('span');
      label.className = 'label';
      label.textContent = row.label;
      label.setAttribute('aria-hidden', 'true');
      const control = isSwitch(row) ? this.makeSwitch(row) : this.makeLevel(row);
      if (!isSwitch(row)) line.classList.add('level');
      control.setAttribute('aria-label', controlName(amplifier, channel, row));
      control.dataset.row = row.name;
      control.dataset.channel = channel;
      const note = document.createElement('span');
      note.className = 'note';
      note.setAttribute('role', 'status');
      control.setAttribute('aria-describedby', (note.id = `${amplifier}-${channel}-${row.name}-note`));
      const state = { row, control, note, stepper: null, confirmed: null, pending: null, pendingId: null, reason: '',
        mark: new ChangeMark(line, control) };
      const pick = (value) => {
        const from = state.pending ?? state.confirmed;
        state.reason = '';
        if (asked(row, value, from) === false) this.show(state);
      };
      if (isSwitch(row)) {
        line.append(label, control, note);
        control.addEventListener('click', () => pick(control.getAttribute('aria-pressed') !== 'true'));
      } else {
        state.stepper = new GainStepper(amplifier, channel, row, (delta) => {
          const from = state.pending ?? state.confirmed;
          if (from === null) return;
          const to = Math.min(row.max, Math.max(0, from + delta));
          if (to !== from) pick(to);
        });
        line.append(label, state.stepper.element, control, note);
        control.addEventListener('change', () => pick(Number(control.value)));
        this.takeKeys(state, pick);
      }
      this.element.append(line);
      this.rows.set(row.name, state);
    }
  }

  // The keys that jump through a list do here what they say, the same in every browser, and each goes through
  // pick() and so through the rack's bound: Home and End to either end, Page Up and Down by 10 dB towards the
  // list's top or bottom, and digits typed within a moment as the value itself (a browser would jump to the next
  // entry that starts with the digit). The arrow keys keep the list's own single step.
  takeKeys(state, pick) {
    const { control, row } = state;
    let typed = '';
    let typedTimer = null;
    control.addEventListener('keydown', (event) => {
      if (event.altKey || event.ctrlKey || event.metaKey || control.disabled) return;
      const from = state.pending ?? state.confirmed;
      if (from === null) return;
      let to = null;
      if (event.key === 'Home') to = 0;
      else if (event.key === 'End') to = row.max;
      else if (event.key === 'PageUp') to = from - PAGE_STEP;
      else if (event.key === 'PageDown') to = from + PAGE_STEP;
      else if (/^[0-9]$/.test(event.key)) {
        event.preventDefault();
        typed = (typed + event.key).slice(-2);
        clearTimeout(typedTimer);
        typedTimer = setTimeout(() => {
          const value = Math.min(row.max, Number(typed));
          typed = '';
          if (value !== (state.pending ?? state.confirmed)) pick(value);
        }, TYPED_VALUE_PAUSE_MS);
        return;
      } else return;
      event.preventDefault();
      to = Math.min(row.max, Math.max(0, to));
      if (to !== from) pick(to);
    });
  }

  makeLevel(row) {
    const select = document.createElement('select');
    for (let value = 0; value <= row.max; ++value) select.add(new Option(levelText(row, value), String(value)));
    return select;
  }

  makeSwitch(row) {
    const button = document.createElement('button');
    button.type = 'button';
    if (row.name === 'phantom') button.classList.add('phantom');
    return button;
  }

  // The values the amplifier confirmed, for this channel's rows: {gain: 30, limiter: true, ...}; who: who caused
  // them, as the hub says it, when someone did.
  setConfirmed(values, who = null) {
    for (const [name, state] of this.rows) {
      const value = values[name];
      if (value === undefined) continue;
      if (state.confirmed !== null && value !== state.confirmed) {
        // A read that shows another value than before is the amplifier's real one: why a change did not happen is
        // no longer the news (an unanswered change the amplifier did apply, say).
        state.reason = '';
        // A change this page is waiting for is its own, and no news either.
        if (who && state.pending !== value) state.mark.show(who);
        else state.mark.clear();
      }
      state.confirmed = value;
      this.show(state);
    }
  }

  // The channel's name as the hub has it ('' for none): in the title and in every control's accessible name.
  setName(name) {
    if (name === this.title.name) return;
    this.title.setName(name);
    for (const state of this.rows.values()) {
      state.control.setAttribute('aria-label', controlName(this.amplifier, this.channel, state.row, name));
      state.stepper?.setName(name);
    }
  }

  // group: the channels linked with this one, itself included ([2] when it is not linked).
  setLink(group) {
    const others = group.filter((channel) => channel !== this.channel);
    this.linkWords.textContent = others.length ? `, linked with ${channelsText(others)}` : '';
    this.element.classList.toggle('linked', others.length > 0);
    // The mark to the next strip, when that one is in the same group.
    this.element.classList.toggle('linked-next', group.includes(this.channel + 1));
  }

  // Every row's value has been read from the amplifier.
  known() {
    return [...this.rows.values()].every((state) => state.confirmed !== null);
  }

  // The value a row shows: the one asked for while pending, else the confirmed one (null when none is known).
  shown(rowName) {
    const state = this.rows.get(rowName);
    return state.pending ?? state.confirmed;
  }

  setEnabled(enabled) {
    this.enabled = enabled;
    this.title.setEnabled(enabled);
    const safe = this.element.querySelector('.safe-toggle');
    if (safe) safe.disabled = !enabled;
    for (const state of this.rows.values()) this.show(state);
  }

  setPending(rowName, value, id) {
    const state = this.rows.get(rowName);
    state.pending = value;
    state.pendingId = id;
    this.show(state);
  }

  // Request `id` ended: show what the amplifier has, and why the change did not happen if it did not. While a later
  // request for the same row is still pending, that one decides what the control shows.
  settle(rowName, id, reason) {
    const state = this.rows.get(rowName);
    if (state.pendingId === id) state.pending = state.pendingId = null;
    state.reason = reason;
    this.show(state);
  }

  show(state) {
    const { row, control } = state;
    const value = state.pending ?? state.confirmed;
    control.disabled = !this.enabled || state.confirmed === null;
    control.classList.toggle('pending', state.pending !== null);
    control.setAttribute('aria-busy', String(state.pending !== null));
    const waiting = state.pending !== null;
    state.note.textContent = waiting ? WAITING_TEXT : state.reason;
    state.note.title = state.note.textContent;
    state.note.classList.toggle('waiting', waiting);
    state.stepper?.show(value, !control.disabled);
    // Before the amplifier's settings were first read there is nothing to show: no value is made up.
    if (value === null) {
      if (isSwitch(row)) {
        control.removeAttribute('aria-pressed');
        control.textContent = '\u2013';
      } else {
        control.selectedIndex = -1;
      }
      return;
    }
    if (isSwitch(row)) {
      control.setAttribute('aria-pressed', String(Boolean(value)));
      control.textContent = switchText(value);
    } else {
      control.value = String(value);
    }
  }
}
