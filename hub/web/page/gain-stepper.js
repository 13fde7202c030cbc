import { controlName, levelText } from './names.js';

// How long a press on - or + is held before it steps by the larger amount.
export const LONG_PRESS_MS = 500;
export const SMALL_STEP = 1;
export const LARGE_STEP = 3;

// A level (gain or limit) as the operator moves it on purpose: the value large enough to read at arm's length, with
// a - and a + button beside it. A tap steps 1 dB; Shift with the tap, or a long press, steps 3 dB. stepped(delta) is
// called with the signed step; whether it is sent, and whether it needs asking first, is the rack's decision.
export class GainStepper {
  constructor(amplifier, channel, row, stepped) {
    this.row = row;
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
    this.down = this.makeButton(amplifier, channel, -1, '\u2212', stepped);
    this.up = this.makeButton(amplifier, channel, 1, '+', stepped);
    this.element.append(this.down, this.value, this.up);
  }

  makeButton(amplifier, channel, sign, text, stepped) {
    const button = document.createElement('button');
    button.type = 'button';
    button.className = `step ${sign < 0 ? 'down' : 'up'}`;
    button.textContent = text;
    button.setAttribute('aria-label', `${controlName(amplifier, channel, this.row)}, ${sign < 0 ? 'down' : 'up'}`);
    button.title = `${sign < 0 ? 'Down' : 'Up'} ${SMALL_STEP} dB; Shift or a long press: ${LARGE_STEP} dB`;
    let timer = null;
    let held = false;
    const release = () => {
      clearTimeout(timer);
      timer = null;
    };
    button.addEventListener('pointerdown', (event) => {
      if (event.button !== 0) return;
      held = false;
      release();
      timer = setTimeout(() => {
        timer = null;
        held = true;
        stepped(this.direction(sign) * LARGE_STEP);
      }, LONG_PRESS_MS);
    });
    button.addEventListener('pointerup', release);
    button.addEventListener('pointerleave', release);
    button.addEventListener('pointercancel', release);
    // The click that ends a long press has stepped already.
    button.addEventListener('click', (event) => {
      if (held) {
        held = false;
        return;
      }
      release();
      stepped(this.direction(sign) * (event.shiftKey ? LARGE_STEP : SMALL_STEP));
    });
    // A long press on a touch screen would otherwise open the context menu.
    button.addEventListener('contextmenu', (event) => event.preventDefault());
    return button;
  }

  // + raises the level as the operator reads it: more gain, or a limit nearer 0 dBFS (a smaller attenuation value).
  direction(sign) {
    return this.row.name === 'limit' ? -sign : sign;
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
