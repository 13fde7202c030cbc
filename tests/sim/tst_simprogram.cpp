/*
 * Runs the built ostrel-sim program as a child process and checks it from outside, the way a user
 * or client would. Each run listens on port 0, so the test learns the port the system picked from
 * the program's first lines on standard output. It then connects over loopback, sends CRLF-ended
 * text commands and compares the raw reply bytes. Runs that serve clients end with SIGTERM, and
 * the test requires a normal exit with code 0. A last test checks the exit codes and output of
 * help, version and rejected arguments.
 */
#include "ExampleSettings.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QtTest>

// The ostrel-sim program itself: it starts, names its port, serves a client and stops cleanly on SIGTERM.
class TestSimProgram : public QObject {
    Q_OBJECT

    static QString program() { return QStringLiteral(OSTREL_SIM_PATH); }

private slots:
    // The same run is made with and without --quiet. Only the standard output left after the
    // listening line is expected to differ.
    void servesADumpAndStopsOnSigterm_data() {
        QTest::addColumn<QStringList>("extraArguments");
        QTest::newRow("logging") << QStringList{};
        QTest::newRow("quiet") << QStringList{"--quiet"};
    }
    void servesADumpAndStopsOnSigterm() {
        QFETCH(QStringList, extraArguments);

        QProcess sim;
        // Port 0 lets the system choose a free port, which keeps this test from clashing with
        // other tests running beside it.
        sim.start(program(), QStringList{"--listen", "127.0.0.1:0", "--filler", "abc", "--settings",
                                         QString::fromLatin1(exampleSettings)} +
                                 extraArguments);
        QVERIFY2(sim.waitForStarted(5000), qPrintable(sim.errorString()));
        // canReadLine is tried first because a line already buffered would not make
        // waitForReadyRead return. The short 100 ms waits repeat until the overall 10 s limit.
        QVERIFY(QTest::qWaitFor([&] { return sim.canReadLine() || sim.waitForReadyRead(100); }, 10000));
        // The listening line is expected in both rows, so even --quiet still prints it.
        const QString firstLine = QString::fromLocal8Bit(sim.readLine()).trimmed();
        const QRegularExpressionMatch match =
            QRegularExpression(QStringLiteral("^listening on 127\\.0\\.0\\.1:(\\d+)$")).match(firstLine);
        QVERIFY2(match.hasMatch(), qPrintable(firstLine));
        // A number too large for 16 bits makes toUShort return 0, so the check below catches that
        // as well as a literal port 0.
        const quint16 port = match.captured(1).toUShort();
        QVERIFY(port != 0);

        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(client.waitForConnected(5000));
        client.write("dump\r\n");
        QByteArray reply;
        // The reply can arrive in several pieces, so they are gathered until 32 bytes are in:
        // "dabc" (4) plus the 28 bytes of exampleSettings.
        QVERIFY(QTest::qWaitFor(
            [&] {
                reply += client.readAll();
                return reply.size() >= 32;
            },
            5000));
        QCOMPARE(reply, "dabc" + exampleSettings);

        // Exit code 0 with NormalExit shows the program caught the signal and shut down itself,
        // rather than being killed by it.
        sim.terminate(); // SIGTERM
        QVERIFY(sim.waitForFinished(5000));
        QCOMPARE(sim.exitStatus(), QProcess::NormalExit);
        QCOMPARE(sim.exitCode(), 0);
        const QByteArray rest = sim.readAllStandardOutput();
        // In quiet mode nothing more may appear after the listening line; otherwise the log must
        // mention sending settings and the signal.
        if (extraArguments.contains("--quiet"))
            QCOMPARE(rest, QByteArray());
        else
            QVERIFY2(rest.contains("sent settings") && rest.contains("SIGTERM"), rest.constData());
    }

