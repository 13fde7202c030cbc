// ostrel-sim: the amplifier emulator. Everything it does lives in AmplifierServer; this reads the command line,
// starts the server and stops it on SIGINT or SIGTERM.
#include "AmplifierServer.h"
#include "ShutdownSignals.h"
#include "SimOptions.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char* argv[]) {
    // Before QCoreApplication, so that any thread Qt starts inherits the blocked signals.
    ShutdownSignals shutdownSignals;

    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("ostrel-sim"));

    const SimOptionsParse parse = parseSimOptions(QCoreApplication::arguments().mid(1));
    if (parse.helpRequested) {
        std::fputs(simHelpText().toLocal8Bit().constData(), stdout);
        return 0;
    }
    if (parse.versionRequested) {
        std::puts("ostrel-sim " OSTREL_VERSION);
        return 0;
    }
    if (!parse.error.isEmpty()) {
        std::fprintf(stderr, "ostrel-sim: %s\nTry ostrel-sim --help.\n", parse.error.toLocal8Bit().constData());
        return 2;
    }

    AmplifierServer server(parse.options);
    if (!shutdownSignals.watch())
        std::fputs("ostrel-sim: cannot catch SIGINT and SIGTERM; they will end the emulator at once\n", stderr);
    QObject::connect(&shutdownSignals, &ShutdownSignals::received, &application, [&](const QString& name) {
        if (!parse.options.quiet)
            std::printf("%s: shutting down\n", name.toLocal8Bit().constData());
        server.close();
        QCoreApplication::quit();
    });
    QString lastLogLine;
    QObject::connect(&server, &AmplifierServer::logLine, &application,
                     [&](const QString& line) { lastLogLine = line; });
    if (!server.listen()) {
        std::fprintf(stderr, "ostrel-sim: %s\n", lastLogLine.toLocal8Bit().constData());
        return 1;
    }
    // Scripts read the port from this line, so --quiet keeps it.
    if (parse.options.quiet) {
        std::printf("listening on %s\n", server.endpoint().toLocal8Bit().constData());
        std::fflush(stdout);
    }
    return QCoreApplication::exec();
}
