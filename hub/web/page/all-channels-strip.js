import { ROWS, isSwitch, switchText } from './names.js';
import { makeStepButton } from './step-button.js';

// The "All channels" strip of an amplifier, before its channel 1: each level's - and + and each switch's On and Off,
// acting on all four channels at once. It shows no value of its own (the channels may differ); the strips below show
// what each channel has. A toolbar: one Tab stop, the arrow keys, Home and End move within it.
export class AllChannelsStrip {
  // stepped(row, sign, size) is a - (sign -1) or + (sign 1) pressed; switched(row, on) an On or Off.
  constructor(amplifier, stepped, switched) {
    this.element = document.createElement('div');
    this.element.className = 'all-channels';
    this.element.setAttribute('role', 'toolbar');
    this.element.setAttribute('aria-label', `Amplifier ${amplifier}, all channels`);
    const title = document.createElement('span');
    title.className = 'title';
    title.textContent = 'All channels';
    title.setAttribute('aria-hidden', 'true');
    this.element.append(title);
    this.buttons = [];
    for (const row of ROWS) {
      const group = document.createElement('div');
      group.className = 'group';
      const label = document.createElement('span');
      label.className = 'label';
      label.textContent = row.label;
      label.setAttribute('aria-hidden', 'true');
      const name = `Amplifier ${amplifier}, all channels, ${row.spoken}`;
      let pair;
      if (isSwitch(row)) {
        pair = [true, false].map((on) => {
          const button = document.createElement('button');
          button.type = 'button';
          button.textContent = switchText(on);
          button.setAttribute('aria-label', `${name} ${on ? 'on' : 'off'}`);
          button.addEventListener('click', () => switched(row, on));
          return button;
        });
      } else {
        pair = [-1, 1].map((sign) =>
          makeStepButton(`${name}, ${sign < 0 ? 'down' : 'up'}`, sign, (size) => stepped(row, sign, size)));
      }
      group.append(label, ...pair);
      this.element.append(group);
      this.buttons.push(...pair);
    }
    this.current = 0;
    this.buttons.forEach((button, index) => {
      button.tabIndex = index === this.current ? 0 : -1;
      button.addEventListener('focus', () => this.rove(index));
    });
    this.element.addEventListener('keydown', (event) => this.moveFocus(event));
    this.setEnabled(false);
  }

  // The button that takes the toolbar's one Tab stop.
  rove(index) {
    this.buttons[this.current].tabIndex = -1;
    this.current = index;
    this.buttons[index].tabIndex = 0;
  }

  moveFocus(event) {
    const last = this.buttons.length - 1;
    const moves = {
      ArrowRight: this.current + 1, ArrowDown: this.current + 1, ArrowLeft: this.current - 1,
      ArrowUp: this.current - 1, Home: 0, End: last,
    };
    if (!(event.key in moves) || event.altKey || event.ctrlKey || event.metaKey) return;
    event.preventDefault();
    const index = Math.min(last, Math.max(0, moves[event.key]));
    this.rove(index);
    this.buttons[index].focus();
  }

  setEnabled(enabled) {
    for (const button of this.buttons) button.disabled = !enabled;
  }
}
