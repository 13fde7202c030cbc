#pragma once

#include "AmplifierServer.h"
#include "LoopbackEmulator.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QStringList>
#include <QtTest>

#include <memory>
#include <optional>

#include <sys/resource.h>

// One run of the ostrel-ctl program, with everything it wrote.
struct CtlOutcome {
    int exitCode = -1;
    QByteArray standardOutput;
    QString standardError;

    // Standard output as the JSON document --json prints; its "results" array.
    QJsonObject document() const { return QJsonDocument::fromJson(standardOutput).object(); }
    QJsonArray results() const { return document().value("results").toArray(); }
    QJsonObject result(int index = 0) const { return results().at(index).toObject(); }
    QStringList hosts() const {
        QStringList hosts;
        for (const QJsonValue& result : results())
            hosts << result.toObject().value("host").toString();
        return hosts;
    }
    QStringList lines() const { return QString::fromLocal8Bit(standardOutput).split('\n', Qt::SkipEmptyParts); }
};

inline QString ctlProgram() {
    return QStringLiteral(OSTREL_CTL_PATH);
}

// Runs ostrel-ctl to its end while this process's event loop goes on, so that emulators in this process serve it.
// `input` is its standard input, closed after it; `descriptors`, when given, its soft and hard limit on open files.
inline CtlOutcome runCtl(const QStringList& arguments, int timeoutMs = 30000, const QByteArray& input = {},
                         std::optional<rlimit> descriptors = std::nullopt) {
    CtlOutcome outcome;
    QProcess process;
    if (descriptors)
        process.setChildProcessModifier([limit = *descriptors] { ::setrlimit(RLIMIT_NOFILE, &limit); });
    QSignalSpy finished(&process, &QProcess::finished);
    process.start(ctlProgram(), arguments);
    const bool started = process.waitForStarted(5000);
    if (started) {
        process.write(input);
        process.closeWriteChannel();
    }
    if (!started || (finished.isEmpty() && !finished.wait(timeoutMs))) {
        process.kill();
        process.waitForFinished(5000);
        outcome.standardError = QStringLiteral("ostrel-ctl did not end");
        return outcome;
    }
    outcome.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    outcome.standardOutput = process.readAllStandardOutput();
    outcome.standardError = QString::fromLocal8Bit(process.readAllStandardError());
    return outcome;
}

// An emulator in this process on a free loopback port, starting from exampleSettings with the filler "abc".
inline std::unique_ptr<AmplifierServer> startEmulator(SimOptions options) {
    options.filler = "abc";
    auto server = std::make_unique<AmplifierServer>(options);
    if (!server->listen())
        return nullptr;
    return server;
}

inline QString hostOf(const AmplifierServer& server) {
    return QStringLiteral("127.0.0.1:%1").arg(server.serverPort());
}

// A port on which nothing listens: bound a moment ago by a server that closed it again.
inline quint16 closedPort() {
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    const quint16 port = server.serverPort();
    server.close();
    return port;
}
