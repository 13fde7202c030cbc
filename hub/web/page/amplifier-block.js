import { CHANNELS, LINK_TEXT, ROWS, amplifierId, countdownText } from './names.js';
import { AmplifierNotices } from './amplifier-notices.js';
import { ChannelStrip } from './channel-strip.js';

// One amplifier of the rack: its name, address and link lamp, and its four channel strips side by side. Its controls
// work only while the hub's link to it is up and this page may change settings; otherwise they keep the last values.
export class AmplifierBlock {
  // asked(channel, row, value, from) is a change the operator picked; retry() is "Retry now"; lampShown(state, words)
  // hears every change of the lamp.
  constructor(amplifier, asked, retry, lampShown) {
    this.name = amplifier.name;
    this.linkState = 'connecting';
    this.element = document.createElement('section');
    this.element.className = 'amplifier';
    this.element.dataset.amplifier = amplifier.name;
    // The target of the amplifier's link in the jump list: focus lands on the block, and the next Tab in it.
    this.element.id = amplifierId(amplifier.name);
    this.element.tabIndex = -1;
    this.lampShown = lampShown;
    const header = document.createElement('header');
    const title = document.createElement('h2');
    title.textContent = `Amplifier ${amplifier.name}`;
    this.element.setAttribute('aria-label', title.textContent);
    this.address = document.createElement('span');
    this.address.className = 'address';
    this.lamp = document.createElement('span');
    this.lamp.className = 'lamp';
    this.lamp.setAttribute('role', 'status');
    this.lampCount = document.createElement('span');
    this.lampCount.className = 'countdown';
    this.lampCount.setAttribute('aria-hidden', 'true');
    this.lampWords = '';
    this.retryAt = null;
    this.countdown = null;
    // While the link is down the hub tries again by itself; the operator may have it try at once.
    this.retryButton = document.createElement('button');
    this.retryButton.type = 'button';
    this.retryButton.className = 'retry';
    this.retryButton.textContent = 'Retry now';
    this.retryButton.setAttribute('aria-label', `Retry now: amplifier ${amplifier.name}`);
    this.retryButton.hidden = true;
    this.retryButton.addEventListener('click', () => retry());
    header.append(title, this.address, this.lamp, this.retryButton);
    const channels = document.createElement('div');
    channels.className = 'channels';
    this.strips = CHANNELS.map((channel) => new ChannelStrip(this.name, channel, (row, value, from) => asked(channel, row, value, from)));
    channels.append(...this.strips.map((strip) => strip.element));
    this.notices = new AmplifierNotices();
    this.element.append(header, this.notices.element, channels);
    this.update(amplifier);
  }

  update(amplifier) {
    this.address.textContent = amplifier.address;
    this.setLink(amplifier.link);
    if (amplifier.settings) this.setSettings(amplifier.settings);
    this.notices.setLastKnown(Boolean(amplifier.lastKnown && amplifier.settings));
  }

  // link: {"state", "reason", "reached", "retryInMs"} as the hub sends it (an older hub sends only the first two).
  setLink(link) {
    this.linkState = link.state;
    this.lamp.dataset.state = link.state;
    const neverReached = link.state === 'down' && link.reached === false;
    const words = (neverReached ? LINK_TEXT.neverReached : LINK_TEXT[link.state]) ?? link.state;
    this.lampWords = link.reason ? `${words}: ${link.reason}` : words;
    clearInterval(this.countdown);
    this.retryAt = Number.isFinite(link.retryInMs) ? performance.now() + link.retryInMs : null;
    if (this.retryAt !== null) this.countdown = setInterval(() => this.showLamp(), 250);
    this.showLamp();
  }

  // The lamp's words, with the time to the hub's next attempt counting down while the link is down.
  // The count is hidden from screen readers: the lamp is a live region, and a number read out every second is noise.
  showLamp() {
    const counting = this.retryAt !== null && this.linkState === 'down';
    const left = counting ? this.retryAt - performance.now() : 0;
    if (!counting || left <= 0) clearInterval(this.countdown);
    if (this.lamp.firstChild?.nodeValue !== this.lampWords || this.lamp.childNodes.length !== 2) {
      this.lamp.replaceChildren(document.createTextNode(this.lampWords), this.lampCount);
      this.lampShown(this.lamp.dataset.state, this.lampWords);
    }
    this.lampCount.textContent = counting ? `; ${countdownText(left)}` : '';
  }

  // The hub itself is out of reach: what the amplifier does now is not known, and the lamp says no more.
  setHubLost() {
    clearInterval(this.countdown);
    this.retryAt = null;
    this.linkState = 'unknown';
    this.lamp.dataset.state = 'unknown';
    this.lampWords = LINK_TEXT.unknown;
    this.showLamp();
  }

  // settings: {"gain": [four values], "limit": [...], ...} as the hub sends them; who: who caused them, if known.
  setSettings(settings, who = null) {
    this.strips.forEach((strip, index) => {
      const values = {};
      for (const row of ROWS) values[row.name] = settings[row.name]?.[index];
      strip.setConfirmed(values, who);
    });
  }

  setEnabled(enabled) {
    this.retryButton.hidden = !(enabled && this.linkState === 'down');
    const usable = enabled && this.linkState === 'up';
    for (const strip of this.strips) strip.setEnabled(usable);
  }

  strip(channel) {
    return this.strips[channel - 1];
  }
}
