import { sceneRequest, scenePath } from './scene-api.js';

// The Scenes section: the scenes the hub keeps, each with Recall, Rename, Delete and Export and a Phantom toggle (the
// scene's own flag: its recall over OSC may switch phantom power, where the hub allows it); a field to save the rack
// as a new scene and a file to import. Recall first shows the preview (what would change, now -> then, and what would
// be left and why), with a choice to include phantom power, which then asks the phantom question; the outcomes follow.
const words = { change: 'change', confirmed: 'confirmed', left: 'left', 'not recalled': 'not recalled' };

function valueText(value) {
  if (value === true) return 'on';
  if (value === false) return 'off';
  return value === null || value === undefined ? '-' : String(value);
}

function itemText(item) {
  if (!item.channel) return `${item.amplifier}: ${item.outcome}, ${item.reason}`;
  const channel = item.name ? `channel ${item.channel} · ${item.name}` : `channel ${item.channel}`;
  const change = `${item.amplifier}, ${channel}, ${item.setting}: ${valueText(item.now)} -> ${valueText(item.then)}`;
  return item.outcome === 'change' ? change : `${change} (${item.outcome}${item.reason ? `: ${item.reason}` : ''})`;
}

export class ScenesPanel {
  // body is #scenes-body; dialog the preview dialog; phantom the phantom question; safes the strips' safes.
  constructor(body, dialog, phantom, safes) {
    this.body = body;
    this.dialog = dialog;
    this.phantom = phantom;
    this.safes = safes;
    this.list = document.createElement('ul');
    this.list.className = 'scene-list';
    const save = document.createElement('form');
    save.className = 'scene-save';
    this.nameInput = document.createElement('input');
    this.nameInput.id = 'scene-name';
    this.nameInput.required = true;
    this.nameInput.maxLength = 64;
    const label = document.createElement('label');
    label.htmlFor = 'scene-name';
    label.textContent = 'New scene';
    const saveButton = document.createElement('button');
    saveButton.type = 'submit';
    saveButton.textContent = 'Save';
    save.append(label, this.nameInput, saveButton);
    save.addEventListener('submit', (event) => { event.preventDefault(); this.save(); });
    const importLabel = document.createElement('label');
    importLabel.className = 'scene-import';
    importLabel.textContent = 'Import';
    this.importInput = document.createElement('input');
    this.importInput.type = 'file';
    this.importInput.accept = 'application/json,.json';
    this.importInput.addEventListener('change', () => this.importFile());
    importLabel.append(this.importInput);
    this.status = document.createElement('p');
    this.status.className = 'scene-status';
    this.status.setAttribute('role', 'status');
    body.append(this.list, save, importLabel, this.status);

    this.changes = dialog.querySelector('#scene-changes');
    this.left = dialog.querySelector('#scene-left');
    this.includePhantom = dialog.querySelector('#scene-phantom');
    this.title = dialog.querySelector('#scene-preview-title');
    this.includePhantom.addEventListener('change', () => this.preview(this.scene));
    dialog.addEventListener('close', () => {
      if (dialog.returnValue === 'confirm') this.recall(this.scene);
    });
  }

  async refresh() {
    try {
      const { json } = await sceneRequest('GET', '/api/scenes');
      this.show(json.scenes);
    } catch { /* no read access yet */ }
  }

  show(scenes) {
    // The list is drawn anew: the control that had the keyboard's focus gets it back.
    const focused = this.list.contains(document.activeElement) ? document.activeElement.getAttribute('aria-label') : null;
    this.list.replaceChildren(...scenes.map((scene) => {
      const item = document.createElement('li');
      item.dataset.scene = scene.name;
      const name = document.createElement('span');
      name.className = 'scene-name';
      name.textContent = scene.name;
      const button = (text, action) => {
        const element = document.createElement('button');
        element.type = 'button';
        element.textContent = text;
        element.setAttribute('aria-label', `${text} scene ${scene.name}`);
        element.addEventListener('click', action);
        return element;
      };
      item.append(name,
        button('Recall', () => { this.includePhantom.checked = false; this.preview(scene.name); }),
        button('Rename', () => this.rename(scene.name)),
        button('Delete', () => this.remove(scene.name)),
        button('Export', () => this.exportFile(scene.name)),
        this.phantomToggle(scene));
      return item;
    }));
    if (focused !== null)
      [...this.list.querySelectorAll('button')].find((control) => control.getAttribute('aria-label') === focused)?.focus();
  }

  phantomToggle(scene) {
    const toggle = document.createElement('button');
    toggle.type = 'button';
    toggle.className = 'scene-phantom';
    toggle.textContent = 'Phantom';
    toggle.setAttribute('aria-pressed', String(scene.phantom === true));
    toggle.setAttribute('aria-label', `Phantom power in OSC recalls of scene ${scene.name}`);
    toggle.title = 'A recall of this scene from OSC may switch phantom power (when the hub runs with --osc-allow-phantom)';
    toggle.addEventListener('click', () => this.setPhantom(scene.name, scene.phantom !== true));
    return toggle;
  }

