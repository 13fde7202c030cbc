/*
 * Runs the amplifier emulator on a loopback port and talks to it through a plain QTcpSocket. It
 * checks command answers, answer timing and chunking, capture of update frames into an Intel HEX
 * file, the failures SimOptions can turn on, the one-client rule and the state file. Each test
 * builds options from testOptions and starts the server through startServer, which also copies log
 * lines into logs for logged() checks. A Client then appends each readyRead's bytes and counts the
 * reads. init clears logs before each test, and files go into one QTemporaryDir that all tests
 * share under different names.
 */
#include "AmplifierServer.h"
#include "ExampleSettings.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// Settings with every flag and level written as the character '0', which is what a fresh server
// reports.
const QByteArray allZero(28, '0');
// 26 bytes, the size of one frame; the update tests send it ahead of their frames, and
// ReceivedUpdate::header reports it back.
const QByteArray header = "Vaq Systems Kavri2 0102abc";

// The all-zero settings string with one character changed; position counts from 1, as in the settings string.
QByteArray zeroWith(int position, char character) {
    QByteArray text = allZero;
    // Position 0 or below returns allZero unchanged.
    if (position > 0)
        text[position - 1] = character;
    return text;
}

// One 26-byte update frame. The given bytes are count, address high, address low, record type and
// then data, as the HEX output shows, padded with blanks; at most 26 bytes may be given.
QByteArray frame(std::initializer_list<int> recordBytes) {
    QByteArray bytes;
    for (int value : recordBytes)
        bytes += char(value);
    return bytes + QByteArray(26 - bytes.size(), ' ');
}

// Port 0 lets the system pick a port, and the filler "abc" fixes the three bytes after 'd', so
// every reply compares as "dabc" plus the settings.
SimOptions testOptions() {
    SimOptions options;
    options.port = 0;
    options.quiet = true;
    options.filler = "abc";
    return options;
}

// A program's end of the link: keeps every byte it receives and counts the reads they took.
struct Client {
    QTcpSocket socket;
    QByteArray received;
    // One per readyRead, so it shows how many pieces the bytes came in.
    int reads = 0;

    Client() {
        QObject::connect(&socket, &QTcpSocket::readyRead, [this] {
            received += socket.readAll();
            ++reads;
        });
    }
    bool connectTo(const AmplifierServer& server) {
        socket.connectToHost(QHostAddress::LocalHost, server.serverPort());
        // Blocks for up to 5 s, so the connection exists before the test sends.
        return socket.waitForConnected(5000);
    }
    void send(const QByteArray& bytes) {
        socket.write(bytes);
        // flush writes the bytes out at once rather than at the next event-loop turn.
        socket.flush();
    }
    bool waitForBytes(qsizetype count, int timeoutMs = 5000) {
        return QTest::qWaitFor([&] { return received.size() >= count; }, timeoutMs);
    }
};

} // namespace

// The emulator over a real loopback connection, as the program meets it.
class TestAmplifierServer : public QObject {
    Q_OBJECT

    QStringList logs;
    // Lives as long as the test object, so each test needs its own file name inside it.
    QTemporaryDir folder;

    // The log connection is made before listen so the listening line is caught; returns nullptr
    // when listen fails.
    std::unique_ptr<AmplifierServer> startServer(const SimOptions& options) {
        auto server = std::make_unique<AmplifierServer>(options);
        connect(server.get(), &AmplifierServer::logLine, this, [this](const QString& line) { logs << line; });
        if (!server->listen())
            return nullptr;
        return server;
    }

    bool logged(const QString& part) const {
        return std::any_of(logs.begin(), logs.end(), [&](const QString& line) { return line.contains(part); });
    }

private slots:
    // Runs before every test function, so logged() sees only the current test's lines.
    void init() { logs.clear(); }

    void firstLogLineNamesThePort() {
        auto server = startServer(testOptions());
        QVERIFY(server);
        QVERIFY(server->serverPort() != 0);
        // Port 0 was asked for, so the first log line must name the port actually bound.
        QCOMPARE(logs.value(0), QStringLiteral("listening on 127.0.0.1:%1").arg(server->serverPort()));
    }

