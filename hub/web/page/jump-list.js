import { amplifierId } from './names.js';

// The "Jump to amplifier" list at the top of the page: one link per amplifier, with its lamp's colour and words, so
// that any amplifier of a long rack is a few keystrokes or one tap away.
export class JumpList {
  constructor(list) {
    this.list = list;
    this.links = new Map();
  }

  // The amplifiers in the rack's order; links of amplifiers no longer in the rack go.
  setAmplifiers(names) {
    for (const [name, item] of this.links) {
      if (!names.includes(name)) {
        item.remove();
        this.links.delete(name);
      }
    }
    for (const name of names) {
      let item = this.links.get(name);
      if (!item) {
        item = document.createElement('li');
        const link = document.createElement('a');
        link.href = `#${amplifierId(name)}`;
        const lamp = document.createElement('span');
        lamp.className = 'lamp-mark';
        lamp.setAttribute('aria-hidden', 'true');
        link.append(lamp, name);
        item.append(link);
        this.links.set(name, item);
      }
      this.list.append(item);
    }
  }

  // The amplifier's lamp as its block shows it: the colour by state, the words for whoever cannot see it.
  showLamp(name, state, words) {
    const link = this.links.get(name)?.firstChild;
    if (!link) return;
    link.dataset.state = state;
    link.title = `${name}: ${words}`;
    link.setAttribute('aria-description', words);
  }
}
