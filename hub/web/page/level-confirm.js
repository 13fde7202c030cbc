import { ConfirmDialog } from './confirm-dialog.js';
import { channelsText, levelText } from './names.js';

// The second step of a level change larger than the page's bound (the hub's --page-max-step): a dialog that names
// the amplifier, the channels and the values, since one stray key (End, Home, a typed digit) must not move a live
// microphone's gain by tens of dB. A linked group moves each of its channels from its own value.
export class LevelConfirm extends ConfirmDialog {
  constructor(dialog) {
    super(dialog, 'level-question', 'level-ok');
  }

  // froms: the values of the channels before the change (each value once in the question).
  ask(amplifier, channels, row, froms, to, bound) {
    froms = [...new Set(froms)];
    const largest = Math.max(...froms.map((from) => Math.abs(to - from)));
    return this.askWith(
      `Change the ${row.spoken} of amplifier ${amplifier}, ${channelsText(channels)} from ` +
        `${froms.map((from) => levelText(row, from)).join(' and ')} to ${levelText(row, to)}? ` +
        `That is ${froms.length > 1 ? 'up to ' : ''}${largest} dB in one step; the page moves at most ${bound} dB ` +
        'without asking.',
      `Change to ${levelText(row, to)}`);
  }

  // A step of every channel from its own value (the "All channels" strip): raise is the operator's direction.
  askStep(amplifier, channels, row, raise, size, bound) {
    const verb = raise ? 'Raise' : 'Lower';
    return this.askWith(
      `${verb} the ${row.spoken} of amplifier ${amplifier}, ${channelsText(channels)} by ${size} dB? The page moves ` +
        `at most ${bound} dB without asking.`,
      `${verb} by ${size} dB`);
  }
}
