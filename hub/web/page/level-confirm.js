import { levelText } from './names.js';

// The second step of a level change larger than the page's bound (the hub's --page-max-step): a dialog that names
// the amplifier, the channel and both values, since one stray key (End, Home, a typed digit) must not move a live
// microphone's gain by tens of dB. Resolves to true only on the operator's explicit confirmation; Escape, Cancel or
// another question meanwhile mean no.
export class LevelConfirm {
  constructor(dialog) {
    this.dialog = dialog;
    this.question = dialog.querySelector('#level-question');
    this.ok = dialog.querySelector('#level-ok');
    this.answer = null;
    dialog.addEventListener('close', () => this.finish(dialog.returnValue === 'confirm'));
  }

  ask(amplifier, channel, row, from, to, bound) {
    this.finish(false);
    this.question.textContent =
      `Change the ${row.spoken} of amplifier ${amplifier}, channel ${channel} from ${levelText(row, from)} to ` +
      `${levelText(row, to)}? That is ${Math.abs(to - from)} dB in one step; the page moves at most ${bound} dB ` +
      'without asking.';
    this.ok.textContent = `Change to ${levelText(row, to)}`;
    this.dialog.returnValue = '';
    return new Promise((resolve) => {
      this.answer = resolve;
      if (!this.dialog.open) this.dialog.showModal();
    });
  }

  // Closes the question (when the hub is lost, say) without a yes.
  dismiss() {
    if (this.dialog.open) this.dialog.close('cancel');
    this.finish(false);
  }

  finish(confirmed) {
    const answer = this.answer;
    this.answer = null;
    if (answer) answer(confirmed);
  }
}
