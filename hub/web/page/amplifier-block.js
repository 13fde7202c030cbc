import { CHANNELS, LINK_TEXT, ROWS, amplifierId, countdownText } from './names.js';
import { AllChannelsStrip } from './all-channels-strip.js';
import { AmplifierNotices } from './amplifier-notices.js';
import { ChannelLinks } from './channel-links.js';
import { ChannelStrip } from './channel-strip.js';

// One amplifier of the rack: its name, address, link lamp and channel links, its "All channels" strip and its four
// channel strips. Its controls work only while the hub's link to it is up and this page may change settings;
// otherwise they keep the last values.
export class AmplifierBlock {
  // The listener hears what the operator does: asked(channel, row, value, from) a change picked on a channel;
  // stepped(row, sign, size) and switched(row, on) on all channels; retry() is "Retry now"; linksChosen(links) a
  // choice of links; renamed(channel, name) a name given to a channel; and lampShown(state, words) hears every change
  // of the lamp.
  constructor(amplifier, listener) {
    this.name = amplifier.name;
    this.linkState = 'connecting';
    this.element = document.createElement('section');
    this.element.className = 'amplifier';
    this.element.dataset.amplifier = amplifier.name;
    // The target of the amplifier's link in the jump list: focus lands on the block, and the next Tab in it.
    this.element.id = amplifierId(amplifier.name);
    this.element.tabIndex = -1;
    this.lampShown = listener.lampShown;
    this.usable = false;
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
    // The words and the count in one box beside the lamp's dot, wrapping as one text.
    this.lampText = document.createElement('span');
    this.lamp.append(this.lampText);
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
    this.retryButton.addEventListener('click', () => listener.retry());
    this.links = new ChannelLinks(amplifier.name, listener.linksChosen);
    header.append(title, this.address, this.lamp, this.retryButton, this.links.element);
    const channels = document.createElement('div');
    channels.className = 'channels';
    this.all = new AllChannelsStrip(amplifier.name, listener.stepped, listener.switched);
    this.strips = CHANNELS.map((channel) =>
      new ChannelStrip(this.name, channel, (row, value, from) => listener.asked(channel, row, value, from),
        (name) => listener.renamed(channel, name)));
    channels.append(this.all.element, ...this.strips.map((strip) => strip.element));
    this.notices = new AmplifierNotices();
    this.element.append(header, this.notices.element, channels);
    this.update(amplifier);
  }

  update(amplifier) {
    this.address.textContent = amplifier.address;
    this.setLink(amplifier.link);
    if (amplifier.settings) this.setSettings(amplifier.settings);
    this.setLinks(amplifier.links ?? []);
    this.setNames(amplifier.names ?? []);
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
    if (this.lampText.firstChild?.nodeValue !== this.lampWords || this.lampText.childNodes.length !== 2) {
      this.lampText.replaceChildren(document.createTextNode(this.lampWords), this.lampCount);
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
    this.enableAll();
  }

  // names: the channels' names, channel 1 first, '' for none.
  setNames(names) {
    this.strips.forEach((strip, index) => strip.setName(names[index] ?? ''));
  }

  setEnabled(enabled) {
    // Names are the hub's, given whether the amplifier answers or not.
    for (const strip of this.strips) strip.title.setEnabled(enabled);
    this.retryButton.hidden = !(enabled && this.linkState === 'down');
    // The links are the hub's, kept whether the amplifier answers or not.
    this.links.setEnabled(enabled);
    this.usable = enabled && this.linkState === 'up';
    for (const strip of this.strips) strip.setEnabled(this.usable);
    this.enableAll();
  }

  // The "All channels" strip acts on every channel, so it waits until all of them have been read.
  enableAll() {
    this.all.setEnabled(this.usable && this.strips.every((strip) => strip.known()));
  }

  // links: the hub's groups of linked channels, as [[1, 2], [3, 4]].
  setLinks(links) {
    this.links.setLinks(links);
    for (const strip of this.strips) strip.setLink(this.group(strip.channel));
  }

  // This page's choice of links `id` ended; reason says why the hub refused it, '' when it did not.
  settleLinks(id, reason) {
    this.links.settle(id);
    this.notices.setLinksRefused(reason);
  }

  // The channels a change to `channel` goes to: its linked group, or itself alone.
  group(channel) {
    return this.links.group(channel);
  }

  strip(channel) {
    return this.strips[channel - 1];
  }
}
