import { ALL_CHANNELS, CHANNELS, isSwitch } from './names.js';
import { levelDirection } from './step-button.js';

const LOST_BEFORE_ANSWER = 'no answer: the connection to the hub was lost before the amplifier confirmed';
// The bound until the hub has said its own (--page-max-step).
const DEFAULT_MAX_STEP = 6;

// The changes this page asks the hub for, from the operator's pick to the hub's answer. Every change passes here, so
// that no key, tap or pick from a list escapes the two questions (phantom power always, and a level moved by more
// than the bound in one go, on any channel it goes to); each shows pending on every channel it goes to (a linked
// group, or all four) until the hub says how it ended.
export class ChangeRequests {
  // blockOf(amplifier) is the amplifier's block; send(message) returns false when it could not send; questions:
  // {phantom, level}, the dialogs that ask first.
  constructor(blockOf, send, questions) {
    this.blockOf = blockOf;
    this.send = send;
    this.questions = questions;
    this.maxStep = DEFAULT_MAX_STEP;
    this.usable = false;
    this.requests = new Map();
    this.nextId = 1;
  }

  // A value picked on one channel (from: the value it showed until then); false when nothing was sent (yet).
  ask(amplifier, channel, row, value, from) {
    const block = this.blockOf(amplifier);
    const channels = block.group(channel);
    if (row.name === 'phantom') {
      this.questions.phantom.ask(amplifier, channels, value).then((confirmed) => {
        if (confirmed) this.request(amplifier, channel, channels, row, { value }, true);
      });
      return false;
    }
    if (!isSwitch(row)) {
      // Each channel of a linked group moves from its own value to the one asked for.
      const froms = channels.map((other) => (other === channel ? from : block.strip(other).shown(row.name)))
        .filter((shown) => shown !== null);
      if (froms.some((shown) => Math.abs(value - shown) > this.maxStep)) {
        this.questions.level.ask(amplifier, channels, row, froms, value, this.maxStep).then((confirmed) => {
          if (confirmed) this.request(amplifier, channel, channels, row, { value }, false);
        });
        return false;
      }
    }
    return this.request(amplifier, channel, channels, row, { value }, false);
  }

  // - (sign -1) or + (sign 1) on the "All channels" strip: each channel steps from its own value.
  stepAll(amplifier, row, sign, size) {
    const step = { step: levelDirection(row, sign) * size };
    if (size <= this.maxStep) return this.request(amplifier, ALL_CHANNELS, CHANNELS, row, step, false);
    this.questions.level.askStep(amplifier, CHANNELS, row, sign > 0, size, this.maxStep).then((confirmed) => {
      if (confirmed) this.request(amplifier, ALL_CHANNELS, CHANNELS, row, step, false);
    });
    return false;
  }

  // On or Off on the "All channels" strip.
  switchAll(amplifier, row, on) {
    if (row.name !== 'phantom') return this.request(amplifier, ALL_CHANNELS, CHANNELS, row, { value: on }, false);
    this.questions.phantom.ask(amplifier, CHANNELS, on).then((confirmed) => {
      if (confirmed) this.request(amplifier, ALL_CHANNELS, CHANNELS, row, { value: on }, true);
    });
    return false;
  }

  // Back to the last known settings, as the operator chose from the list the notice showed: each difference as a
  // change of its own; phantom power still asks first.
  async restore(amplifier, found) {
    const block = this.blockOf(amplifier);
    const back = (difference, allowPhantom) => this.request(amplifier, difference.channel,
      block.group(difference.channel), difference.row, { value: difference.then }, allowPhantom);
    const phantom = found.filter((difference) => difference.row.name === 'phantom');
    for (const difference of found) {
      if (difference.row.name !== 'phantom') back(difference, false);
    }
    for (const difference of phantom) {
      if (await this.questions.phantom.ask(amplifier, block.group(difference.channel), difference.then)) {
        back(difference, true);
      }
    }
  }

  // change: {value} or {step}; channel: the one sent (or "*"), channels: every one the change goes to.
  request(amplifier, channel, channels, row, change, allowPhantom) {
    const id = this.nextId++;
    const message = { type: 'set', id, amplifier, channel, setting: row.name, ...change };
    if (allowPhantom) message.allowPhantom = true;
    if (!this.usable || !this.send(message)) return false;
    this.requests.set(id, { amplifier, row: row.name, channels });
    const block = this.blockOf(amplifier);
    for (const each of channels) {
      const strip = block.strip(each);
      const value = change.step === undefined ? change.value
        : Math.min(row.max, Math.max(0, strip.shown(row.name) + change.step));
      strip.setPending(row.name, value, id);
    }
    return true;
  }

  // The links chosen in an amplifier's header.
  chooseLinks(amplifier, links) {
    const id = this.nextId++;
    const block = this.blockOf(amplifier);
    if (!this.usable || !this.send({ type: 'links', id, amplifier, links })) return block.links.show();
    this.requests.set(id, { amplifier, links: true });
    block.links.setPending(id);
  }

  // Request `id` ended: why it did not happen ('' when it did), the settings the hub sent with its end, and the
  // channels the hub says it went to.
  settle(id, reason, settings, channels = []) {
    const request = this.requests.get(id);
    if (!request) return;
    this.requests.delete(id);
    const block = this.blockOf(request.amplifier);
    if (!block) return;
    if (request.links) return block.settleLinks(id, reason);
    if (settings) block.setSettings(settings);
    for (const each of new Set([...request.channels, ...channels])) block.strip(each).settle(request.row, id, reason);
  }

  // The connection to the hub is gone: what was pending has no known outcome, so each control goes back to the
  // value last confirmed and says so.
  connectionLost() {
    for (const id of [...this.requests.keys()]) this.settle(id, LOST_BEFORE_ANSWER, null);
  }
}