  setPhantom(name, phantom) {
    this.run(() => sceneRequest('PUT', `${scenePath(name)}/phantom`, { phantom }),
             phantom ? `Scene ${name} may switch phantom power in OSC recalls.`
                     : `Scene ${name} leaves phantom power in OSC recalls.`);
  }

  async run(action, done) {
    try {
      await action();
      if (done) this.status.textContent = done;
    } catch (error) {
      this.status.textContent = error.message;
    }
  }

  save() {
    const name = this.nameInput.value;
    this.run(async () => { await sceneRequest('POST', '/api/scenes', { name }); this.nameInput.value = ''; },
             `Saved scene ${name}.`);
  }

  rename(name) {
    const newName = window.prompt(`New name for scene ${name}`, name);
    if (newName && newName !== name)
      this.run(() => sceneRequest('POST', `${scenePath(name)}/rename`, { name: newName }), `Renamed to ${newName}.`);
  }

  remove(name) {
    if (window.confirm(`Delete scene ${name}?`))
      this.run(() => sceneRequest('DELETE', scenePath(name)), `Deleted scene ${name}.`);
  }

  exportFile(name) {
    this.run(async () => {
      const { text } = await sceneRequest('GET', `${scenePath(name)}/file`);
      const link = document.createElement('a');
      link.href = URL.createObjectURL(new Blob([text], { type: 'application/json' }));
      link.download = `${name}.json`;
      link.click();
      URL.revokeObjectURL(link.href);
    });
  }

  importFile() {
    const file = this.importInput.files[0];
    if (!file) return;
    const name = file.name.replace(/\.json$/i, '');
    this.run(async () => {
      await sceneRequest('PUT', `${scenePath(name)}/file`, await file.text());
      this.importInput.value = '';
    }, `Imported scene ${name}.`);
  }

  async preview(name) {
    this.scene = name;
    this.run(async () => {
      const phantom = this.includePhantom.checked;
      const { json } = await sceneRequest('GET', `${scenePath(name)}/preview${phantom ? '?phantom=true' : ''}`);
      this.title.textContent = `Recall scene ${name}?`;
      const entry = (item) => {
        const line = document.createElement('li');
        line.textContent = itemText(item);
        line.dataset.outcome = words[item.outcome] || item.outcome;
        if (item.channel) line.append(' ', this.rowSafe(item));
        return line;
      };
      const changes = json.items.filter((item) => item.outcome === 'change');
      this.changes.replaceChildren(...(changes.length ? changes.map(entry) : [Object.assign(
        document.createElement('li'), { textContent: 'Nothing to change.' })]));
      this.left.replaceChildren(...json.items.filter((item) => item.outcome !== 'change').map(entry));
      this.pendingPhantom = changes.filter((item) => item.setting === 'phantom');
      this.dialog.returnValue = '';
      if (!this.dialog.open) this.dialog.showModal();
    });
  }

  // A "Safe" box for the row of an item: the row kept out of recalls from now on, and the preview shown anew.
  rowSafe(item) {
    const label = document.createElement('label');
    label.className = 'row-safe';
    const box = document.createElement('input');
    box.type = 'checkbox';
    box.checked = this.safes.safesOf(item.amplifier)[item.channel - 1].includes(item.setting);
    box.setAttribute('aria-label',
                     `Recall safe: amplifier ${item.amplifier} channel ${item.channel} ${item.setting}`);
    box.addEventListener('change', () => this.run(async () => {
      await this.safes.set(item.amplifier, item.channel, item.setting, box.checked);
      await this.preview(this.scene);
    }));
    label.append(box, ' Safe');
    return label;
  }

  async recall(name) {
    const phantom = this.includePhantom.checked && this.pendingPhantom.length > 0;
    if (phantom) {
      const amplifiers = [...new Set(this.pendingPhantom.map((item) => item.amplifier))].join(', ');
      const channels = this.pendingPhantom.map((item) => item.channel);
      const on = this.pendingPhantom.some((item) => item.then === true);
      if (!(await this.phantom.ask(amplifiers, channels, on))) {
        this.status.textContent = 'Recall cancelled: phantom power was not confirmed.';
        return;
      }
    }
    this.status.textContent = `Recalling scene ${name} ...`;
    this.run(async () => {
      // Phantom power is included only with the operator's answer to the phantom question, which the hub asks for.
      const { json } = await sceneRequest('POST', `${scenePath(name)}/recall`, { phantom, allowPhantom: phantom });
      const outcomes = document.createElement('ul');
      outcomes.className = 'scene-outcomes';
      for (const item of json.items) {
        const line = document.createElement('li');
        line.textContent = itemText(item);
        line.dataset.outcome = item.outcome;
        outcomes.append(line);
      }
      this.status.replaceChildren(`Scene ${name} recalled:`, outcomes);
    });
  }
}
