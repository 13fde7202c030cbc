#pragma once

// The hub's intervals in milliseconds. The program keeps these; tests pass shorter ones through the same code.
struct HubTimings {
    int replyTimeout = 2000;   // for the amplifier's "X" and for its settings reply
    int poll = 5000;           // settings read while idle
    int firstRetry = 1000;     // the pause before the first new attempt after a failure; it doubles each time
    int maxRetry = 10000;      // ... up to this: a rack plugged back is in use again within seconds
    int connectTimeout = 5000; // a connect attempt that has not succeeded by then has failed
    int deliveryPoll = 20;     // how often an update's delivery is checked
    int updateIdle = 1500;     // longer than the amplifier waits before it ends an update that has no end record
    int stopTimeout = 5000;    // the longest a stop waits for in-flight work before it closes everything
    int oscLease = 10000;      // an OSC subscriber gets feedback this long after its last /ostrel/subscribe
    int webRequest = 5000;     // an HTTP request arrives whole within this, from its first byte
    int webIdle = 15000;       // an HTTP connection waits this long for its next request
    int webPing = 30000;       // a WebSocket that has not answered the last ping by the next one is closed
    int stateWriteGap = 1000;  // the least time between two writes of one state file
};