    // Each line is followed by "dump" in the same write: the bytes that come back show at once whether an "X" was
    // sent (and that nothing else was), and what the command changed.
    void settingCommands_data() {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<bool>("acknowledged");
        QTest::addColumn<QByteArray>("settings");

        // Acknowledged rows show which settings position, counted from 1, each command writes. The
        // flags of channel 1 are at 2-5 and move five further per channel; gains are at 21-24 and
        // limits at 25-28. A level is '0' plus its value, so gain 66 is 'r' and 33 is 'Q'.
        QTest::newRow("g1=0") << QByteArray("g1=0\r\n") << true << allZero;
        QTest::newRow("g1=66") << QByteArray("g1=66\r\n") << true << zeroWith(21, 'r');
        QTest::newRow("g4=33") << QByteArray("g4=33\r\n") << true << zeroWith(24, 'Q');
        QTest::newRow("l1=18") << QByteArray("l1=18\r\n") << true << zeroWith(25, 'B');
        QTest::newRow("l4=9") << QByteArray("l4=9\r\n") << true << zeroWith(28, '9');
        QTest::newRow("l4=0") << QByteArray("l4=0\r\n") << true << allZero;
        QTest::newRow("l1=on") << QByteArray("l1=on\r\n") << true << zeroWith(2, '1');
        QTest::newRow("l4=on") << QByteArray("l4=on\r\n") << true << zeroWith(17, '1');
        QTest::newRow("l3=off") << QByteArray("l3=off\r\n") << true << allZero;
        QTest::newRow("ph1=on") << QByteArray("ph1=on\r\n") << true << zeroWith(3, '1');
        QTest::newRow("ph4=on") << QByteArray("ph4=on\r\n") << true << zeroWith(18, '1');
        QTest::newRow("ph2=off") << QByteArray("ph2=off\r\n") << true << allZero;
        QTest::newRow("p2=on") << QByteArray("p2=on\r\n") << true << zeroWith(9, '1');
        QTest::newRow("p4=off") << QByteArray("p4=off\r\n") << true << allZero;
        QTest::newRow("f1=on") << QByteArray("f1=on\r\n") << true << zeroWith(5, '1');
        QTest::newRow("f3=on") << QByteArray("f3=on\r\n") << true << zeroWith(15, '1');
        QTest::newRow("f4=off") << QByteArray("f4=off\r\n") << true << allZero;

        // Refused lines: out of range, a leading zero, channels outside 1-4, upper case, a number
        // for an on/off, an unknown name, a bare LF and an X. Each still gets the dump reply but
        // no X.
        QTest::newRow("gain 67") << QByteArray("g1=67\r\n") << false << allZero;
        QTest::newRow("limit 19") << QByteArray("l4=19\r\n") << false << allZero;
        QTest::newRow("leading zero") << QByteArray("g2=05\r\n") << false << allZero;
        QTest::newRow("channel 0") << QByteArray("g0=5\r\n") << false << allZero;
        QTest::newRow("channel 5") << QByteArray("f5=on\r\n") << false << allZero;
        QTest::newRow("upper case") << QByteArray("PH1=ON\r\n") << false << allZero;
        QTest::newRow("phantom number") << QByteArray("ph1=1\r\n") << false << allZero;
        QTest::newRow("unknown command") << QByteArray("mute1=on\r\n") << false << allZero;
        QTest::newRow("LF only") << QByteArray("f1=on\n") << false << allZero;
        QTest::newRow("a lone X") << QByteArray("X\r\n") << false << allZero;
    }
    void settingCommands() {
        QFETCH(QByteArray, line);
        QFETCH(bool, acknowledged);
        QFETCH(QByteArray, settings);

        auto server = startServer(testOptions());
        QVERIFY(server);
        QSignalSpy applied(server.get(), &AmplifierServer::commandApplied);
        QSignalSpy refused(server.get(), &AmplifierServer::commandRefused);
        Client client;
        QVERIFY(client.connectTo(*server));
        client.send(line + "dump\r\n");

        // The X, when there is one, comes before "dabc" and the 28 settings bytes.
        const QByteArray expected = (acknowledged ? QByteArray("X") : QByteArray()) + "dabc" + settings;
        QVERIFY(client.waitForBytes(expected.size()));
        QCOMPARE(client.received, expected);
        QCOMPARE(applied.size(), acknowledged ? 1 : 0);
        QCOMPARE(refused.size(), acknowledged ? 0 : 1);
        const QByteArray withoutLineEnd = line.endsWith("\r\n") ? line.chopped(2) : line;
        // The signal carries the line without its CR LF; the LF-only row keeps its LF because only
        // a trailing CR LF is chopped.
        QCOMPARE((acknowledged ? applied : refused).at(0).at(0).toByteArray(), withoutLineEnd);
        if (!acknowledged)
            QVERIFY(logged("refused"));
        // received() holds every byte the server got, in order.
        QCOMPARE(server->received(), line + "dump\r\n");
    }

