import { ConfirmDialog } from './confirm-dialog.js';
import { channelsText } from './names.js';

// The second step of a phantom power change: a dialog that names the amplifier and every channel the change goes to
// (a linked group, or all four), since a stray tap on the switch alone must not put 48 V on a microphone line that
// cannot take it.
export class PhantomConfirm extends ConfirmDialog {
  constructor(dialog) {
    super(dialog, 'phantom-question', 'phantom-ok');
  }

  ask(amplifier, channels, on) {
    const action = on ? 'on' : 'off';
    return this.askWith(`Switch phantom power ${action} for amplifier ${amplifier}, ${channelsText(channels)}?`,
                        `Switch ${action}`);
  }
}
