import { sceneRequest } from './scene-api.js';

// The recall safes on the strips: a "Safe" toggle below each channel's rows keeps the whole channel out of every
// recall, and a safe row is marked where it is. The hub keeps them; every page follows its "safes" events.
export class RecallSafes {
  constructor(rack) {
    this.rack = rack;
    this.safes = new Map(); // amplifier name -> four lists of words
  }

  // Every amplifier's safes, read anew (after the rack was drawn).
  async refresh() {
    try {
      const { json } = await sceneRequest('GET', '/api/safes');
      for (const [amplifier, safes] of Object.entries(json.safes || {})) this.apply(amplifier, safes);
    } catch { /* read access is missing: the page asks for the token */ }
  }

  safesOf(amplifier) {
    return this.safes.get(amplifier) || [[], [], [], []];
  }

  apply(amplifier, safes) {
    this.safes.set(amplifier, safes);
    const block = [...this.rack.querySelectorAll('.amplifier')].find((element) => element.dataset.amplifier === amplifier);
    if (!block) return;
    for (const strip of block.querySelectorAll('fieldset.channel')) {
      const channel = Number(strip.dataset.channel);
      const words = safes[channel - 1] || [];
      let toggle = strip.querySelector('button.safe-toggle');
      if (!toggle) {
        toggle = document.createElement('button');
        toggle.type = 'button';
        toggle.className = 'safe-toggle';
        toggle.textContent = 'Safe';
        toggle.setAttribute('aria-label', `Recall safe: amplifier ${amplifier} channel ${channel}`);
        toggle.addEventListener('click', () =>
          this.set(amplifier, channel, 'channel', toggle.getAttribute('aria-pressed') !== 'true'));
        // After the rows: the strip's name (its legend) stays the channel's alone, and the keyboard meets the rows
        // first. Usable when the strip's rows are (the strip turns it on and off with them from now on).
        toggle.disabled = strip.querySelector('[data-row]')?.disabled ?? true;
        strip.append(toggle);
      }
      toggle.setAttribute('aria-pressed', String(words.includes('channel')));
      strip.classList.toggle('safe', words.includes('channel'));
      for (const control of strip.querySelectorAll('[data-row]')) {
        const row = control.closest('.row');
        if (row) row.classList.toggle('safe', words.includes(control.dataset.row));
      }
    }
  }

  // Marks one word ("channel" or a row's name) of a channel safe or not.
  async set(amplifier, channel, word, safe) {
    const safes = this.safesOf(amplifier).map((words) => [...words]);
    const words = safes[channel - 1].filter((each) => each !== word);
    if (safe) words.push(word);
    safes[channel - 1] = words;
    const { json } = await sceneRequest('PUT', `/api/amplifiers/${encodeURIComponent(amplifier)}/safes`, { safes });
    this.apply(amplifier, json.safes);
  }
}
