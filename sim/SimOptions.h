#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QString>
#include <QStringList>

// How the emulator is started: where it listens, what it remembers, and which faults it plays.
struct SimOptions {
    QHostAddress address = QHostAddress::LocalHost;
    quint16 port = 10001;      // 0: any free port (tests)
    QByteArray settings;       // the 28-character settings string to start from; empty: all zero
    QString stateFile;         // load at start, save on every change; empty: none
    QString updateOut;         // write each received update as an Intel HEX file here; empty: none
    QByteArray filler;         // the 3 characters after "d" in every settings reply; empty: vary per reply
    bool noAck = false;        // never answer "X"
    bool keepSettings = false; // answer setting commands with "X" but keep the settings as they were
    int ackDelayMs = 0;        // answer "X" this late
    int replyDelayMs = 0;      // answer "dump" this late
    int chunk = 0;           // >0: send every answer in pieces of this many bytes, each written and flushed separately
    int dropAfter = 0;       // >0: close the link after this many commands (settings and "dump"; the last is answered)
    int dropUpdateAfter = 0; // >0: reset the link once this many bytes of an update's record frames have arrived
    int receiveBuffer = 0;   // >0: the size of each connection's receive buffer in bytes; 0: the system's
    bool noise = false;      // send unsolicited bytes now and then
    int noiseIntervalMs = 200;
    int updateIdleMs = 1000; // an update ends after this long without data
    bool quiet = false;      // no log lines on standard output
    int piecePauseMs = 10;   // the pause between two separate writes, so that they arrive as separate reads
    int count = 1;           // amplifiers served, each on its own port
    int only = 0;            // >0: the fault options apply to this amplifier alone (1 to count)
    QString logPrefix;       // put before every log line, to tell the amplifiers of one process apart
    bool keepHistory = true; // received() and updates() keep what came in; the program, which never reads them, does
                             // not, so that hundreds of amplifiers taking update after update stay small
};

// The most amplifiers one emulator serves.
inline constexpr int maxSimAmplifiers = 4096;

// The command line read: the options, or a request for help, or what is wrong with it.
struct SimOptionsParse {
    SimOptions options;
    bool helpRequested = false;
    bool versionRequested = false;
    QString error; // empty when the command line was valid
};

// Reads the arguments after the program name: --listen ADDR:PORT, --settings S, --state-file P, --update-out P,
// --filler ABC, --no-ack, --keep-settings, --ack-delay MS, --reply-delay MS, --chunk N, --drop-after N,
// --drop-update-after BYTES, --receive-buffer BYTES, --noise, --noise-interval MS, --update-idle MS, --count N,
// --only K, --quiet, --help, --version. A value may follow its flag or be joined to it with "=".
SimOptionsParse parseSimOptions(const QStringList& arguments);

// The options of amplifier `number` (1 to options.count) of a process that serves options.count of them: the port
// `number - 1` above the first (any free one with port 0), its own state and update files with the number put
// before the extension, its number before every log line, and the fault options only when it is the one --only
// names (or --only is not given). With one amplifier, the options as they are.
SimOptions amplifierOptions(const SimOptions& options, int number);

// "out.hex" with 3 is "out-3.hex", "state" is "state-3"; the folder's name is left alone.
QString numberedPath(const QString& path, int number);

// The text of --help, documenting every flag.
QString simHelpText();
