import { channelTitle } from './names.js';

// The title of a channel strip ("2 · Kick In"), which is also where the operator names the channel: a click, or
// Enter or Space on it, puts a text field in its place; Enter there sends the name to the hub, Escape (or leaving
// the field) gives the title back unchanged. The name shows once the hub has it, as every page sees it; a name the
// hub refused says why beside the title.
export class ChannelTitle {
  // renamed(name) sends the name; it returns false when it could not be sent.
  constructor(amplifier, channel, renamed) {
    this.amplifier = amplifier;
    this.channel = channel;
    this.name = '';
    this.element = document.createElement('span');
    this.element.className = 'channel-title';
    this.button = document.createElement('button');
    this.button.type = 'button';
    this.button.className = 'title';
    this.button.addEventListener('click', () => this.edit());
    this.field = document.createElement('input');
    this.field.type = 'text';
    this.field.className = 'name-field';
    this.field.setAttribute('aria-label', `Name of amplifier ${amplifier}, channel ${channel}`);
    this.field.autocomplete = 'off';
    this.field.hidden = true;
    this.field.addEventListener('keydown', (event) => {
      if (event.key === 'Enter') {
        event.preventDefault();
        this.close(renamed(this.field.value.trim()) === false ? 'not sent: no connection to the hub' : '');
      } else if (event.key === 'Escape') {
        event.preventDefault();
        this.close('');
      }
    });
    this.field.addEventListener('blur', () => {
      if (!this.field.hidden) this.close('', false);
    });
    this.note = document.createElement('span');
    this.note.className = 'name-note';
    this.note.setAttribute('role', 'status');
    this.element.append(this.button, this.field, this.note);
    this.setName('');
  }

  setName(name) {
    this.name = name;
    this.button.textContent = channelTitle(this.channel, name);
    this.button.setAttribute('aria-label', `${channelTitle(this.channel, name)}: rename amplifier ${this.amplifier}, `
      + `channel ${this.channel}`);
  }

  setEnabled(enabled) {
    this.button.disabled = !enabled;
    if (!enabled && !this.field.hidden) this.close('', false);
  }

  edit() {
    if (this.button.disabled) return;
    this.note.textContent = '';
    this.field.value = this.name;
    this.button.hidden = true;
    this.field.hidden = false;
    this.field.focus();
    this.field.select();
  }

  // The title back in the field's place; focus goes back to it unless the operator moved it elsewhere.
  close(reason, refocus = true) {
    this.field.hidden = true;
    this.button.hidden = false;
    this.note.textContent = reason;
    if (refocus) this.button.focus();
  }

  // The hub refused the name: why, beside the title.
  refused(reason) {
    this.note.textContent = reason;
  }
}
