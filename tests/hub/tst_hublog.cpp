#include "ExampleSettings.h"
#include "HubPeer.h"
#include "HubProgram.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QtTest>

#include <memory>

namespace {

// An amplifier that answers every settings request with the example settings, and sends whatever the test tells it.
class TalkativeAmplifier : public QObject {
    Q_OBJECT
public:
    bool listen() {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                m_socket = socket;
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
                    m_received += socket->readAll();
                    while (m_received.contains("dump\r\n")) {
                        m_received.remove(0, m_received.indexOf("dump\r\n") + 6);
                        socket->write("d000" + exampleSettings);
                    }
                });
            }
        });
        return m_server.listen(QHostAddress::LocalHost, 0);
    }
    quint16 port() const { return m_server.serverPort(); }
    // Sends the bytes in pieces of `piece`, each written as the event loop turns, as a babbling device would.
    void send(const QByteArray& bytes, qsizetype piece) {
        for (qsizetype at = 0; at < bytes.size(); at += piece) {
            m_socket->write(bytes.mid(at, piece));
            m_socket->flush();
            QCoreApplication::processEvents();
        }
        QTRY_COMPARE_WITH_TIMEOUT(m_socket->bytesToWrite(), 0, 20000);
    }

private:
    QTcpServer m_server;
    QPointer<QTcpSocket> m_socket;
    QByteArray m_received;
};

} // namespace

// The hub's log while a client or an amplifier floods it: lines that quote what was received are cut, and a kind of
// line that one source repeats is written a few times a second and then counted, so the log stays small.
class TestHubLog : public QObject {
    Q_OBJECT

private slots:
    void floodsStayBounded_data() {
        QTest::addColumn<QString>("from"); // "client" or "amplifier"
        QTest::addColumn<QByteArray>("flood");
        QTest::addColumn<int>("piece");       // bytes per write
        QTest::addColumn<QString>("counted"); // the line that counts what was held back

        // clang-format off
        QTest::newRow("bare line feeds") << "client"    << QByteArray(100'000, '\n')     << 1000  << "more dropped lines not logged";
        QTest::newRow("no CR, 10 MB")    << "amplifier" << QByteArray(10'000'000, 'a')   << 65536 << "more pieces of what the amplifier sent dropped";
        QTest::newRow("unasked X")       << "amplifier" << QByteArray(20'000, 'X')       << 1     << "more unasked \"X\" ignored";
        // clang-format on
    }
    void floodsStayBounded() {
        QFETCH(QString, from);
        QFETCH(QByteArray, flood);
        QFETCH(int, piece);
        QFETCH(QString, counted);

        TalkativeAmplifier amplifier;
        QVERIFY(amplifier.listen());
        HubOptions options;
        options.amplifiers << AmplifierAddress{"stage", "127.0.0.1", amplifier.port()};
        options.frontBase = 0;
        options.web.enabled = false;
        HubProgram hub(options);
        hub.log().setWriting(false);
        QStringList lines;
        QObject listening; // ends before the list does, though the hub logs on
        connect(&hub.log(), &HubLog::line, &listening, [&lines](HubLog::Level, const QString& line) { lines << line; });
        QVERIFY(hub.start());
        QTRY_COMPARE_WITH_TIMEOUT(hub.core().status(0).state, LinkState::Up, 10000);
        HubPeer client;
        QVERIFY(client.connectTo(hub.protocolFront().port(0)));
        client.requestSettings();
        QVERIFY(client.waitForSettingsBeyond(0));

        const qsizetype before = lines.size();
        QElapsedTimer clock;
        clock.start();
        if (from == "client") {
            for (qsizetype at = 0; at < flood.size(); at += piece)
                client.send(flood.mid(at, piece));
            // The hub reads a client's bytes in order: once "dump" is answered, the flood has been read.
            client.requestSettings();
            QVERIFY(client.waitForSettingsBeyond(1, 30000));
        } else {
            amplifier.send(flood, piece);
        }
        const bool countLogged = QTest::qWaitFor([&] { return !lines.filter(counted).isEmpty(); }, 5000);
        const qint64 seconds = clock.elapsed() / 1000 + 1;

        const QStringList flooded = lines.mid(before);
        qsizetype bytes = 0;
        qsizetype longest = 0;
        for (const QString& line : flooded) {
            bytes += line.size();
            longest = std::max(longest, line.size());
        }
        // A kind of line is let through 20 times a second from one source, and its count once a second; the link
        // may go down and come back meanwhile, with a line each way.
        const qint64 bound = (RepeatBudget::defaultPerWindow + 1) * (seconds + 1) + 4 * seconds;
        QVERIFY2(flooded.size() <= bound, qPrintable(QStringLiteral("%1 lines in %2 s, at most %3:\n%4")
                                                         .arg(flooded.size())
                                                         .arg(seconds)
                                                         .arg(bound)
                                                         .arg(flooded.mid(0, 50).join('\n'))));
        QVERIFY2(longest <= 400, qPrintable(QStringLiteral("a line of %1 characters").arg(longest)));
        QVERIFY2(bytes <= bound * 400, qPrintable(QStringLiteral("%1 bytes of log").arg(bytes)));
        QVERIFY2(countLogged, "what was held back is counted in a line of its own");
    }
};

QTEST_GUILESS_MAIN(TestHubLog)
#include "tst_hublog.moc"
