import { ConfirmDialog } from './confirm-dialog.js';
import { levelText } from './names.js';

// The second step of a level change larger than the page's bound (the hub's --page-max-step): a dialog that names
// the amplifier, the channel and both values, since one stray key (End, Home, a typed digit) must not move a live
// microphone's gain by tens of dB.
export class LevelConfirm extends ConfirmDialog {
  constructor(dialog) {
    super(dialog, 'level-question', 'level-ok');
  }

  ask(amplifier, channel, row, from, to, bound) {
    return this.askWith(
      `Change the ${row.spoken} of amplifier ${amplifier}, channel ${channel} from ${levelText(row, from)} to ` +
        `${levelText(row, to)}? That is ${Math.abs(to - from)} dB in one step; the page moves at most ${bound} dB ` +
        'without asking.',
      `Change to ${levelText(row, to)}`);
  }
}
