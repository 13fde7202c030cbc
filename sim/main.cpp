// ostrel-sim: the amplifier emulator. Everything one amplifier does lives in AmplifierServer; this reads the command
// line, starts one server per amplifier and stops them on SIGINT or SIGTERM.
#include "AmplifierServer.h"
#include "ShutdownSignals.h"
#include "SimOptions.h"

#include <QCoreApplication>

#include <cstdio>
#include <memory>
#include <vector>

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

    std::vector<std::unique_ptr<AmplifierServer>> servers;
    for (int number = 1; number <= parse.options.count; ++number) {
        SimOptions options = amplifierOptions(parse.options, number);
        options.keepHistory = false; // the log and --update-out tell what came in
        servers.push_back(std::make_unique<AmplifierServer>(options));
    }

    if (!shutdownSignals.watch())
        std::fputs("ostrel-sim: cannot catch SIGINT and SIGTERM; they will end the emulator at once\n", stderr);
    QObject::connect(&shutdownSignals, &ShutdownSignals::received, &application, [&](const QString& name) {
        if (!parse.options.quiet)
            std::printf("%s: shutting down\n", name.toLocal8Bit().constData());
        for (const auto& server : servers)
            server->close();
        QCoreApplication::quit();
    });
    for (const auto& server : servers) {
        QString lastLogLine;
        QObject::connect(server.get(), &AmplifierServer::logLine, &application,
                         [&lastLogLine](const QString& line) { lastLogLine = line; });
        const bool listening = server->listen();
        QObject::disconnect(server.get(), &AmplifierServer::logLine, &application, nullptr);
        if (!listening) {
            std::fprintf(stderr, "ostrel-sim: %s\n", lastLogLine.toLocal8Bit().constData());
            return 1;
        }
        // Scripts read the port from this line, so --quiet keeps it.
        if (parse.options.quiet) {
            std::printf("%slistening on %s\n", server->options().logPrefix.toLocal8Bit().constData(),
                        server->endpoint().toLocal8Bit().constData());
            std::fflush(stdout);
        }
    }
    return QCoreApplication::exec();
}
