import { LINK_CHOICES } from './names.js';

function choiceOf(links) {
  const text = JSON.stringify(links.map((group) => [...group].sort()).sort());
  return LINK_CHOICES.findIndex((choice) => JSON.stringify(choice.links) === text);
}

// The "Links" list in an amplifier's header: which of its channels move together (1-2, 3-4, both pairs, or all four).
// The hub owns the links: a choice shows dashed until the hub answers, then the hub's links show, on every page.
export class ChannelLinks {
  // chosen(links) asks the hub for these links.
  constructor(amplifier, chosen) {
    this.element = document.createElement('label');
    this.element.className = 'links';
    this.select = document.createElement('select');
    for (const [index, choice] of LINK_CHOICES.entries()) this.select.add(new Option(choice.text, String(index)));
    this.select.setAttribute('aria-label', `Amplifier ${amplifier}, channel links`);
    this.element.append('Links', this.select);
    this.links = [];
    this.pendingId = null;
    this.select.addEventListener('change', () => chosen(LINK_CHOICES[Number(this.select.value)].links));
  }

  // links: the hub's, as [[1, 2], [3, 4]].
  setLinks(links) {
    this.links = links;
    this.show();
  }

  setPending(id) {
    this.pendingId = id;
    this.show();
  }

  // Request `id` ended: the hub's links show again (its answer or its "channelLinks" event has set them).
  settle(id) {
    if (this.pendingId === id) this.pendingId = null;
    this.show();
  }

  // The group of channels that contains `channel`, or the channel alone.
  group(channel) {
    return this.links.find((group) => group.includes(channel)) ?? [channel];
  }

  setEnabled(enabled) {
    this.select.disabled = !enabled;
  }

  show() {
    this.select.classList.toggle('pending', this.pendingId !== null);
    this.select.setAttribute('aria-busy', String(this.pendingId !== null));
    if (this.pendingId === null) this.select.selectedIndex = choiceOf(this.links);
  }
}
