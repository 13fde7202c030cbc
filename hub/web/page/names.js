// The six rows of a channel strip under the names the hub's JSON uses, with what the page shows for them.
export const ROWS = [
  { name: 'gain', label: 'Gain (dB)', spoken: 'gain', max: 66 },
  { name: 'limit', label: 'Limit (dBFS)', spoken: 'limit', max: 18 },
  { name: 'limiter', label: 'Limiter', spoken: 'limiter' },
  { name: 'phantom', label: 'Phantom', spoken: 'phantom power' },
  { name: 'pad', label: '10 dB Pad', spoken: '10 dB pad' },
  { name: 'filter', label: 'HP Filter', spoken: 'high-pass filter' },
];

export const CHANNELS = [1, 2, 3, 4];

export function isSwitch(row) {
  return row.max === undefined;
}

// A level as the window shows it: gain in dB, the limit as minus dBFS.
export function levelText(row, value) {
  if (row.name === 'limit') return value === 0 ? '0 dBFS' : `\u2212${value} dBFS`;
  return `${value} dB`;
}

export function switchText(on) {
  return on ? 'On' : 'Off';
}

// The one accessible name of a control: "Amplifier stage-left, channel 2, gain", or with the channel's name
// "Amplifier stage-left, channel 2 Kick In, gain".
export function controlName(amplifier, channel, row, name = '') {
  return `Amplifier ${amplifier}, channel ${channel}${name ? ` ${name}` : ''}, ${row.spoken}`;
}

// A channel strip's title: "Channel 2", or "2 · Kick In" once the channel has a name.
export function channelTitle(channel, name) {
  return name ? `${channel} \u00b7 ${name}` : `Channel ${channel}`;
}

// The link lamp's words for each state the hub reports; a link that is down reads differently when the amplifier was
// never reached since the hub started. "unknown" is the page's own: the hub itself is out of reach.
export const LINK_TEXT = {
  up: 'connected',
  connecting: 'connecting',
  down: 'reconnecting after a loss',
  neverReached: 'never reached since the hub started',
  updating: 'taking an update',
  unknown: 'unknown (hub out of reach)',
};

// "next try in 8 s" while an attempt is ahead, "trying now" once its time has come.
export function countdownText(leftMs, soon = 'trying now') {
  return leftMs > 0 ? `next try in ${Math.ceil(leftMs / 1000)} s` : soon;
}

// The id of an amplifier's block, the target of its link in the jump list. The hub takes names of letters, digits,
// "-" and "_" only; anything else would be escaped, so that no name can break the id or the link to it.
export function amplifierId(name) {
  return `amp-${name.replace(/[^A-Za-z0-9_-]/g, (c) => `_${c.codePointAt(0).toString(16)}_`)}`;
}

// The channel the hub reads as all four of an amplifier's.
export const ALL_CHANNELS = '*';

// The links between an amplifier's channels the hub allows, as the header's "Links" list offers them.
export const LINK_CHOICES = [
  { text: 'none', links: [] },
  { text: '1-2', links: [[1, 2]] },
  { text: '3-4', links: [[3, 4]] },
  { text: '1-2 and 3-4', links: [[1, 2], [3, 4]] },
  { text: 'all', links: [[1, 2, 3, 4]] },
];

// "channel 4", "channels 1 and 2", "channels 1, 2, 3 and 4".
export function channelsText(channels) {
  if (channels.length === 1) return `channel ${channels[0]}`;
  return `channels ${channels.slice(0, -1).join(', ')} and ${channels[channels.length - 1]}`;
}
