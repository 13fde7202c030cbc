#pragma once

#include "HostAddress.h"
#include "ScanTargets.h"
#include "SettingNames.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <chrono>

// The exit status of ostrel-ctl.
enum ExitStatus {
    ExitDone = 0,          // every amplifier did what was asked
    ExitFailed = 1,        // at least one amplifier refused, did not answer, lost the link or still differs
    ExitUsage = 2,         // the command line is wrong, or a phantom power change was not allowed
    ExitFileRejected = 3,  // the update file or the snapshot was rejected; nothing was sent
    ExitInterrupted = 130, // SIGINT (Ctrl+C): no further amplifier was started
    ExitTerminated = 143,  // SIGTERM: no further amplifier was started
};

enum class CtlCommand { Get, Set, Save, Restore, Diff, Check, Update, Watch, Scan };

// What the command line asks for.
struct CtlOptions {
    CtlCommand command = CtlCommand::Get;
    QList<HostAddress> hosts;     // from the arguments, then from each --hosts file, in order
    QList<SettingChange> changes; // set: every SETTING, in order, * spelled out
    QString file;                 // save, restore, diff: the snapshot; check, update: the update file
    bool json = false;
    std::chrono::milliseconds timeout{2000};
    int jobs = 16;
    bool allowPhantom = false;
    bool verbose = false;
    std::chrono::milliseconds interval{2000}; // watch: between two readings of the settings
    ScanTargets scanTargets;                  // scan: every RANGE, on every --port
    QString hostsOut;                         // scan: where the hosts found are written, when given
    bool mdns = false;                        // scan: what the local network announces instead of ranges
};

// The command line read: the options, or --help or --version, or what is wrong (exit status 2).
struct CtlParse {
    CtlOptions options;
    bool helpRequested = false;
    bool versionRequested = false;
    QString error;
    QStringList notes; // for standard error, such as a host given twice
};

// Reads the arguments after the program name. Options may stand anywhere and take their value as the next argument
// or joined with "="; "--" ends the options. An amplifier named twice (the same address and port) is served once.
CtlParse parseCtlArguments(const QStringList& arguments);

QString ctlHelpText();