    // The program takes an acknowledgement only as a chunk that is exactly "X", so two of them must not merge.
    void everyAcknowledgementIsItsOwnRead() {
        SimOptions options = testOptions();
        // The 50 ms pause between answers keeps the two X apart, so the client reads them
        // separately.
        options.piecePauseMs = 50;
        auto server = startServer(options);
        QVERIFY(server);
        Client client;
        QVERIFY(client.connectTo(*server));
        client.send("g1=1\r\ng2=2\r\n");
        QVERIFY(client.waitForBytes(2));
        QCOMPARE(client.received, QByteArray("XX"));
        QCOMPARE(client.reads, 2);
    }

    // The same for a settings reply that leaves on the pause timer with an "X" queued behind it.
    void anAnswerAfterAPauseIsItsOwnRead() {
        SimOptions options = testOptions();
        options.piecePauseMs = 50;
        auto server = startServer(options);
        QVERIFY(server);
        Client client;
        QVERIFY(client.connectTo(*server));
        client.send("g1=1\r\n");
        QVERIFY(client.waitForBytes(1));
        client.send("dump\r\ng2=2\r\n"); // the reply waits for the pause after the first "X"
        // 34 bytes: the first X, 32 reply bytes, and the X for g2.
        QVERIFY(client.waitForBytes(34));
        QCOMPARE(client.received, "Xdabc" + zeroWith(21, '1') + "X"); // gain 1 on channel 1
        // Three reads: the pause separates every answer.
        QCOMPARE(client.reads, 3);
    }

    void workedExampleIsDumpedAsGiven() {
        SimOptions options = testOptions();
        options.settings = exampleSettings;
        auto server = startServer(options);
        QVERIFY(server);

        // The state the server decodes from exampleSettings, one entry per channel.
        const std::array<ChannelSettings, 4> expected{{{12, 18, true, true, false, false},
                                                       {30, 0, false, false, true, true},
                                                       {0, 9, true, false, true, false},
                                                       {66, 17, false, false, false, false}}};
        QCOMPARE(server->state().channels, expected);

        Client client;
        QVERIFY(client.connectTo(*server));
        QSignalSpy sent(server.get(), &AmplifierServer::settingsSent);
        client.send("dump\r\n");
        QVERIFY(client.waitForBytes(32));
        QCOMPARE(client.received, "dabc" + exampleSettings);
        QCOMPARE(sent.size(), 1);
        // settingsSent carries the reply exactly as written.
        QCOMPARE(sent.at(0).at(0).toByteArray(), client.received);
    }

    // Without --filler the characters the program must not read change with every reply; the rest does not.
    void unreadCharactersVaryWithoutAFixedFiller() {
        SimOptions options = testOptions();
        options.filler.clear();
        options.settings = exampleSettings;
        auto server = startServer(options);
        QVERIFY(server);
        Client client;
        QVERIFY(client.connectTo(*server));
        client.send("dump\r\ndump\r\n");
        QVERIFY(client.waitForBytes(64));
        QCOMPARE(client.received.size(), 64);

        const QByteArray first = client.received.first(32);
        const QByteArray second = client.received.sliced(32);
        // Reply bytes 1-3 (0-based) are the filler, which without a fixed filler may vary too.
        bool unreadDiffer = first.sliced(1, 3) != second.sliced(1, 3);
        for (const QByteArray& reply : {first, second}) {
            QCOMPARE(reply[0], 'd');
            // Reply positions 5-32 carry the settings, so reply position p holds settings
            // character p-5 counted from 0. Positions 5, 10, 15 and 20 are the unread flags.
            for (int position = 5; position <= 32; ++position) {
                const bool unread = position == 5 || position == 10 || position == 15 || position == 20;
                if (!unread)
                    QCOMPARE(reply[position - 1], exampleSettings[position - 5]);
            }
        }
        for (int position : {5, 10, 15, 20})
            unreadDiffer = unreadDiffer || first[position - 1] != second[position - 1];
        // Passes if any filler or unread flag byte differs between the two replies.
        QVERIFY(unreadDiffer);
    }

