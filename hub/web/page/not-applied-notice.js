import { ROWS, isSwitch, levelText, switchText } from './names.js';

// The notice of a change the amplifier answered with "X" but did not apply (the "notApplied" event): what was asked
// and what the amplifier holds, until the operator dismisses it or the next such change replaces it.
export const NOT_APPLIED_TEXT = 'acknowledged but not applied';

export function showNotApplied(notices, message) {
  const row = ROWS.find((candidate) => candidate.name === message.setting);
  if (!row) return;
  const value = (shown) => (isSwitch(row) ? switchText(shown) : levelText(row, shown));
  const line = document.createElement('p');
  line.setAttribute('role', 'alert');
  const words = document.createElement('span');
  words.textContent = `${NOT_APPLIED_TEXT}: channel ${message.channel} ${row.spoken} ` +
    `${value(message.asked)}, the amplifier holds ${value(message.actual)}`;
  const dismiss = document.createElement('button');
  dismiss.type = 'button';
  dismiss.textContent = 'Dismiss';
  dismiss.addEventListener('click', () => notices.clear('notApplied'));
  line.append(words, ' ', dismiss);
  notices.show('notApplied', line);
}
