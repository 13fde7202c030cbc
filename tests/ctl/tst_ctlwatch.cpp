#include "CtlProcess.h"
#include "SettingsString.h"

#include <QElapsedTimer>
#include <QRegularExpression>

namespace {

SimOptions emulatorOptions(const QByteArray& settings, quint16 port = 0) {
    SimOptions options = loopbackEmulatorOptions();
    options.port = port;
    options.settings = settings;
    return options;
}

// Every line the watching program has printed so far.
struct WatchOutput {
    QProcess& process;
    QStringList lines;

    void take() {
        while (process.canReadLine())
            lines << QString::fromLocal8Bit(process.readLine()).trimmed();
    }
    bool waitFor(const QString& part, int count = 1, int timeoutMs = 10000) {
        return QTest::qWaitFor(
            [&] {
                take();
                return lines.filter(part).size() >= count;
            },
            timeoutMs);
    }
};

} // namespace

// watch across an emulator restart: the settings first, a line per change, one line when the link is lost, one when
// it is back, and then the full settings read again before anything else.
class TestCtlWatch : public QObject {
    Q_OBJECT

private slots:
    void watchAcrossAnEmulatorRestart() {
        auto server = startEmulator(emulatorOptions(exampleSettings));
        QVERIFY(server);
        const quint16 port = server->serverPort();
        const QString host = hostOf(*server);

        QProcess watch;
        watch.start(ctlProgram(), {"--interval", "0.1", "watch", host});
        QVERIFY(watch.waitForStarted(5000));
        WatchOutput output{watch, {}};
        QVERIFY2(output.waitFor(" settings "), qPrintable(output.lines.join('\n')));
        QVERIFY2(output.lines.first().endsWith(host + " settings gain 12 30 0 66, limit 18 0 9 17, limiter on off on "
                                                      "off, phantom on off off off, pad off on on off, filter off on "
                                                      "off off (01100000110101000000<N0rB09A)"),
                 qPrintable(output.lines.first()));
        QVERIFY(
            QRegularExpression("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d ").match(output.lines.first()).hasMatch());

        // Changes made at the amplifier itself show as a line each.
        server->setState(decodeSettings(QByteArray(exampleSettings).replace(21, 1, "X").replace(9, 1, "0")).state);
        QVERIFY2(output.waitFor(" gain2 30 -> 40"), qPrintable(output.lines.join('\n')));
        QVERIFY2(output.waitFor(" filter2 on -> off"), qPrintable(output.lines.join('\n')));
        server.reset(); // the amplifier goes away
        QVERIFY2(output.waitFor(" lost the link: "), qPrintable(output.lines.join('\n')));
        const QByteArray restarted = QByteArray(exampleSettings).replace(20, 1, "5"); // gain 1 is 5 now
        server = startEmulator(emulatorOptions(restarted, port));
        QVERIFY(server);
        QVERIFY2(output.waitFor(" settings ", 2), qPrintable(output.lines.join('\n')));

        watch.terminate(); // SIGTERM
        QVERIFY(watch.waitForFinished(5000));
        QCOMPARE(watch.exitStatus(), QProcess::NormalExit);
        QCOMPARE(watch.exitCode(), 0);
        output.take();

        QStringList events;
        for (const QString& line : output.lines)
            events << line.section(' ', 3, 3);
        QCOMPARE(events, (QStringList{"settings", "gain2", "filter2", "lost", "back", "settings"}));
        QVERIFY2(output.lines[5].contains("settings gain 5 30 0 66,"), qPrintable(output.lines[5]));
    }

    // The first attempt to reconnect comes 1 s after the link is lost (the line promises 1, 2, 4 ... s): not at once,
    // and not after 2 s.
    void firstReconnectAfterOneSecond() {
        auto server = startEmulator(emulatorOptions(exampleSettings));
        QVERIFY(server);
        const quint16 port = server->serverPort();
        QProcess watch;
        watch.start(ctlProgram(), {"--interval", "0.1", "watch", hostOf(*server)});
        QVERIFY(watch.waitForStarted(5000));
        WatchOutput output{watch, {}};
        QVERIFY2(output.waitFor(" settings "), qPrintable(output.lines.join('\n')));

        server.reset();
        QVERIFY2(output.waitFor(" lost the link: "), qPrintable(output.lines.join('\n')));
        QElapsedTimer sinceLost;
        sinceLost.start();
        server = startEmulator(emulatorOptions(exampleSettings, port)); // back before the first attempt
        QVERIFY(server);
        QSignalSpy connected(server.get(), &AmplifierServer::clientConnected);
        QVERIFY(connected.wait(10000));
        const qint64 pause = sinceLost.elapsed();
        watch.terminate();
        QVERIFY(watch.waitForFinished(5000));
        QVERIFY2(pause >= 800 && pause < 1800, qPrintable(QString::number(pause)));
    }
};

QTEST_GUILESS_MAIN(TestCtlWatch)
#include "tst_ctlwatch.moc"
