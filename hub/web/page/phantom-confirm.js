// The second step of a phantom power change: a dialog that names the amplifier and the channel, since a stray tap on
// the switch alone must not put 48 V on a microphone line that cannot take it. Resolves to true only on the
// operator's explicit confirmation; Escape, Cancel or a second question meanwhile mean no.
export class PhantomConfirm {
  constructor(dialog) {
    this.dialog = dialog;
    this.question = dialog.querySelector('#phantom-question');
    this.ok = dialog.querySelector('#phantom-ok');
    this.answer = null;
    dialog.addEventListener('close', () => this.finish(dialog.returnValue === 'confirm'));
  }

  ask(amplifier, channel, on) {
    this.finish(false);
    const action = on ? 'on' : 'off';
    this.question.textContent = `Switch phantom power ${action} for amplifier ${amplifier}, channel ${channel}?`;
    this.ok.textContent = `Switch ${action}`;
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
