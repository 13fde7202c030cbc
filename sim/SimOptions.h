#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QString>
#include <QStringList>

// How the emulator is started: where it listens, what it remembers, and which faults it plays.
struct SimOptions {
    QHostAddress address = QHostAddress::LocalHost;
    quint16 port = 10001; // 0: any free port (tests)
    QByteArray settings;  // the 28-character settings string to start from; empty: all zero
    QString stateFile;    // load at start, save on every change; empty: none
    QString updateOut;    // write each received update as an Intel HEX file here; empty: none
    QByteArray filler;    // the 3 characters after "d" in every settings reply; empty: vary per reply
    bool noAck = false;   // never answer "X"
    int ackDelayMs = 0;   // answer "X" this late
    int replyDelayMs = 0; // answer "dump" this late
    int chunk = 0;        // >0: send every answer in pieces of this many bytes, each written and flushed separately
    int dropAfter = 0;    // >0: close the link after this many commands (settings and "dump"; the last is answered)
    bool noise = false;   // send unsolicited bytes now and then
    int noiseIntervalMs = 200;
    int updateIdleMs = 1000; // an update ends after this long without data
    bool quiet = false;      // no log lines on standard output
    int piecePauseMs = 10;   // the pause between two separate writes, so that they arrive as separate reads
};

// The command line read: the options, or a request for help, or what is wrong with it.
struct SimOptionsParse {
    SimOptions options;
    bool helpRequested = false;
    bool versionRequested = false;
    QString error; // empty when the command line was valid
};

// Reads the arguments after the program name: --listen ADDR:PORT, --settings S, --state-file P, --update-out P,
// --filler ABC, --no-ack, --ack-delay MS, --reply-delay MS, --chunk N, --drop-after N, --noise, --noise-interval MS,
// --update-idle MS, --quiet, --help, --version. A value may follow its flag or be joined to it with "=".
SimOptionsParse parseSimOptions(const QStringList& arguments);

// The text of --help, documenting every flag.
QString simHelpText();
