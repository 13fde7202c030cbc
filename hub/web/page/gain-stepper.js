import { controlName, levelText } from './names.js';
import { levelDirection, makeStepButton } from './step-button.js';

// A level (gain or limit) as the operator moves it on purpose: the value large enough to read at arm's length, with
// a - and a + button beside it. stepped(delta) is called with the signed step; whether it is sent, and whether it
// needs asking first, is the rack's decision.
export class GainStepper {
  constructor(amplifier, channel, row, stepped) {
    this.row = row;
    this.amplifier = amplifier;
    this.channel = channel;
    this.element = document.createElement('div');
    this.element.className = 'stepper';
    this.value = document.createElement('output');
    this.value.className = 'value';
    // The list beside it carries the value for screen readers; this is the same value, large, its unit smaller so
    // that the number fits a narrow strip.
    this.value.setAttribute('aria-hidden', 'true');
    this.number = document.createElement('span');
    this.unit = document.createElement('span');
    this.unit.className = 'unit';
    this.value.append(this.number, this.unit);
    const name = controlName(amplifier, channel, row);
    this.down = makeStepButton(`${name}, down`, -1, (size) => stepped(levelDirection(row, -1) * size));
    this.up = makeStepButton(`${name}, up`, 1, (size) => stepped(levelDirection(row, 1) * size));
    this.element.append(this.down, this.value, this.up);
  }

  // The channel's name ('' for none), in the buttons' accessible names.
  setName(channelName) {
    const name = controlName(this.amplifier, this.channel, this.row, channelName);
    this.down.setAttribute('aria-label', `${name}, down`);
    this.up.setAttribute('aria-label', `${name}, up`);
  }

  // value: the level shown, or null when none is known yet.
  show(value, enabled) {
    const [number, unit] = value === null ? ['\u2013', ''] : levelText(this.row, value).split(' ');
    this.number.textContent = number;
    this.unit.textContent = unit ? ` ${unit}` : '';
    const [lowest, highest] = this.row.name === 'limit' ? [this.row.max, 0] : [0, this.row.max];
    this.down.disabled = !enabled || value === null || value === lowest;
    this.up.disabled = !enabled || value === null || value === highest;
  }
}