    // Hand-built frames: an address record, two data records, a frame that cannot be read, the end-of-file record,
    // and then a command that must find the amplifier back in command mode.
    void updateFramesAreWrittenOutAsIntelHex() {
        SimOptions options = testOptions();
        options.updateOut = folder.filePath("update.hex");
        auto server = startServer(options);
        QVERIFY(server);
        QSignalSpy finished(server.get(), &AmplifierServer::updateFinished);
        Client client;
        QVERIFY(client.connectTo(*server));

        // The frames are an address record (type 4, 0x0800), four data bytes at 0x0000, two data
        // bytes at 0x0010, a frame with count 23, and the end-of-file record (type 1). The
        // trailing dump tests command mode afterwards.
        client.send(header + frame({2, 0, 0, 4, 0x08, 0x00}) + frame({4, 0, 0, 0, 1, 2, 3, 4}) +
                    frame({2, 0, 0x10, 0, 0xAB, 0xCD}) + frame({23, 0, 0, 0}) + frame({0, 0, 0, 1}) + "dump\r\n");
        QVERIFY(finished.wait(5000));
        QVERIFY(client.waitForBytes(32));
        QCOMPARE(client.received, "dabc" + allZero);

        QFile out(options.updateOut);
        QVERIFY(out.open(QIODevice::ReadOnly));
        // Each record becomes a HEX line whose checksum is the two's complement of its byte sum:
        // 02+00+00+04+08+00 is 0x0E, so F2.
        QCOMPARE(out.readAll(), QByteArray(":020000040800F2\r\n"
                                           ":0400000001020304F2\r\n"
                                           ":02001000ABCD76\r\n"
                                           ":00000001FF\r\n"));
        QCOMPARE(server->updates().size(), 1);
        const ReceivedUpdate update = finished.at(0).at(0).value<ReceivedUpdate>();
        QCOMPARE(update.header, header);
        QCOMPARE(update.records.size(), 4);
        // The header counts as a frame, so there are six frames and the count-23 frame is frame 5.
        QCOMPARE(update.frames, 6);
        QCOMPARE(update.invalidFrames, 1);
        QCOMPARE(update.end, ReceivedUpdate::End::EndOfFileRecord);
        QVERIFY(logged("frame 5 is invalid"));
        // Six data bytes counts only the two data records; 0x0011 is the last byte of the record
        // at 0x0010.
        QVERIFY(logged("6 frames, 4 records, 6 data bytes, addresses 0x0000 to 0x0011"));
    }

    void anUpdateWithoutEndOfFileEndsWhenTheDataStops() {
        SimOptions options = testOptions();
        options.updateOut = folder.filePath("idle.hex");
        // With no end-of-file record, 50 ms without data ends the update.
        options.updateIdleMs = 50;
        auto server = startServer(options);
        QVERIFY(server);
        QSignalSpy finished(server.get(), &AmplifierServer::updateFinished);
        Client client;
        QVERIFY(client.connectTo(*server));

        client.send(header + frame({4, 0, 0, 0, 1, 2, 3, 4}));
        QVERIFY(finished.wait(5000));
        QCOMPARE(finished.at(0).at(0).value<ReceivedUpdate>().end, ReceivedUpdate::End::Idle);
        QFile out(options.updateOut);
        QVERIFY(out.open(QIODevice::ReadOnly));
        QCOMPARE(out.readAll(), QByteArray(":0400000001020304F2\r\n"));

        // Once the update ends, the server is back in command mode, so a setting command gets its
        // X.
        client.send("g1=1\r\n");
        QVERIFY(client.waitForBytes(1));
        QCOMPARE(client.received, QByteArray("X"));
    }

