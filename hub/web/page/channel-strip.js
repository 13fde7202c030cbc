import { ROWS, controlName, isSwitch, levelText, switchText } from './names.js';

// One channel of one amplifier: the six rows, each a control that shows the confirmed value, or the asked-for value
// subdued while its request is pending, and a note beside it that says why a change did not happen.
export class ChannelStrip {
  // asked(row, value) is called when the operator picks a value; it returns false when the change was not sent.
  constructor(amplifier, channel, asked) {
    this.element = document.createElement('fieldset');
    this.element.className = 'channel';
    const legend = document.createElement('legend');
    legend.textContent = `Channel ${channel}`;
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
      control.setAttribute('aria-label', controlName(amplifier, channel, row));
      control.dataset.row = row.name;
      control.dataset.channel = channel;
      const note = document.createElement('span');
      note.className = 'note';
      note.setAttribute('role', 'status');
      control.setAttribute('aria-describedby', (note.id = `${amplifier}-${channel}-${row.name}-note`));
      line.append(label, control, note);
      this.element.append(line);
      const state = { row, control, note, confirmed: null, pending: null, pendingId: null };
      this.rows.set(row.name, state);
      const pick = (value) => {
        note.textContent = '';
        if (asked(row, value) === false) this.show(state);
      };
      if (isSwitch(row)) control.addEventListener('click', () => pick(control.getAttribute('aria-pressed') !== 'true'));
      else control.addEventListener('change', () => pick(Number(control.value)));
    }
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

  // The values the amplifier confirmed, for this channel's rows: {gain: 30, limiter: true, ...}.
  setConfirmed(values) {
    for (const [name, state] of this.rows) {
      if (values[name] === undefined) continue;
      state.confirmed = values[name];
      if (state.pending === null) this.show(state);
    }
  }

  setEnabled(enabled) {
    this.enabled = enabled;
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
    state.note.textContent = reason;
    this.show(state);
  }

  show(state) {
    const { row, control } = state;
    const value = state.pending ?? state.confirmed;
    control.disabled = !this.enabled || state.confirmed === null;
    control.classList.toggle('pending', state.pending !== null);
    control.setAttribute('aria-busy', String(state.pending !== null));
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
