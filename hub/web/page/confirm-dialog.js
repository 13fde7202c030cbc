// A question in a modal dialog that resolves to true only on the operator's explicit confirmation; Escape, Cancel or
// another question meanwhile mean no. The dialog holds a question paragraph and a confirm button with these ids.
export class ConfirmDialog {
  constructor(dialog, questionId, okId) {
    this.dialog = dialog;
    this.question = dialog.querySelector(`#${questionId}`);
    this.ok = dialog.querySelector(`#${okId}`);
    this.answer = null;
    dialog.addEventListener('close', () => this.finish(dialog.returnValue === 'confirm'));
  }

  askWith(question, okText) {
    this.finish(false);
    this.question.textContent = question;
    this.ok.textContent = okText;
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