    void aClientVanishingMidFrameEndsTheUpdate() {
        auto server = startServer(testOptions());
        QVERIFY(server);
        QSignalSpy finished(server.get(), &AmplifierServer::updateFinished);
        QSignalSpy left(server.get(), &AmplifierServer::clientLeft);
        {
            Client client;
            QVERIFY(client.connectTo(*server));
            // The header plus the first 10 bytes of a frame.
            client.send(header + frame({4, 0, 0, 0, 1, 2, 3, 4}).first(10));
            // 36 is 26 header bytes plus 10; waiting for them makes sure the server holds the
            // partial frame before the abort.
            QTRY_COMPARE(server->received().size(), 36);
            // abort resets the connection at once rather than closing it gracefully.
            client.socket.abort();
        }
        QTRY_COMPARE(left.size(), 1);
        QCOMPARE(finished.size(), 1);
        const ReceivedUpdate update = finished.at(0).at(0).value<ReceivedUpdate>();
        QCOMPARE(update.end, ReceivedUpdate::End::ClientLeft);
        QCOMPARE(update.incompleteFrameBytes, 10);
        QVERIFY(update.records.isEmpty());

        Client next;
        QVERIFY(next.connectTo(*server));
        next.send("dump\r\n");
        QVERIFY(next.waitForBytes(32));
        // A fresh client is served as normal, and the failed update left the settings untouched.
        QCOMPARE(next.received, "dabc" + allZero);
    }

    // The link is reset at exactly the byte --drop-update-after names: the frames before it count, the rest is lost.
    void dropUpdateAfterResetsTheLinkMidUpdate() {
        SimOptions options = testOptions();
        // 62 bytes counted after the header: two whole 26-byte frames and 10 bytes of the third.
        options.dropUpdateAfter = 2 * 26 + 10;
        auto server = startServer(options);
        QVERIFY(server);
        QSignalSpy finished(server.get(), &AmplifierServer::updateFinished);
        Client client;
        QVERIFY(client.connectTo(*server));
        QSignalSpy gone(&client.socket, &QTcpSocket::disconnected);
        QByteArray frames;
        for (int i = 0; i < 4; ++i)
            frames += frame({1, 0, char(i), 0, 0x55});
        client.send(header + frames);
        QVERIFY(gone.wait(5000));
        QTRY_COMPARE(finished.size(), 1);
        const ReceivedUpdate update = finished.at(0).at(0).value<ReceivedUpdate>();
        QCOMPARE(update.end, ReceivedUpdate::End::ClientLeft);
        QCOMPARE(update.records.size(), 2);
        QCOMPARE(update.incompleteFrameBytes, 10);
        QVERIFY(logged("resetting the link after 62 bytes of the update"));
    }

    void chunkOneDeliversTheDumpByteByByte() {
        SimOptions options = testOptions();
        options.chunk = 1;
        // With chunk 1 and a 15 ms pause, each reply byte leaves on its own.
        options.piecePauseMs = 15;
        auto server = startServer(options);
        QVERIFY(server);
        Client client;
        QVERIFY(client.connectTo(*server));
        QSignalSpy readable(&client.socket, &QTcpSocket::readyRead);
        client.send("dump\r\n");
        // Waits one readyRead at a time until the 32-byte reply is complete.
        while (client.received.size() < 32)
            QVERIFY(readable.wait(2000));
        QCOMPARE(client.received, "dabc" + allZero);
        // Each byte is its own write; a busy machine may still merge a few on the way.
        QVERIFY2(client.reads >= 16, qPrintable(QString::number(client.reads)));

        client.send("g3=1\r\n"); // an acknowledgement in pieces of one is still a lone "X"
        QVERIFY(client.waitForBytes(33));
        QCOMPARE(client.received.back(), 'X');
    }

    // The second command is answered, the third is never applied, and the link closes.
    void dropAfterTwoClosesAfterTheSecondCommand() {
        SimOptions options = testOptions();
        // The server serves two commands and then closes the connection.
        options.dropAfter = 2;
        auto server = startServer(options);
        QVERIFY(server);
        QSignalSpy left(server.get(), &AmplifierServer::clientLeft);
        Client client;
        QVERIFY(client.connectTo(*server));
        QSignalSpy closed(&client.socket, &QTcpSocket::disconnected);
        // g1=1 and dump are the two commands served; g1=2 is never applied, so the gain stays 1.
        client.send("g1=1\r\ndump\r\ng1=2\r\n");
        QVERIFY(closed.wait(5000));
        QCOMPARE(client.received, "X" + ("dabc" + zeroWith(21, '1')));
        QCOMPARE(server->state().channels[0].gain, 1);
        QTRY_COMPARE(left.size(), 1);
        QVERIFY(logged("after 2 commands"));

        // The count starts again for the next client.
        Client next;
        QVERIFY(next.connectTo(*server));
        next.send("g1=3\r\n");
        QVERIFY(next.waitForBytes(1));
        QCOMPARE(next.received, QByteArray("X"));
    }

