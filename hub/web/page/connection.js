// The page's one WebSocket to the hub. It opens again by itself after a loss with a growing pause (1, 2, 4 ... 16 s),
// and pings the hub while idle, since phone browsers drop quiet sockets and a dead network shows no close: a hub that
// answers nothing within the pong wait counts as lost.
export class Connection {
  constructor(url, listener, timings = {}) {
    this.url = url;
    this.listener = listener;
    this.firstPause = timings.firstPause ?? 1000;
    this.lastPause = timings.lastPause ?? 16000;
    this.pingEvery = timings.pingEvery ?? 10000;
    this.pongWait = timings.pongWait ?? 8000;
    this.pause = this.firstPause;
    this.socket = null;
    this.pingTimer = null;
    this.pongTimer = null;
    this.retryTimer = null;
    this.nextPing = 1;
  }

  start() {
    this.open();
  }

  isOpen() {
    return this.socket !== null && this.socket.readyState === WebSocket.OPEN;
  }

  send(message) {
    if (!this.isOpen()) return false;
    this.socket.send(JSON.stringify(message));
    return true;
  }

  open() {
    this.retryTimer = null;
    const socket = new WebSocket(this.url);
    this.socket = socket;
    socket.onopen = () => {
      this.pause = this.firstPause;
      this.schedulePing();
      this.listener.opened();
    };
    socket.onmessage = (event) => {
      this.schedulePing();
      let message;
      try {
        message = JSON.parse(event.data);
      } catch {
        return; // the hub sends only JSON; anything else is not worth a word to the operator
      }
      if (message.type !== 'pong') this.listener.received(message);
    };
    socket.onclose = () => this.lost();
  }

  schedulePing() {
    clearTimeout(this.pingTimer);
    clearTimeout(this.pongTimer);
    this.pingTimer = setTimeout(() => {
      this.send({ type: 'ping', id: this.nextPing++ });
      this.pongTimer = setTimeout(() => this.lost(), this.pongWait);
    }, this.pingEvery);
  }

  // Called once per loss, by the socket's close or by a missing pong; the old socket is left behind unheard.
  lost() {
    if (this.socket === null) return;
    const socket = this.socket;
    this.socket = null;
    socket.onopen = socket.onmessage = socket.onclose = null;
    if (socket.readyState === WebSocket.OPEN || socket.readyState === WebSocket.CONNECTING) socket.close();
    clearTimeout(this.pingTimer);
    clearTimeout(this.pongTimer);
    const pause = this.pause;
    this.pause = Math.min(this.pause * 2, this.lastPause);
    this.retryTimer = setTimeout(() => this.open(), pause);
    this.listener.closed(pause);
  }
}
