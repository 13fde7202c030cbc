// ostrel-hub: many clients on each amplifier of a rack. HubProgram holds everything; this reads the command line,
// starts it and stops it on SIGINT or SIGTERM.
#include "DescriptorLimit.h"
#include "EpollEventDispatcher.h"
#include "HubOptions.h"
#include "HubProgram.h"
#include "ReloadSignal.h"
#include "ShutdownSignals.h"

#include <QCoreApplication>

#include <cstdio>
#include <memory>

int main(int argc, char* argv[]) {
    // Before QCoreApplication, so that any thread Qt starts inherits the blocked signals.
    ShutdownSignals shutdownSignals;
    ReloadSignal reloadSignal;
    // Every amplifier and every client holds a connection: the shell's soft limit is no reason to serve fewer.
    raiseDescriptorLimit();
    // The hub's thread holds every connection: on epoll a turn of its loop costs what is ready, not what is open.
    auto dispatcher = std::make_unique<EpollEventDispatcher>();
    if (dispatcher->isValid())
        QCoreApplication::setEventDispatcher(dispatcher.release()); // Qt owns it from here

    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("ostrel-hub"));

    const HubOptionsParse parse = parseHubOptions(QCoreApplication::arguments().mid(1));
    if (parse.helpRequested) {
        std::fputs(hubHelpText().toLocal8Bit().constData(), stdout);
        return 0;
    }
    if (parse.versionRequested) {
        std::puts("ostrel-hub " OSTREL_VERSION);
        return 0;
    }
    if (!parse.error.isEmpty()) {
        std::fprintf(stderr, "ostrel-hub: %s\nTry ostrel-hub --help.\n", parse.error.toLocal8Bit().constData());
        return 2;
    }

    HubProgram program(parse.options);
    if (!shutdownSignals.watch())
        program.log().warning(QStringLiteral("cannot catch SIGINT and SIGTERM; they will end the hub at once"));
    QObject::connect(&shutdownSignals, &ShutdownSignals::received, &program, [&program](const QString& name) {
        program.log().event(QStringLiteral("%1: stopping").arg(name));
        program.stop();
    });
    if (!reloadSignal.watch())
        program.log().warning(QStringLiteral("cannot catch SIGHUP; it is ignored"));
    // The configuration is read again and checked as at start; the program takes what changed.
    QObject::connect(&reloadSignal, &ReloadSignal::received, &program,
                     [&program] { program.reload(parseHubOptions(QCoreApplication::arguments().mid(1))); });
    QObject::connect(&program, &HubProgram::finished, &application, [] { QCoreApplication::exit(0); });
    if (!program.start())
        return 1;
    return QCoreApplication::exec();
}