    // --count 3 on port 0: three free ports, each named in the log, each amplifier with settings of its own, and the
    // fault of --only 2 (no "X") played by the second alone.
    void countServesIndependentAmplifiers() {
        QProcess sim;
        sim.start(program(),
                  QStringList{"--listen", "127.0.0.1:0", "--count", "3", "--only", "2", "--no-ack", "--filler", "abc",
                              "--settings", QString::fromLatin1(exampleSettings), "--quiet"});
        QVERIFY2(sim.waitForStarted(5000), qPrintable(sim.errorString()));
        QList<quint16> ports;
        const QRegularExpression listening(QStringLiteral("^amplifier (\\d): listening on 127\\.0\\.0\\.1:(\\d+)$"));
        // Lines are read until three ports are known, and each must name its amplifier in order 1,
        // 2, 3.
        while (ports.size() < 3) {
            QVERIFY(QTest::qWaitFor([&] { return sim.canReadLine() || sim.waitForReadyRead(100); }, 10000));
            const QString line = QString::fromLocal8Bit(sim.readLine()).trimmed();
            const QRegularExpressionMatch match = listening.match(line);
            QVERIFY2(match.hasMatch(), qPrintable(line));
            QCOMPARE(match.captured(1).toInt(), ports.size() + 1);
            ports << match.captured(2).toUShort();
        }
        // Putting the ports in a set removes duplicates, so a size of 3 proves each amplifier has
        // its own port.
        QCOMPARE(QSet<quint16>(ports.begin(), ports.end()).size(), 3);

        auto exchange = [](quint16 port, const QByteArray& bytes, qsizetype expected) {
            QTcpSocket client;
            client.connectToHost(QHostAddress::LocalHost, port);
            // A failed connection returns a marker text instead of failing inside the lambda, so
            // the QCOMPARE below shows it.
            if (!client.waitForConnected(5000))
                return QByteArray("no connection");
            client.write(bytes);
            QByteArray reply;
            // A reply that stays short shows in the comparison below.
            (void)QTest::qWaitFor(
                [&] {
                    reply += client.readAll();
                    return reply.size() >= expected;
                },
                5000);
            return reply;
        };
        // Amplifier 1 is outside --only 2, so it answers the setting with "X".
        QCOMPARE(exchange(ports[0], "g1=5\r\n", 1), QByteArray("X"));
        // Amplifier 2 plays the --no-ack fault, so no "X" comes first and the reply begins with
        // the dump. Its 25th byte shows the value 7 just set.
        QCOMPARE(exchange(ports[1], "g1=7\r\ndump\r\n", 32), QByteArray("dabc01100000110101000000"
                                                                        "7N0rB09A"));
        // Amplifier 1 still shows its own 5 after amplifier 2 was set to 7, so the settings are
        // not shared.
        QCOMPARE(exchange(ports[0], "dump\r\n", 32), QByteArray("dabc01100000110101000000"
                                                                "5N0rB09A"));
        // Amplifier 3 received no setting, so it still dumps the starting settings.
        QCOMPARE(exchange(ports[2], "dump\r\n", 32), "dabc" + exampleSettings);

        sim.terminate();
        QVERIFY(sim.waitForFinished(5000));
        QCOMPARE(sim.exitCode(), 0);
    }

    // Help and version must exit with 0 and write to standard output; rejected arguments must exit
    // with 2 and name the problem on standard error. An empty expected text matches any output,
    // because contains("") is true.
    void helpAndBadArguments_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("standardOutput");
        QTest::addColumn<QString>("standardError");

        QTest::newRow("help") << QStringList{"--help"} << 0 << "--drop-after N"
                              << "";
        QTest::newRow("-h") << QStringList{"-h"} << 0 << "--drop-after N"
                            << "";
        QTest::newRow("version") << QStringList{"--version"} << 0 << "ostrel-sim " OSTREL_VERSION "\n"
                                 << "";
        QTest::newRow("unknown option") << QStringList{"--fast"} << 2 << ""
                                        << "unknown option --fast";
        QTest::newRow("bad settings") << QStringList{"--settings", "0"} << 2 << ""
                                      << "--settings";
    }
    void helpAndBadArguments() {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, standardOutput);
        QFETCH(QString, standardError);

        QProcess sim;
        sim.start(program(), arguments);
        // No separate waitForStarted is needed, because a program that fails to start also makes
        // waitForFinished return false.
        QVERIFY(sim.waitForFinished(5000));
        QCOMPARE(sim.exitStatus(), QProcess::NormalExit);
        QCOMPARE(sim.exitCode(), exitCode);
        QVERIFY(QString::fromLocal8Bit(sim.readAllStandardOutput()).contains(standardOutput));
        QVERIFY(QString::fromLocal8Bit(sim.readAllStandardError()).contains(standardError));
    }
};

QTEST_GUILESS_MAIN(TestSimProgram)
#include "tst_simprogram.moc"
