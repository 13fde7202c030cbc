import { CHANNELS, LINK_TEXT, ROWS } from './names.js';
import { AmplifierNotices } from './amplifier-notices.js';
import { ChannelStrip } from './channel-strip.js';

// One amplifier of the rack: its name, address and link lamp, and its four channel strips side by side. Its controls
// work only while the hub's link to it is up and this page may change settings; otherwise they keep the last values.
export class AmplifierBlock {
  constructor(amplifier, asked) {
    this.name = amplifier.name;
    this.linkState = 'connecting';
    this.element = document.createElement('section');
    this.element.className = 'amplifier';
    this.element.dataset.amplifier = amplifier.name;
    const header = document.createElement('header');
    const title = document.createElement('h2');
    title.textContent = `Amplifier ${amplifier.name}`;
    this.element.setAttribute('aria-label', title.textContent);
    this.address = document.createElement('span');
    this.address.className = 'address';
    this.lamp = document.createElement('span');
    this.lamp.className = 'lamp';
    this.lamp.setAttribute('role', 'status');
    header.append(title, this.address, this.lamp);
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

  setLink(link) {
    this.linkState = link.state;
    this.lamp.dataset.state = link.state;
    const words = LINK_TEXT[link.state] ?? link.state;
    this.lamp.textContent = link.reason ? `${words}: ${link.reason}` : words;
  }

  // settings: {"gain": [four values], "limit": [...], ...} as the hub sends them.
  setSettings(settings) {
    this.strips.forEach((strip, index) => {
      const values = {};
      for (const row of ROWS) values[row.name] = settings[row.name]?.[index];
      strip.setConfirmed(values);
    });
  }

  setEnabled(enabled) {
    const usable = enabled && this.linkState === 'up';
    for (const strip of this.strips) strip.setEnabled(usable);
  }

  strip(channel) {
    return this.strips[channel - 1];
  }
}
