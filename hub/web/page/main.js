import { Connection } from './connection.js';
import { HistoryList } from './history-list.js';
import { JumpList } from './jump-list.js';
import { LevelConfirm } from './level-confirm.js';
import { PhantomConfirm } from './phantom-confirm.js';
import { Rack } from './rack.js';
import { RecallSafes } from './recall-safes.js';
import { ScenesPanel } from './scenes-panel.js';

// The page put together: the connection to the hub, the rack it shows, the phantom power and large step questions, the banner when
// the hub is out of reach and the token form when the hub wants the operator token before changes.
const TOKEN_KEY = 'ostrel-hub-token';
const banner = document.getElementById('banner');
const accessLine = document.getElementById('access');
const tokenForm = document.getElementById('token-form');
const tokenInput = document.getElementById('token');
const tokenReason = document.getElementById('token-reason');
const phantom = new PhantomConfirm(document.getElementById('phantom-confirm'));
const level = new LevelConfirm(document.getElementById('level-confirm'));

let connection = null;
const rack = new Rack(
  document.getElementById('rack'),
  new JumpList(document.getElementById('jump-list')),
  (message) => connection.send(message),
  { phantom, level }
);

const safes = new RecallSafes(document.getElementById('rack'));
const scenes = new ScenesPanel(document.getElementById('scenes-body'), document.getElementById('scene-preview'),
                               phantom, safes);
// The History section: the recent changes, each with Undo, which goes through the rack's rules as any change does.
const history = new HistoryList(document.getElementById('history-body'), (entry) => rack.undo(entry));
let historyId = 0;
// After every rack (on joining, after the token, after a reconnect): the entries this page has not seen.
function askForHistory() {
  connection.send({ type: 'history', id: `history-${++historyId}`, after: history.lastSeq() });
}

function askForToken(reason) {
  tokenReason.textContent = reason;
  tokenForm.hidden = false;
}

// The token entered once in this tab is sent again after every reconnect; one the hub turns down is forgotten.
let tokenSent = false;
function sendToken() {
  const token = sessionStorage.getItem(TOKEN_KEY);
  if (token === null) return false;
  tokenSent = connection.send({ type: 'auth', token });
  return tokenSent;
}

function accessRefused(reason) {
  if (tokenSent) {
    tokenSent = false;
    sessionStorage.removeItem(TOKEN_KEY);
    askForToken(reason);
  } else if (!sendToken()) {
    askForToken(reason);
  }
}

function showAccess(access) {
  accessLine.hidden = access === 'control';
  if (access === 'observe') {
    accessLine.textContent = 'Read only: enter the operator token to change settings.';
    if (!tokenSent && !sendToken()) askForToken('');
  } else if (access === 'control') {
    tokenSent = false;
    tokenForm.hidden = true;
  }
  rack.setUsable(access === 'control' && connection.isOpen());
  history.setUsable(access === 'control' && connection.isOpen());
}

// The hub out of reach, with the time to the page's next attempt counting down.
let bannerTimer = null;
// The banner stays at the window's top; the amplifiers' headers stop below it.
new ResizeObserver(() => document.documentElement.style.setProperty('--banner-height', `${banner.offsetHeight}px`))
  .observe(banner);
// The banner is an alert, read out when it appears; the count is hidden from screen readers, which would read every
// new number.
function showBanner(retryAt) {
  const count = document.createElement('span');
  count.setAttribute('aria-hidden', 'true');
  banner.replaceChildren(
    'No connection to the hub: trying again ',
    count,
    '. The values shown are the last known; nothing can be changed until the hub is back.'
  );
  const write = () => {
    const left = retryAt - performance.now();
    count.textContent = left > 0 ? `in ${Math.ceil(left / 1000)} s` : 'now';
    if (left <= 0) clearInterval(bannerTimer);
  };
  clearInterval(bannerTimer);
  bannerTimer = setInterval(write, 250);
  write();
  banner.hidden = false;
}

const url = new URL('ws', window.location.href);
url.protocol = window.location.protocol === 'https:' ? 'wss:' : 'ws:';
connection = new Connection(url.href, {
  opened() {
    tokenSent = false;
    clearInterval(bannerTimer);
    banner.hidden = true;
    banner.textContent = '';
  },
  closed(pause) {
    phantom.dismiss();
    level.dismiss();
    rack.connectionLost();
    history.setUsable(false);
    showBanner(performance.now() + pause);
  },
  received(message) {
    if (message.type === 'rack') {
      rack.received(message);
      showAccess(message.access);
      scenes.refresh();
      safes.refresh();
      askForHistory();
    } else if (message.type === 'scenes') {
      scenes.show(message.scenes);
    } else if (message.type === 'safes') {
      safes.apply(message.amplifier, message.safes);
    } else if (message.type === 'history') {
      history.add(message.entries ?? []);
    } else if (message.type === 'access') {
      accessRefused(message.reason);
    } else {
      rack.received(message);
    }
  },
});

tokenForm.addEventListener('submit', (event) => {
  event.preventDefault();
  sessionStorage.setItem(TOKEN_KEY, tokenInput.value);
  tokenInput.value = '';
  sendToken();
});

connection.start();
