// How long a change made elsewhere stays highlighted.
export const CHANGE_MARK_MS = 4000;

// The mark of a row whose value someone else changed (another page, a script, OSC, the amplifier itself): the row
// highlighted for a few seconds, and who made the change on hover (title) and to a screen reader on the control's
// focus (aria-description), until the row's value changes again.
export class ChangeMark {
  constructor(row, control) {
    this.row = row;
    this.control = control;
    this.timer = null;
  }

  show(who) {
    const text = `Changed by ${who}`;
    this.row.title = text;
    this.control.setAttribute('aria-description', text);
    this.row.classList.add('changed');
    clearTimeout(this.timer);
    this.timer = setTimeout(() => this.row.classList.remove('changed'), CHANGE_MARK_MS);
  }

  clear() {
    clearTimeout(this.timer);
    this.row.classList.remove('changed');
    this.row.removeAttribute('title');
    this.control.removeAttribute('aria-description');
  }
}
