// ostrel-ctl: the amplifiers from scripts. This reads the command line, runs it (CtlRun) and ends with its exit
// status; SIGINT and SIGTERM go to the run, which ends a watch and lets any other command end early.
#include "CtlOptions.h"
#include "CtlRun.h"
#include "DescriptorLimit.h"
#include "ShutdownSignals.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>

int main(int argc, char* argv[]) {
    // Before QCoreApplication, so that any thread Qt starts inherits the blocked signals.
    ShutdownSignals shutdownSignals;
    // Every amplifier served at once holds a connection: the shell's soft limit is no reason to serve fewer.
    raiseDescriptorLimit();

    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("ostrel-ctl"));
    QCoreApplication::setApplicationVersion(QStringLiteral(OSTREL_VERSION));

    const CtlParse parse = parseCtlArguments(QCoreApplication::arguments().mid(1));
    if (parse.helpRequested) {
        std::fputs(ctlHelpText().toLocal8Bit().constData(), stdout);
        return ExitDone;
    }
    if (parse.versionRequested) {
        std::printf("ostrel-ctl %s\n", OSTREL_VERSION);
        return ExitDone;
    }
    if (!parse.error.isEmpty()) {
        printMessage(parse.error + QStringLiteral("\nTry ostrel-ctl --help."));
        if (parse.options.json)
            printJsonError(parse.error);
        return ExitUsage;
    }
    for (const QString& note : parse.notes)
        printMessage(note);

    CtlRun run(parse.options);
    shutdownSignals.watch();
    QObject::connect(&shutdownSignals, &ShutdownSignals::received, &run, &CtlRun::stop);
    QObject::connect(&run, &CtlRun::finished, &application, &QCoreApplication::exit);
    QTimer::singleShot(0, &run, &CtlRun::start);
    return QCoreApplication::exec();
}
