import { AmplifierBlock } from './amplifier-block.js';
import { isSwitch } from './names.js';
import { showNotApplied } from './not-applied-notice.js';

const LOST_BEFORE_ANSWER = 'no answer: the connection to the hub was lost before the amplifier confirmed';
const OUTCOMES_WITHOUT_NOTE = new Set(['confirmed', 'superseded']);
// The bound until the hub has said its own (--page-max-step).
const DEFAULT_MAX_STEP = 6;

// The rack as the hub reports it: one block per amplifier, the requests this page has sent and which control each
// belongs to, and whether the page may change anything at all (connected, and with control access).
export class Rack {
  // jumpList lists the amplifiers; send(message) returns false when it could not send; confirmPhantom(amplifier,
  // channel, on) and confirmLevel(amplifier, channel, row, from, to, bound) resolve to true when the operator
  // confirmed.
  constructor(element, jumpList, send, confirmPhantom, confirmLevel) {
    this.element = element;
    this.jumpList = jumpList;
    this.send = send;
    this.confirmPhantom = confirmPhantom;
    this.confirmLevel = confirmLevel;
    this.maxStep = DEFAULT_MAX_STEP;
    this.blocks = new Map();
    this.requests = new Map();
    this.nextId = 1;
    this.seq = -1;
    this.usable = false;
  }

  received(message) {
    switch (message.type) {
      case 'rack':
        return this.showRack(message);
      case 'settings':
        if (this.isNew(message)) {
          const block = this.blocks.get(message.amplifier);
          // "who" is null for the first read of an amplifier, and missing from an older hub's events.
          block?.setSettings(message.settings, message.who ?? null);
          // Settings pushed by the hub were read from the amplifier.
          block?.notices.setLastKnown(false);
        }
        return;
      case 'changedWhileAway':
        if (this.isNew(message)) {
          this.blocks.get(message.amplifier)?.notices.showChangedWhileAway(message.lastKnown, message.settings,
            (found) => this.restore(message.amplifier, found));
        }
        return;
      case 'link':
        if (this.isNew(message)) {
          const block = this.blocks.get(message.amplifier);
          block?.setLink(message.link);
          block?.setEnabled(this.usable);
        }
        return;
      case 'result':
        // A change replaced by a newer one to the same setting is no fault: the newer one decides what shows.
        return this.settle(message.id, OUTCOMES_WITHOUT_NOTE.has(message.outcome) ? '' : message.reason,
          message.settings);
      case 'error':
        return this.settle(message.id, message.error, null);
      case 'notApplied':
        if (this.isNew(message)) {
          const block = this.blocks.get(message.amplifier);
          if (block) showNotApplied(block.notices, message);
        }
        return;
    }
  }

  // Events up to the rack's sequence number are in the rack already.
  isNew(message) {
    if (message.seq <= this.seq) return false;
    this.seq = message.seq;
    return true;
  }

  // The whole rack, on joining: blocks of amplifiers already shown are updated in place, so focus stays.
  showRack(message) {
    this.seq = message.seq;
    if (Number.isInteger(message.pageMaxStep) && message.pageMaxStep > 0) this.maxStep = message.pageMaxStep;
    const names = new Set(message.amplifiers.map((amplifier) => amplifier.name));
    for (const [name, block] of this.blocks) {
      if (!names.has(name)) {
        block.element.remove();
        this.blocks.delete(name);
      }
    }
    for (const amplifier of message.amplifiers) {
      let block = this.blocks.get(amplifier.name);
      if (block) {
        block.update(amplifier);
      } else {
        block = new AmplifierBlock(
          amplifier,
          (channel, row, value, from) => this.ask(amplifier.name, channel, row, value, from),
          () => this.usable && this.send({ type: 'retry', id: this.nextId++, amplifier: amplifier.name }),
          (state, words) => this.jumpList.showLamp(amplifier.name, state, words)
        );
        this.blocks.set(amplifier.name, block);
      }
      this.element.append(block.element);
    }
    this.jumpList.setAmplifiers(message.amplifiers.map((amplifier) => amplifier.name));
    // A new block's lamp was lit before its link in the list existed.
    for (const [name, block] of this.blocks) this.jumpList.showLamp(name, block.lamp.dataset.state, block.lampWords);
    this.setUsable(this.usable);
  }

  setUsable(usable) {
    this.usable = usable;
    for (const block of this.blocks.values()) block.setEnabled(usable);
  }

  // The connection to the hub is gone: what was pending has no known outcome, so each control goes back to the
  // value last confirmed and says so.
  connectionLost() {
    this.setUsable(false);
    for (const block of this.blocks.values()) block.setHubLost();
    for (const id of [...this.requests.keys()]) this.settle(id, LOST_BEFORE_ANSWER, null);
  }

  // Every change the operator makes on the page passes here, so that no key, tap or pick from a list escapes the two
  // questions: phantom power always, and a level moved by more than the bound in one go.
  ask(amplifier, channel, row, value, from) {
    if (row.name === 'phantom') {
      this.confirmPhantom(amplifier, channel, value).then((confirmed) => {
        if (confirmed) this.request(amplifier, channel, row, value, true);
      });
      return false;
    }
    if (!isSwitch(row) && from !== null && Math.abs(value - from) > this.maxStep) {
      this.confirmLevel(amplifier, channel, row, from, value, this.maxStep).then((confirmed) => {
        if (confirmed) this.request(amplifier, channel, row, value, false);
      });
      return false;
    }
    return this.request(amplifier, channel, row, value, false);
  }

  // Back to the last known settings, as the operator chose from the list the notice showed: each difference as a
  // change of its own; phantom power still asks first.
  async restore(amplifier, found) {
    const phantom = found.filter((difference) => difference.row.name === 'phantom');
    for (const difference of found) {
      if (difference.row.name !== 'phantom') this.request(amplifier, difference.channel, difference.row, difference.then, false);
    }
    for (const difference of phantom) {
      if (await this.confirmPhantom(amplifier, difference.channel, difference.then)) {
        this.request(amplifier, difference.channel, difference.row, difference.then, true);
      }
    }
  }

  request(amplifier, channel, row, value, allowPhantom) {
    const id = this.nextId++;
    const message = { type: 'set', id, amplifier, channel, setting: row.name, value };
    if (allowPhantom) message.allowPhantom = true;
    if (!this.usable || !this.send(message)) return false;
    this.requests.set(id, { amplifier, channel, row: row.name });
    this.blocks.get(amplifier).strip(channel).setPending(row.name, value, id);
    return true;
  }

  settle(id, reason, settings) {
    const request = this.requests.get(id);
    if (!request) return;
    this.requests.delete(id);
    const block = this.blocks.get(request.amplifier);
    if (!block) return;
    if (settings) block.setSettings(settings);
    block.strip(request.channel).settle(request.row, id, reason);
  }
}