    void aMegabyteOfRandomBytesLeavesItServing() {
        auto server = startServer(testOptions());
        QVERIFY(server);
        QSignalSpy left(server.get(), &AmplifierServer::clientLeft);
        // A fixed seed makes the noise the same on every run.
        QRandomGenerator random(1234);
        QByteArray noise(1024 * 1024, Qt::Uninitialized);
        for (char& byte : noise)
            byte = char(random.bounded(256));
        {
            Client client;
            QVERIFY(client.connectTo(*server));
            client.send(noise);
            // Up to 60 s for the megabyte to arrive.
            QVERIFY(QTest::qWaitFor([&] { return server->received().size() == noise.size(); }, 60000));
            QCOMPARE(server->received(), noise);
        }
        // The client leaving ends the session, whatever state the noise left it in.
        QTRY_COMPARE(left.size(), 1);
        QVERIFY(logged("dropped line"));

        // Cleared so only the next client's bytes are compared.
        server->clearReceived();
        Client next;
        QVERIFY(next.connectTo(*server));
        next.send("g2=5\r\ndump\r\n");
        QVERIFY(next.waitForBytes(33));
        QCOMPARE(next.received.size(), 33);
        // 33 bytes: the X and the 32-byte reply.
        QCOMPARE(next.received.first(5), QByteArray("Xdabc"));
        QCOMPARE(next.received[4 + 1 + 21], '5'); // gain of channel 2, position 22 of the settings string
        QCOMPARE(server->received(), QByteArray("g2=5\r\ndump\r\n"));
    }

    void aSecondClientIsRefusedWhileOneIsServed() {
        auto server = startServer(testOptions());
        QVERIFY(server);
        QSignalSpy arrived(server.get(), &AmplifierServer::clientConnected);
        QSignalSpy left(server.get(), &AmplifierServer::clientLeft);
        auto first = std::make_unique<Client>();
        QVERIFY(first->connectTo(*server));
        QTRY_COMPARE(arrived.size(), 1);

        Client second;
        QSignalSpy secondClosed(&second.socket, &QTcpSocket::disconnected);
        // Connects without blocking; the server closes this second connection.
        second.socket.connectToHost(QHostAddress::LocalHost, server->serverPort());
        QVERIFY(secondClosed.wait(5000));
        QVERIFY(logged("refused client"));
        // The refused client brings no clientConnected.
        QCOMPARE(arrived.size(), 1);

        first->send("dump\r\n");
        QVERIFY(first->waitForBytes(32));
        QCOMPARE(first->received, "dabc" + allZero);

        // Destroying the first client closes its socket, which frees the server for another.
        first.reset();
        QTRY_COMPARE(left.size(), 1);
        Client third;
        QVERIFY(third.connectTo(*server));
        third.send("dump\r\n");
        QVERIFY(third.waitForBytes(32));
        QCOMPARE(third.received, "dabc" + allZero);
        QCOMPARE(arrived.size(), 2);
    }

    void stateFileSurvivesARestart() {
        SimOptions options = testOptions();
        options.stateFile = folder.filePath("restart.state");
        {
            auto server = startServer(options);
            QVERIFY(server);
            QVERIFY(QFile::exists(options.stateFile)); // created at start
            Client client;
            QVERIFY(client.connectTo(*server));
            // Three commands; waiting for three X shows all three applied before the server is
            // destroyed.
            client.send("ph3=on\r\ng4=7\r\nl1=on\r\n");
            QVERIFY(client.waitForBytes(3));
        }

        options.settings = exampleSettings; // the saved settings win over the starting ones
        auto restarted = startServer(options);
        QVERIFY(restarted);
        QByteArray expected = allZero;
        // l1=on, ph3=on and g4=7 land at 0-based positions 1, 12 and 23.
        expected[1] = '1';
        expected[12] = '1';
        expected[23] = '7';
        Client client;
        QVERIFY(client.connectTo(*restarted));
        client.send("dump\r\n");
        QVERIFY(client.waitForBytes(32));
        QCOMPARE(client.received, "dabc" + expected);
        QVERIFY(restarted->state().channels[2].phantom);
        QCOMPARE(restarted->state().channels[3].gain, 7);
    }

