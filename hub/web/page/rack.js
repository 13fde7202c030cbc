import { AmplifierBlock } from './amplifier-block.js';
import { ChangeRequests } from './change-requests.js';
import { ROWS } from './names.js';
import { showNotApplied } from './not-applied-notice.js';

const OUTCOMES_WITHOUT_NOTE = new Set(['confirmed', 'superseded']);

// The rack as the hub reports it: one block per amplifier, in the page and in the jump list, the hub's messages
// taken to the blocks they concern, and whether the page may change anything at all (connected, and with control
// access). The changes the operator makes go through `changes`.
export class Rack {
  // jumpList lists the amplifiers; send(message) returns false when it could not send; questions: {phantom, level},
  // the dialogs that ask before a change.
  constructor(element, jumpList, send, questions) {
    this.element = element;
    this.jumpList = jumpList;
    this.blocks = new Map();
    this.changes = new ChangeRequests((amplifier) => this.blocks.get(amplifier), send, questions);
    this.send = send;
    this.seq = -1;
    this.usable = false;
    // This page's name requests waiting for the hub's answer, by id: {amplifier, channel}.
    this.namings = new Map();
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
            (found) => this.changes.restore(message.amplifier, found));
        }
        return;
      case 'link':
        if (this.isNew(message)) {
          const block = this.blocks.get(message.amplifier);
          block?.setLink(message.link);
          block?.setEnabled(this.usable);
        }
        return;
      case 'channelLinks':
        if (this.isNew(message)) this.blocks.get(message.amplifier)?.setLinks(message.links);
        return;
      case 'channelName':
        if (this.isNew(message)) this.blocks.get(message.amplifier)?.strip(message.channel)?.setName(message.name);
        return;
      case 'name':
        // The hub's answer to this page's name; the event that every page gets shows it.
        this.namings.delete(message.id);
        this.blocks.get(message.amplifier)?.strip(message.channel)?.setName(message.name);
        return;
      case 'links':
        // The hub's answer to this page's choice of links.
        this.blocks.get(message.amplifier)?.setLinks(message.links);
        return this.changes.settle(message.id, '', null);
      case 'result':
        // A change replaced by a newer one to the same setting is no fault: the newer one decides what shows.
        return this.changes.settle(message.id, OUTCOMES_WITHOUT_NOTE.has(message.outcome) ? '' : message.reason,
          message.settings, message.channels);
      case 'error':
        if (this.namings.has(message.id)) {
          const { amplifier, channel } = this.namings.get(message.id);
          this.namings.delete(message.id);
          return this.blocks.get(amplifier)?.strip(channel).title.refused(message.error);
        }
        return this.changes.settle(message.id, message.error, null);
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
    if (Number.isInteger(message.pageMaxStep) && message.pageMaxStep > 0) this.changes.maxStep = message.pageMaxStep;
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
        block = new AmplifierBlock(amplifier, this.listenerFor(amplifier.name));
        this.blocks.set(amplifier.name, block);
      }
      this.element.append(block.element);
    }
    this.jumpList.setAmplifiers(message.amplifiers.map((amplifier) => amplifier.name));
    // A new block's lamp was lit before its link in the list existed.
    for (const [name, block] of this.blocks) this.jumpList.showLamp(name, block.lamp.dataset.state, block.lampWords);
    this.setUsable(this.usable);
  }

  // What the operator does in one amplifier's block, and its lamp for the jump list.
  listenerFor(amplifier) {
    return {
      asked: (channel, row, value, from) => this.changes.ask(amplifier, channel, row, value, from),
      stepped: (row, sign, size) => this.changes.stepAll(amplifier, row, sign, size),
      switched: (row, on) => this.changes.switchAll(amplifier, row, on),
      linksChosen: (links) => this.changes.chooseLinks(amplifier, links),
      renamed: (channel, name) => this.rename(amplifier, channel, name),
      retry: () => this.usable && this.send({ type: 'retry', id: this.changes.nextId++, amplifier }),
      lampShown: (state, words) => this.jumpList.showLamp(amplifier, state, words),
    };
  }

  // An entry of the history undone: its value before, asked for as if picked on its channel, so that every question
  // (phantom power, a level moved past the bound) is asked and the outcome shows on the strip.
  undo(entry) {
    const block = this.blocks.get(entry.amplifier);
    const row = ROWS.find((candidate) => candidate.name === entry.setting);
    if (!block || !row || !this.usable) return false;
    return this.changes.ask(entry.amplifier, entry.channel, row, entry.before, block.strip(entry.channel).shown(row.name));
  }

  // A name given on a channel's title; false when it could not be sent.
  rename(amplifier, channel, name) {
    const id = this.changes.nextId++;
    if (!this.usable || !this.send({ type: 'name', id, amplifier, channel, name })) return false;
    this.namings.set(id, { amplifier, channel });
    return true;
  }

  setUsable(usable) {
    this.usable = usable;
    this.changes.usable = usable;
    for (const block of this.blocks.values()) block.setEnabled(usable);
  }

  // The connection to the hub is gone: no control can be used, what was pending has no known outcome, and no lamp
  // is known.
  connectionLost() {
    this.setUsable(false);
    for (const block of this.blocks.values()) block.setHubLost();
    this.changes.connectionLost();
  }
}