    void aStateFileThatIsNoSettingsStringIsIgnored() {
        SimOptions options = testOptions();
        options.stateFile = folder.filePath("broken.state");
        options.settings = exampleSettings;
        QFile broken(options.stateFile);
        QVERIFY(broken.open(QIODevice::WriteOnly));
        // Text that is no settings string.
        broken.write("not settings\n");
        broken.close();

        auto server = startServer(options);
        QVERIFY(server);
        // The broken file is ignored, so the server starts from exampleSettings.
        QVERIFY(logged("ignored state file"));
        Client client;
        QVERIFY(client.connectTo(*server));
        client.send("g1=13\r\n");
        QVERIFY(client.waitForBytes(1));
        QVERIFY(broken.open(QIODevice::ReadOnly));
        // After g1=13 the file holds the 28-character settings with the first gain character '=',
        // '0' plus 13, followed by a newline.
        QCOMPARE(broken.readAll(), QByteArray("01100000110101000000=N0rB09A\n"));
    }

    void delaysKeepTheOrderOfAnswers_data() {
        QTest::addColumn<int>("ackDelay");
        QTest::addColumn<int>("replyDelay");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("answer");

        QTest::newRow("ack delay") << 250 << 0 << QByteArray("g1=1\r\n") << QByteArray("X");
        QTest::newRow("reply delay") << 0 << 250 << QByteArray("dump\r\n") << "dabc" + allZero;
        // A delayed X also holds back the reply queued behind it.
        QTest::newRow("a late X still comes first") << 250 << 0 << QByteArray("g1=0\r\ndump\r\n") << "Xdabc" + allZero;
    }
    void delaysKeepTheOrderOfAnswers() {
        QFETCH(int, ackDelay);
        QFETCH(int, replyDelay);
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, answer);

        SimOptions options = testOptions();
        options.ackDelayMs = ackDelay;
        options.replyDelayMs = replyDelay;
        auto server = startServer(options);
        QVERIFY(server);
        Client client;
        QVERIFY(client.connectTo(*server));
        QElapsedTimer clock;
        clock.start();
        client.send(input);
        QVERIFY(client.waitForBytes(1));
        // The first byte comes no sooner than about the 250 ms delay; the check allows 10 ms less.
        QVERIFY2(clock.elapsed() >= 240, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(client.waitForBytes(answer.size()));
        QCOMPARE(client.received, answer);
    }

    void noAckAppliesButStaysSilent() {
        SimOptions options = testOptions();
        options.noAck = true;
        auto server = startServer(options);
        QVERIFY(server);
        Client client;
        QVERIFY(client.connectTo(*server));
        client.send("g1=66\r\ndump\r\n");
        QVERIFY(client.waitForBytes(32));
        // The gain was applied ('r' at position 21), yet no X comes before the reply.
        QCOMPARE(client.received, "dabc" + zeroWith(21, 'r'));
    }

    void noiseArrivesUnasked() {
        SimOptions options = testOptions();
        options.noise = true;
        options.noiseIntervalMs = 20;
        auto server = startServer(options);
        QVERIFY(server);
        Client client;
        QVERIFY(client.connectTo(*server));
        // A byte arrives although the client sent nothing.
        QVERIFY(client.waitForBytes(1));
        QVERIFY(logged("sending noise"));
        // The noise goes only toward the client; the server received nothing.
        QCOMPARE(server->received(), QByteArray());
    }

    void aLineWithoutEndIsDroppedAndTheNextOneServed() {
        auto server = startServer(testOptions());
        QVERIFY(server);
        QSignalSpy refused(server.get(), &AmplifierServer::commandRefused);
        Client client;
        QVERIFY(client.connectTo(*server));
        // A 100-byte line that is no command, followed by a valid one that must still be served.
        client.send(QByteArray(100, 'g') + "\r\ng1=1\r\n");
        QVERIFY(client.waitForBytes(1));
        QCOMPARE(client.received, QByteArray("X"));
        QCOMPARE(refused.size(), 1);
        // The refusal's second argument, its reason, names 64 bytes.
        QVERIFY(refused.at(0).at(1).toString().contains("64 bytes"));
    }
};

// Runs the tests with a QCoreApplication and no GUI.
QTEST_GUILESS_MAIN(TestAmplifierServer)
#include "tst_amplifierserver.moc"
