/*
 * Tests the hub's web front, both its WebSocket JSON protocol and its HTTP API, against an
 * emulated amplifier named "stage-left" on loopback. Before each test, init starts a whole
 * HubProgram linked to a fresh AmplifierServer and waits for the link to come up; cleanup drops
 * the hub before the emulator. Tests drive the front through JsonClient (WebSocket), http() (Qt's
 * HTTP client) and rawExchange() (hand-written bytes over TCP). They check what the emulator
 * received with expectNothingSent(). Some tests build a second WebFront on the same core with
 * other access rules or limits, and these share state with the hub's own front.
 */
#include "AmplifierServer.h"
#include "ConnectionStorm.h"
#include "DescriptorLimit.h"
#include "EpollTestMain.h"
#include "ExampleSettings.h"
#include "HubProgram.h"
#include "LoopbackEmulator.h"
#include "LoweredDescriptorLimit.h"
#include "RackQueue.h"
#include "SettingsString.h"
#include "WebFront.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QWebSocket>
#include <QtTest>

#include <memory>
#include <set>

namespace {

// The longest wait for something that should happen; the QTRY macros and spies return as soon as
// it does, so a passing test rarely waits this long.
constexpr int settle = 10000;   // for what should happen
// A wait that is always spent in full, to show that something does not happen, so it is kept
// short.
constexpr int quietWhile = 300; // for what must not

// The only amplifier configured in startHub; setRequest and every "/api/amplifiers/stage-left"
// path refer to it, and the hub holds it at index 0.
const QString amplifierName = QStringLiteral("stage-left");

// A WebSocket client that keeps every JSON message it gets.
class JsonClient : public QObject {
public:
    // The origin goes into the WebSocket handshake, which lets a test pose as a foreign page or as
    // the hub's own page.
    explicit JsonClient(const QString& origin = {})
        : m_socket(origin) {
        // Each text frame is parsed as a JSON object and appended; a frame that is not a JSON
        // object is kept as an empty object, so the arrival order stays complete.
        connect(&m_socket, &QWebSocket::textMessageReceived, this,
                [this](const QString& text) { m_messages << QJsonDocument::fromJson(text.toUtf8()).object(); });
    }

    // Returns false when the handshake has not finished within settle. The host argument replaces
    // the Host header so a test can pose as another site's name, and the scheme is "wss" for TLS.
    bool open(quint16 port, const QByteArray& host = {}, const QString& scheme = QStringLiteral("ws")) {
        QNetworkRequest request(QUrl(QStringLiteral("%1://127.0.0.1:%2/ws").arg(scheme).arg(port)));
        if (!host.isEmpty())
            request.setRawHeader("Host", host);
        // The spy exists before open() is called, so a connection that completes quickly is not
        // missed.
        QSignalSpy connected(&m_socket, &QWebSocket::connected);
        m_socket.open(request);
        return connected.wait(settle);
    }

    // Serialises compactly, so each message travels as one text frame.
    void send(const QJsonObject& message) {
        m_socket.sendTextMessage(QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)));
    }
    // Sends text as it stands, which lets a test send JSON that is malformed or mistyped.
    void sendText(const QString& text) { m_socket.sendTextMessage(text); }

    // The first message of this type not taken yet, waiting for it; an empty object when none comes.
    QJsonObject next(const QString& type, int timeout = settle) {
        // The timer covers every round of the loop, so the whole call ends after about `timeout`
        // ms whatever number of unrelated messages arrive in between.
        QElapsedTimer timer;
        timer.start();
        for (;;) {
            // Scans the messages already stored first. A message that came earlier is returned
            // without waiting, and messages of other types keep their places for later calls.
            for (qsizetype i = 0; i < m_messages.size(); ++i) {
                if (m_messages[i].value(QLatin1String("type")).toString() == type)
                    return m_messages.takeAt(i);
            }
            // Checked only after a scan, so with a timeout of 0 a message that is already stored
            // is still found, and the call costs at most one short wait.
            if (timer.elapsed() > timeout)
                return {};
            // A fresh spy each round wakes on any message. The wait is the time left, but at least
            // 1 ms so that it is never zero or negative: with a timeout of 200 and 150 ms gone, it
            // waits at most 50 ms, then rescans.
            QSignalSpy arrived(&m_socket, &QWebSocket::textMessageReceived);
            arrived.wait(int(qMax<qint64>(1, timeout - timer.elapsed())));
        }
    }

    bool waitClosed() {
        // A socket that is already closed would never emit disconnected again, so it answers at
        // once.
        if (m_socket.state() == QAbstractSocket::UnconnectedState)
            return true;
        QSignalSpy closed(&m_socket, &QWebSocket::disconnected);
        return closed.wait(settle);
    }

    // Sends the token unless one was checked already, and says whether one was: true once the hub checked a token
    // instead of answering that this address must wait. Sends nothing more once true, so that QTRY may call it
    // again and again.
    bool authenticate(const QString& token) {
        // Waits 200 ms for an "access" answer. No answer, or an answer whose reason lacks "too
        // many", counts as checked; only the "too many" refusal leaves m_checked false, so the
        // next call sends the token again.
        if (!m_checked) {
            send({{"type", "auth"}, {"token", token}});
            const QJsonObject answer = next("access", 200);
            m_checked = answer.isEmpty() || !answer.value("reason").toString().contains("too many");
        }
        return m_checked;
    }
    // Lets a test send a second token on the same socket, for example the right one after a wrong
    // one has been checked.
    void forgetAuthentication() { m_checked = false; }

    QWebSocket& socket() { return m_socket; }
    // Every message not taken yet, in the order they came.
    const QList<QJsonObject>& messages() const { return m_messages; }

private:
    // Owned by value, so the socket is closed and destroyed together with the client; tests pop
    // clients to give places back.
    QWebSocket m_socket;
    // Filled by the textMessageReceived handler and emptied one message at a time by next().
    QList<QJsonObject> m_messages;
    // Set only by authenticate and cleared only by forgetAuthentication.
    bool m_checked = false;
};

// Channels are numbered from 1 here, while the emulator's state counts from 0, so channel 2 lands
// in channels[1]. Tests may remove "value" or replace "channel" in the object afterwards.
QJsonObject setRequest(int id, const QString& setting, const QJsonValue& value, int channel = 2) {
    return {{"type", "set"},      {"id", id},           {"amplifier", amplifierName},
            {"channel", channel}, {"setting", setting}, {"value", value}};
}

// One HTTP exchange with the front.
struct HttpAnswer {
    // Stays 0 when the reply did not finish within settle.
    int status = 0;
    // Empty when the reply body is not a JSON object, such as the HTML page; raw keeps the bytes
    // either way.
    QJsonObject body;
    QByteArray raw;
    QByteArray contentType;
    QByteArray securityPolicy;
};

// sendCustomRequest carries any method, including PUT and DELETE, with the body given.
// Content-Type is set only when there is a body, and the extra headers come after it, so a test
// can set Host, Origin or Authorization.
HttpAnswer http(quint16 port, const QByteArray& method, const QString& path, const QByteArray& body = {},
                const QList<std::pair<QByteArray, QByteArray>>& headers = {}) {
    QNetworkAccessManager manager;
    QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path)));
    if (!body.isEmpty())
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    for (const auto& [name, value] : headers)
        request.setRawHeader(name, value);
    QNetworkReply* reply = manager.sendCustomRequest(request, method, body);
    QSignalSpy finished(reply, &QNetworkReply::finished);
    HttpAnswer answer;
    // A reply that has already finished is read at once instead of waiting for a signal that was
    // already emitted. On timeout the answer goes back with status 0.
    if (!reply->isFinished() && !finished.wait(settle))
        return answer;
    // The status attribute gives the HTTP code as sent, such as 409, 202 or 429, and not only
    // success or failure.
    answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    answer.raw = reply->readAll();
    answer.body = QJsonDocument::fromJson(answer.raw).object();
    answer.contentType = reply->rawHeader("Content-Type");
    answer.securityPolicy = reply->rawHeader("Content-Security-Policy");
    // The manager is a local variable, so it is destroyed on return; deleteLater only defers the
    // reply's own deletion.
    reply->deleteLater();
    return answer;
}

// What the hub answered on a connection of its own, and whether it closed it.
struct RawAnswer {
    // Everything the hub sent before it closed the connection or before the wait ran out.
    QByteArray bytes;
    // True only if the hub closed the connection within the wait.
    bool closed = false;

    // Reads the three digits after "HTTP/1.1 ": for "HTTP/1.1 413 ..." mid(9, 3) is "413", giving
    // 413. Anything else, including no bytes at all from a connection refused outright, gives 0.
    int status() const { return bytes.startsWith("HTTP/1.1 ") ? bytes.mid(9, 3).toInt() : 0; }
};

// Sends bytes that no HTTP client library would send, and reads until the hub closes the connection or `wait` is
// over. "PORT" in them stands for the port.
RawAnswer rawExchange(quint16 port, QByteArray bytes, int wait = settle) {
    // Every "PORT" becomes the port the system picked, so the Host header names the address the
    // hub listens on.
    bytes.replace("PORT", QByteArray::number(port));
    QTcpSocket socket;
    QSignalSpy connected(&socket, &QTcpSocket::connected);
    socket.connectToHost(QHostAddress::LocalHost, port);
    RawAnswer answer;
    // On a failed connect the answer has no bytes, closed is false and status() is 0.
    if (!connected.wait(settle))
        return answer;
    QSignalSpy disconnected(&socket, &QTcpSocket::disconnected);
    socket.write(bytes);
    // When the hub does not close, this waits the whole `wait`. That is why rows expecting an open
    // connection pass quietWhile instead of settle.
    answer.closed = disconnected.wait(wait);
    // Read after the close, so bytes that arrived before it are still in the socket's buffer and
    // are kept.
    answer.bytes = socket.readAll();
    return answer;
}

// The resident memory of this process (the hub runs in it), in bytes.
qint64 residentBytes() {
    // The second field of /proc/self/statm is the resident page count, multiplied here by 4096.
    // Returns -1 when the file cannot be opened.
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return -1;
    return statm.readAll().split(' ').value(1).toLongLong() * 4096;
}

} // namespace

// One emulator as amplifier "stage-left" behind the whole hub, its web front on a port the system picks.
class TestWebFront : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls init before each test function and cleanup after it, so every test begins with
    // a fresh hub and emulator.
    void init();
    void cleanup();

    void joiningGivesTheRackThenEveryChange();
    void joiningClientsGetTheRackThenEveryEvent_data();
    void joiningClientsGetTheRackThenEveryEvent();
    void aRackThatIsNotReadHoldsItsTurnOnlySoLong();
    void refusedRequestsSendNothing_data();
    void refusedRequestsSendNothing();
    void anUnansweredChangeSaysSo();
    void aChangeReplacedByANewerOneSaysSo();
    void retryNowTriesAtOnce();
    void aChangeNotAppliedSaysSo();
    void aForeignPageCannotChangeAnything();
    void aHostTheHubDoesNotAnswerToIsTurnedAway();
    void theTokenGuardsChangesOffLoopback();
    void observersReadButCannotChange();
    void httpReadsAndChanges();
    void theRackFollowsTheConfigurationReadAgain();
    void linkedChannelsMoveTogether();
    void channelNamesReachEveryClient();
    void namesThatCannotBeAreRefused_data();
    void namesThatCannotBeAreRefused();
    void historyGivesAndUndoesChanges();
    void undoOfPhantomPowerNeedsAllowing_data();
    void undoOfPhantomPowerNeedsAllowing();
    void httpRefusesWhatIsNotValid_data();
    void httpRefusesWhatIsNotValid();
    void servesThePageFromItself();
    void aRequestIsRefusedFromItsHead_data();
    void aRequestIsRefusedFromItsHead();
    void aHugeBodyIsRefusedUnread();
    void aConnectionEndsWithTheAnswerWhenAskedTo_data();
    void aConnectionEndsWithTheAnswerWhenAskedTo();
    void aBodyWithoutTheTokenIsRefusedUnread();
    void slowAndIdleConnectionsAreClosed();
    void aWebSocketThatDoesNotAnswerPingsIsClosed();
    void wrongTokensAreLimitedPerAddress();
    void connectionsAreCappedPerAddress();
    void servesOverTls();
    void acceptsAgainAfterADescriptorStorm();

private:
    // A test may call this again to replace both hub and emulator, for example with an emulator
    // that never acknowledges or with shorter web timings.
    void startHub(const SimOptions& emulatorOptions, HubTimings timings = {},
                  int webClientsPerAddress = WebOptions::defaultMaxClientsPerAddress);
    // The port of the hub's own front; tests that build a WebFront of their own use that front's
    // port() instead.
    quint16 webPort() const { return m_hub->webFront()->port(); }
    // Nothing reached the amplifier but the hub's own settings reads.
    void expectNothingSent();

    // Replaced or reset only after m_hub has been dropped, so the hub never outlives its link to
    // this emulator within startHub or cleanup.
    std::unique_ptr<AmplifierServer> m_emulator;
    std::unique_ptr<HubProgram> m_hub;
};

void TestWebFront::init() {
    // Every test first gets the default loopback emulator; tests that need other emulator
    // behaviour call startHub again.
    startHub(loopbackEmulatorOptions());
}

void TestWebFront::startHub(const SimOptions& emulatorOptions, HubTimings timings, int webClientsPerAddress) {
    // The old hub goes before the old emulator is replaced, so the hub is gone before its
    // amplifier is.
    m_hub.reset();
    m_emulator = std::make_unique<AmplifierServer>(emulatorOptions);
    QVERIFY(m_emulator->listen());
    HubOptions options;
    // A single amplifier, so core().status(0), settings(0) and links(0) all refer to "stage-left".
    options.amplifiers = {{amplifierName, QStringLiteral("127.0.0.1"), m_emulator->serverPort()}};
    options.frontBase = 0;
    options.quiet = true;
    // Port 0 lets the system pick a free port, which webPort() reads back.
    options.web.port = 0;
    options.web.maxClientsPerAddress = webClientsPerAddress;
    // Set after the caller's timings are copied, so every hub in these tests declares a change
    // unanswered after 400 ms, whatever timings the test passed.
    timings.replyTimeout = 400;
    m_hub = std::make_unique<HubProgram>(options, timings);
    m_hub->log().setWriting(false);
    QVERIFY(m_hub->start());
    QVERIFY(m_hub->webFront());
    // Tests begin only once the link is up. Clearing the emulator's record afterwards keeps the
    // connection-time traffic out of expectNothingSent.
    QTRY_COMPARE_WITH_TIMEOUT(m_hub->core().status(0).state, LinkState::Up, settle);
    m_emulator->clearReceived();
}

void TestWebFront::cleanup() {
    // The hub goes first, while the emulator it is linked to still exists.
    m_hub.reset();
    m_emulator.reset();
}

void TestWebFront::expectNothingSent() {
    // A change wrongly sent would reach the emulator a little later, so the check waits the full
    // quiet time first.
    QTest::qWait(quietWhile);
    QByteArray received = m_emulator->received();
    // Every "dump\r\n" is taken out, leaving only what is not a settings read; the remainder must
    // be empty.
    received.replace("dump\r\n", "");
    QCOMPARE(received, QByteArray());
    // Also requires the emulator to still hold the decoded example settings, so a test may call
    // this only before it changes any setting.
    QCOMPARE(m_emulator->state(), decodeSettings(exampleSettings).state);
}

void TestWebFront::joiningGivesTheRackThenEveryChange() {
    // changer sends the change and watcher checks that another client hears of it.
    JsonClient changer;
    JsonClient watcher;
    QVERIFY(changer.open(webPort()));
    QVERIFY(watcher.open(webPort()));
    const QJsonObject rack = watcher.next("rack");
    // On loopback with the default rules a new client gets "control" access without any token.
    QCOMPARE(rack.value("access"), QJsonValue("control"));
    const QJsonObject amplifier = rack.value("amplifiers").toArray().at(0).toObject();
    QCOMPARE(amplifier.value("name"), QJsonValue(amplifierName));
    QCOMPARE(amplifier.value("link").toObject().value("state"), QJsonValue("up"));
    QCOMPARE(amplifier.value("settings").toObject().value("gain"), QJsonValue(QJsonArray{12, 30, 0, 66}));
    QCOMPARE(amplifier.value("settings").toObject().value("phantom"),
             QJsonValue(QJsonArray{true, false, false, false}));
    QVERIFY(!changer.next("rack").isEmpty());

    // Channel 2 gain to 41, so the expected array changes only in its second place: {12, 30, 0,
    // 66} becomes {12, 41, 0, 66}.
    changer.send(setRequest(7, "gain", 41));
    const QJsonObject result = changer.next("result");
    QCOMPARE(result.value("id"), QJsonValue(7));
    QCOMPARE(result.value("outcome"), QJsonValue("confirmed"));
    QCOMPARE(result.value("settings").toObject().value("gain"), QJsonValue(QJsonArray{12, 41, 0, 66}));
    // The emulator's channels[1] is channel 2, confirming that the change really reached the
    // amplifier.
    QCOMPARE(m_emulator->state().channels[1].gain, 41);

    const QJsonObject event = watcher.next("settings");
    QCOMPARE(event.value("amplifier"), QJsonValue(amplifierName));
    QCOMPARE(event.value("settings").toObject().value("gain"), QJsonValue(QJsonArray{12, 41, 0, 66}));
    // The event's sequence number must come after the rack's, so a client can order what it heard
    // after its rack.
    QVERIFY(event.value("seq").toDouble() > rack.value("seq").toDouble());
    QCOMPARE(event.value("who"), QJsonValue("web 127.0.0.1"));

    // A change at the amplifier itself reaches every client by the hub's reads.
    AmplifierState changed = m_emulator->state();
    // channels[3] is channel 4; the expected pad array shows channels 2 and 3 already padded in
    // the example settings.
    changed.channels[3].pad = true;
    m_emulator->setState(changed);
    const QJsonObject found = watcher.next("settings");
    QCOMPARE(found.value("settings").toObject().value("pad"), QJsonValue(QJsonArray{false, true, true, true}));
    // No client asked for this change, so the event names the amplifier itself as its source.
    QCOMPARE(found.value("who"), QJsonValue("the amplifier itself"));

    // Shows that no pong is waiting before the ping, so the pong that follows answers id 3 and not
    // some unprompted message.
    QCOMPARE(changer.next("pong", 0), QJsonObject());
    changer.send({{"type", "ping"}, {"id", 3}});
    QCOMPARE(changer.next("pong").value("id"), QJsonValue(3));
}

void TestWebFront::joiningClientsGetTheRackThenEveryEvent_data() {
    QTest::addColumn<int>("racksAtOnce");
    // Leavers are placed at even indices: with 4, clients 0, 2, 4 and 6 leave, giving 12 clients
    // in all and 8 that stay.
    QTest::addColumn<int>("leaving"); // clients that close at once, between those that stay

    // clang-format off
    QTest::newRow("one rack at a time")            << 1 << 0;
    QTest::newRow("three racks at a time")         << 3 << 0;
    QTest::newRow("clients leave while they wait") << 1 << 4;
    // clang-format on
}

// A crowd joins while a channel's name changes at every turn of the event loop: each client's first message is the
// rack, as it was at the rack's sequence number, and after it come exactly the events numbered after it, in order.
void TestWebFront::joiningClientsGetTheRackThenEveryEvent() {
    QFETCH(int, racksAtOnce);
    QFETCH(int, leaving);

    // A front of its own, so the test chooses racksAtOnce; it serves the same core as the hub's
    // front.
    WebFrontLimits limits;
    limits.racksAtOnce = racksAtOnce;
    WebFront front(m_hub->core(), m_hub->log(), WebAccessRules{}, limits);
    QString error;
    QVERIFY2(front.listenOn(QHostAddress::LocalHost, 0, error), qPrintable(error));

    HubCore& core = m_hub->core();
    // Channels count from 1, so this gives the names of channels 1 to 4 of amplifier 0.
    const auto namesNow = [&core] {
        QStringList names;
        for (int channel = 1; channel <= AmplifierState::channelCount; ++channel)
            names << core.channelName(0, channel);
        return names;
    };
    // Maps each change's sequence number to the names after it, seeded with the names at the
    // current sequence. A rack's names are looked up as the entry at or before its sequence: with
    // changes 10, 11, 12 and a rack at 11, prev(upper_bound(11)) is 11.
    std::map<quint64, QStringList> namesAt{{core.sequence(), namesNow()}}; // after each change, by its number
    QTimer changer;
    // The timer is the context object, so this handler is disconnected when the timer is destroyed
    // at the end of the test and never touches the dead locals afterwards.
    connect(&core, &HubCore::channelNameChanged, &changer,
            [&](quint64 sequence) { namesAt.emplace(sequence, namesNow()); });
    int changes = 0;
    // Each call renames a different channel to a new text, such as "n5" for channel 2, so every
    // call is a real change with its own sequence number.
    const auto change = [&] {
        ++changes;
        core.setChannelName(0, changes % AmplifierState::channelCount + 1, QStringLiteral("n%1").arg(changes),
                            QStringLiteral("the test"));
    };
    // Interval 0 fires on every turn of the event loop, which turns while the QTRY macros wait
    // below.
    changer.setInterval(0);
    connect(&changer, &QTimer::timeout, &changer, change);
    changer.start();

    // They all open at once, so that most wait their turn; those leaving close as soon as the hub has them.
    constexpr int staying = 8;
    std::vector<std::unique_ptr<JsonClient>> clients;
    std::vector<std::unique_ptr<JsonClient>> leavers;
    for (int i = 0; i < staying + leaving; ++i) {
        auto client = std::make_unique<JsonClient>();
        QWebSocket& socket = client->socket();
        // A change as each client gets its rack, while the others wait for theirs.
        connect(&socket, &QWebSocket::textMessageReceived, &changer, [&, received = false]() mutable {
            if (!std::exchange(received, true))
                change();
        });
        socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/ws").arg(front.port())));
        // Even indices below 2 × leaving abort as soon as they connect, so the hub has queued them
        // for a rack when they go.
        if (i % 2 == 0 && i / 2 < leaving) {
            connect(&socket, &QWebSocket::connected, &socket, [&socket] { socket.abort(); });
            leavers.push_back(std::move(client));
        } else {
            clients.push_back(std::move(client));
        }
    }
    // Waits until every staying client has its first message.
    QTRY_VERIFY_WITH_TIMEOUT(
        std::all_of(clients.cbegin(), clients.cend(), [](const auto& client) { return !client->messages().isEmpty(); }),
        settle);
    // After all have joined, at least nine more changes must happen, so every client has events to
    // receive after its rack.
    const int joined = changes;
    QTRY_VERIFY_WITH_TIMEOUT(changes > joined + 8, settle);
    changer.stop();
    // The newest sequence number recorded once the timer has stopped; each client must end on
    // exactly this one.
    const quint64 last = namesAt.rbegin()->first;

    std::set<quint64> rackSequences;
    for (const auto& client : clients) {
        // Each client has everything once its last message carries that sequence number.
        QTRY_VERIFY_WITH_TIMEOUT(client->messages().last().value("seq").toInteger() == qint64(last), settle);
        const QList<QJsonObject>& messages = client->messages();
        QCOMPARE(messages.first().value("type"), QJsonValue("rack"));
        const quint64 rackSequence = quint64(messages.first().value("seq").toInteger());
        rackSequences.insert(rackSequence);
        QStringList names;
        for (const QJsonValue& name : messages.first().value("amplifiers")[0].toObject().value("names").toArray())
            names << name.toString();
        // The rack must show the names as they were at its own sequence number: not older and not
        // newer.
        QCOMPARE(names, std::prev(namesAt.upper_bound(rackSequence))->second);
        QList<quint64> events;
        // Everything after the rack must be channelName events, and their numbers must equal
        // exactly the changes after the rack, in order, with no gap, repeat or earlier event.
        for (qsizetype i = 1; i < messages.size(); ++i) {
            QCOMPARE(messages[i].value("type"), QJsonValue("channelName"));
            events << quint64(messages[i].value("seq").toInteger());
        }
        QList<quint64> expected;
        for (auto change = namesAt.upper_bound(rackSequence); change != namesAt.end(); ++change)
            expected << change->first;
        QCOMPARE(events, expected);
    }
    // The names changed while the clients joined, so they did not all get the same rack.
    QVERIFY(rackSequences.size() > 1);
}

// A client whose rack does not leave the hub's buffers (one that does not read) holds its place on the way for one
// turn, no longer; a rack delivered or a client gone frees the place at once.
void TestWebFront::aRackThatIsNotReadHoldsItsTurnOnlySoLong() {
    using namespace std::chrono_literals;
    using Next = std::optional<ClientId>;
    // The default limits, so the turn tested is the length the front uses unless configured
    // otherwise.
    const WebFrontLimits limits;
    const auto turn = std::chrono::milliseconds(limits.rackTurnMs);
    // The test passes the clock values itself, so no real time passes and the boundaries can be
    // hit exactly.
    RackQueue queue(1, turn);
    const RackQueue::Clock::time_point start{};
    // Client 2 asks twice; the order 1, 2, 3, 4 and the empty queue at the end show that the
    // repeat takes no second place.
    for (const ClientId client : {1, 2, 3, 4, 2})
        queue.wait(client);
    QVERIFY(queue.next(start) == Next(1));
    queue.sending(1, start);
    // While client 1 is sending, nobody gets a place even 1 ms before its turn ends.
    QVERIFY(queue.next(start + turn - 1ms) == std::nullopt);
    // At exactly start + turn, client 1's place is free even though its rack was never delivered.
    QVERIFY(queue.next(start + turn) == Next(2));
    queue.sending(2, start + turn);
    // A delivered rack frees the place at once: client 3 gets it 1 ms later, without waiting for a
    // turn.
    queue.delivered(2);
    QVERIFY(queue.next(start + turn + 1ms) == Next(3));
    queue.sending(3, start + turn + 1ms);
    // Forgetting a client that is sending also frees the place at once, this time for client 4.
    queue.forget(3);
    QVERIFY(queue.next(start + turn + 2ms) == Next(4));
    // All four have been taken, and the duplicate of client 2 left nothing behind.
    QCOMPARE(queue.waitingCount(), 0);
}

void TestWebFront::refusedRequestsSendNothing_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("error");

    // clang-format off
    QTest::newRow("malformed JSON")    << R"({"type":"set","id":1,"amplifier":"stage-left",)"                                       << "not JSON";
    // The channel is sent as the string "2" instead of a number, so the type check refuses it
    // before any range check.
    QTest::newRow("wrong type")        << R"({"type":"set","id":1,"amplifier":"stage-left","channel":"2","setting":"gain","value":1})" << "\"channel\" is a whole number from 1 to 4";
    QTest::newRow("unknown amplifier") << R"({"type":"set","id":1,"amplifier":"foyer","channel":2,"setting":"gain","value":1})"      << "no amplifier named \"foyer\"";
    QTest::newRow("gain 67")           << R"({"type":"set","id":1,"amplifier":"stage-left","channel":2,"setting":"gain","value":67})" << "\"value\" of gain is a whole number from 0 to 66";
    QTest::newRow("limit 19")          << R"({"type":"set","id":1,"amplifier":"stage-left","channel":2,"setting":"limit","value":19})" << "\"value\" of limit is a whole number from 0 to 18";
    // Phantom power is refused unless the request carries allowPhantom set to true.
    QTest::newRow("phantom unguarded") << R"({"type":"set","id":1,"amplifier":"stage-left","channel":2,"setting":"phantom","value":true})" << "changing phantom power needs \"allowPhantom\": true";
    // clang-format on
}

void TestWebFront::refusedRequestsSendNothing() {
    QFETCH(QString, text);
    QFETCH(QString, error);

    JsonClient client;
    QVERIFY(client.open(webPort()));
    QVERIFY(!client.next("rack").isEmpty());
    client.sendText(text);
    const QJsonObject answer = client.next("error");
    // Only the start of the error is compared, so the hub may add detail after it.
    QVERIFY2(answer.value("error").toString().startsWith(error), qPrintable(answer.value("error").toString()));
    // Checked before the valid request below, because that request changes the emulator's state.
    expectNothingSent();
    // The client stays: a valid request afterwards is carried out.
    client.send(setRequest(2, "gain", 40));
    QCOMPARE(client.next("result").value("outcome"), QJsonValue("confirmed"));
}

void TestWebFront::anUnansweredChangeSaysSo() {
    SimOptions options = loopbackEmulatorOptions();
    // The emulator never acknowledges, so the result comes from the 400 ms reply timeout set in
    // startHub.
    options.noAck = true;
    startHub(options);
    JsonClient client;
    QVERIFY(client.open(webPort()));
    QVERIFY(!client.next("rack").isEmpty());
    client.send(setRequest(5, "gain", 40));
    const QJsonObject result = client.next("result");
    QCOMPARE(result.value("id"), QJsonValue(5));
    QCOMPARE(result.value("outcome"), QJsonValue("unanswered"));
    QVERIFY(!result.value("reason").toString().isEmpty());
}

// "Retry now" over the WebSocket and HTTP: nothing to do while the link is up; an attempt at once while it is down.
void TestWebFront::retryNowTriesAtOnce() {
    QStringList lines;
    // The hub outlives this function and logs as its clients go: the listening ends with the list.
    QObject listening;
    connect(&m_hub->log(), &HubLog::line, &listening, [&lines](HubLog::Level, const QString& text) { lines << text; });
    JsonClient client;
    QVERIFY(client.open(webPort()));
    QVERIFY(!client.next("rack").isEmpty());
    client.send({{"type", "retry"}, {"id", 1}, {"amplifier", amplifierName}});
    QJsonObject answer = client.next("retry");
    QCOMPARE(answer.value("retrying"), QJsonValue(false));
    QVERIFY(!answer.value("reason").toString().isEmpty());
    // While the link is up there is nothing to retry: the WebSocket answers retrying false with a
    // reason, and HTTP answers 409.
    QCOMPARE(http(webPort(), "POST", "/api/amplifiers/stage-left/retry").status, 409);

    // Destroying the emulator takes the amplifier away, so the hub's link goes down.
    m_emulator.reset(); // the amplifier goes away
    QTRY_COMPARE_WITH_TIMEOUT(m_hub->core().status(0).state, LinkState::Down, settle);
    // Counts matching log lines beforehand, so each accepted retry must add exactly one.
    const qsizetype asked = lines.filter("trying again now, as asked").size();
    client.send({{"type", "retry"}, {"id", 2}, {"amplifier", amplifierName}});
    answer = client.next("retry");
    QCOMPARE(answer.value("id"), QJsonValue(2));
    QCOMPARE(answer.value("retrying"), QJsonValue(true));
    QCOMPARE(lines.filter("trying again now, as asked").size(), asked + 1);
    const HttpAnswer retried = http(webPort(), "POST", "/api/amplifiers/stage-left/retry");
    QCOMPARE(retried.status, 202);
    QCOMPARE(retried.body.value("retrying"), QJsonValue(true));
    QCOMPARE(lines.filter("trying again now, as asked").size(), asked + 2);
    // An unknown amplifier gives 404 and a wrong method on the retry path gives 405.
    QCOMPARE(http(webPort(), "POST", "/api/amplifiers/nowhere/retry").status, 404);
    QCOMPARE(http(webPort(), "DELETE", "/api/amplifiers/stage-left/retry").status, 405);
}

void TestWebFront::aChangeReplacedByANewerOneSaysSo() {
    SimOptions options = loopbackEmulatorOptions();
    // Long enough for the second and third to arrive while the first waits, well inside the 400 ms reply timeout even
    // on a loaded machine.
    options.ackDelayMs = 100;
    startHub(options);
    JsonClient client;
    QVERIFY(client.open(webPort()));
    QVERIFY(!client.next("rack").isEmpty());
    // The first is sent at once; the second waits and the third takes its place.
    for (int id = 1; id <= 3; ++id)
        client.send(setRequest(id, "gain", 39 + id));
    std::map<int, QString> outcomes;
    for (int i = 0; i < 3; ++i) {
        const QJsonObject result = client.next("result");
        outcomes[result.value("id").toInt()] = result.value("outcome").toString();
    }
    QCOMPARE(outcomes, (std::map<int, QString>{{1, "confirmed"}, {2, "superseded"}, {3, "confirmed"}}));
    QCOMPARE(m_hub->core().settings(0)->state.channels[1].gain, 42);

    // Within one HTTP change too: the answer waits for the replaced one's end, and it is no failure.
    const HttpAnswer change =
        http(webPort(), "POST", "/api/amplifiers/stage-left", R"({"set":["gain2=30","gain3=5","gain3=6"]})");
    QCOMPARE(change.status, 200);
    const QJsonArray results = change.body.value("results").toArray();
    QCOMPARE(results.size(), 3);
    QCOMPARE(results[0].toObject().value("outcome"), QJsonValue("confirmed"));
    QCOMPARE(results[1].toObject().value("outcome"), QJsonValue("superseded"));
    QCOMPARE(results[2].toObject().value("outcome"), QJsonValue("confirmed"));
    QCOMPARE(m_emulator->state().channels[2].gain, 6);
}

// The amplifier answers "X" but keeps its settings: the requester's result is "confirmed" (the amplifier said so),
// then every client gets the real settings and the "notApplied" event; an HTTP change still waiting says so.
void TestWebFront::aChangeNotAppliedSaysSo() {
    SimOptions options = loopbackEmulatorOptions();
    // The emulator acknowledges changes but keeps its settings; the example gain of channel 2
    // stays 30.
    options.keepSettings = true;
    startHub(options);
    JsonClient changer;
    JsonClient watcher;
    QVERIFY(changer.open(webPort()) && watcher.open(webPort()));
    QVERIFY(!changer.next("rack").isEmpty() && !watcher.next("rack").isEmpty());
    changer.send(setRequest(7, "gain", 41));
    QCOMPARE(changer.next("result").value("outcome"), QJsonValue("confirmed"));
    // Both the requester and the watcher get the notApplied event, with the asked 41 against the
    // actual 30.
    for (JsonClient* client : {&changer, &watcher}) {
        const QJsonObject event = client->next("notApplied");
        QCOMPARE(event.value("amplifier"), QJsonValue(amplifierName));
        QCOMPARE(event.value("channel"), QJsonValue(2));
        QCOMPARE(event.value("setting"), QJsonValue("gain"));
        QCOMPARE(event.value("asked"), QJsonValue(41));
        QCOMPARE(event.value("actual"), QJsonValue(30));
        QVERIFY(event.value("seq").toInteger() > 0);
    }
    // The hub's own view follows the amplifier and not the request.
    QCOMPARE(m_hub->core().settings(0)->state.channels[1].gain, 30);

    // A switch is told as the settings tell it; the HTTP answer waits for the read after the last "X", and so hears
    // of every change in it, the last one included.
    const HttpAnswer change =
        http(webPort(), "POST", "/api/amplifiers/stage-left", R"({"set":["filter1=on","gain3=5"]})");
    // An HTTP change whose settings did not take is answered 502, with each result saying what the
    // amplifier still holds.
    QCOMPARE(change.status, 502);
    const QJsonArray results = change.body.value("results").toArray();
    const QJsonObject first = results.at(0).toObject();
    QCOMPARE(first.value("outcome"), QJsonValue("notApplied"));
    QCOMPARE(first.value("reason"), QJsonValue("acknowledged but not applied: the amplifier holds filter1=off"));
    QCOMPARE(results.at(1).toObject().value("outcome"), QJsonValue("notApplied"));
    QCOMPARE(results.at(1).toObject().value("reason"),
             QJsonValue("acknowledged but not applied: the amplifier holds gain3=0"));
    const QJsonObject filter = watcher.next("notApplied");
    // For an on/off setting the event carries booleans, not numbers.
    QCOMPARE(filter.value("asked"), QJsonValue(true));
    QCOMPARE(filter.value("actual"), QJsonValue(false));
}

void TestWebFront::aForeignPageCannotChangeAnything() {
    // A page from a foreign origin: its WebSocket is closed with a policy violation and it never
    // gets a rack.
    JsonClient foreign(QStringLiteral("http://evil.example"));
    QVERIFY(foreign.open(webPort()));
    foreign.send({{"type", "set"},
                  {"id", 1},
                  {"amplifier", amplifierName},
                  {"channel", 1},
                  {"setting", "phantom"},
                  {"value", false},
                  {"allowPhantom", true}});
    QVERIFY(foreign.waitClosed());
    QCOMPARE(foreign.socket().closeCode(), QWebSocketProtocol::CloseCodePolicyViolated);
    QCOMPARE(foreign.next("rack", 0), QJsonObject());

    const HttpAnswer answer =
        http(webPort(), "POST", "/api/amplifiers/stage-left", R"({"set":["phantom1=off"],"allowPhantom":true})",
             {{"Origin", "http://evil.example"}});
    // The HTTP change with the foreign Origin header is refused with 403, even though it asks for
    // phantom power correctly.
    QCOMPARE(answer.status, 403);
    expectNothingSent();

    // The hub's own page may.
    JsonClient own(QStringLiteral("http://127.0.0.1:%1").arg(webPort()));
    QVERIFY(own.open(webPort()));
    QCOMPARE(own.next("rack").value("access"), QJsonValue("control"));
}

void TestWebFront::aHostTheHubDoesNotAnswerToIsTurnedAway() {
    // A site that points its own name at 127.0.0.1 sends its name as Host, and its own page as Origin.
    const QByteArray host = "evil.example:" + QByteArray::number(webPort());
    // Even a read is refused with 403 when the Host header names another site.
    QCOMPARE(http(webPort(), "GET", "/api/rack", {}, {{"Host", host}}).status, 403);
    const HttpAnswer change = http(webPort(), "POST", "/api/amplifiers/stage-left", R"({"set":["gain1=1"]})",
                                   {{"Host", host}, {"Origin", "http://" + host}});
    QCOMPARE(change.status, 403);
    // The WebSocket handshake succeeds at the socket level, but the hub then closes it.
    JsonClient rebound(QString::fromUtf8("http://" + host));
    QVERIFY(rebound.open(webPort(), host));
    QVERIFY(rebound.waitClosed());
    expectNothingSent();
}

void TestWebFront::theTokenGuardsChangesOffLoopback() {
    // The rules of a hub on a network address, served on 127.0.0.1 so that the test stays on this machine.
    WebFront front(m_hub->core(), m_hub->log(), WebAccessRules{false, "s3cret", false, 0});
    QString error;
    QVERIFY2(front.listenOn(QHostAddress::LocalHost, 0, error), qPrintable(error));

    JsonClient client;
    QVERIFY(client.open(front.port()));
    // Without a token, a client gets an access message of "none" instead of the rack.
    QCOMPARE(client.next("access").value("access"), QJsonValue("none"));
    client.send(setRequest(1, "gain", 40));
    QVERIFY(client.next("error").value("error").toString().contains("operator token"));
    client.send({{"type", "auth"}, {"token", "wrong"}});
    QCOMPARE(client.next("access").value("access"), QJsonValue("none"));
    // A wrong token sends no rack.
    QCOMPARE(client.next("rack", quietWhile), QJsonObject());
    // HTTP answers 401 both without an Authorization header and with a wrong bearer token, for
    // reads and for changes.
    QCOMPARE(http(front.port(), "GET", "/api/rack").status, 401);
    QCOMPARE(http(front.port(), "POST", "/api/amplifiers/stage-left", R"({"set":["gain2=40"]})").status, 401);
    QCOMPARE(http(front.port(), "POST", "/api/amplifiers/stage-left", R"({"set":["gain2=40"]})",
                  {{"Authorization", "Bearer wrong"}})
                 .status,
             401);
    expectNothingSent();

    // The address sent a wrong token, so the right one is checked once its wait is over.
    QTRY_VERIFY_WITH_TIMEOUT(client.authenticate("s3cret"), settle);
    QCOMPARE(client.next("rack").value("access"), QJsonValue("control"));
    client.send(setRequest(2, "gain", 40));
    QCOMPARE(client.next("result").value("outcome"), QJsonValue("confirmed"));
    // HTTP changes pass with the right bearer token; channel 3 is channels[2] in the emulator.
    const HttpAnswer change = http(front.port(), "POST", "/api/amplifiers/stage-left", R"({"set":["gain3=1"]})",
                                   {{"Authorization", "Bearer s3cret"}});
    QCOMPARE(change.status, 200);
    QCOMPARE(m_emulator->state().channels[2].gain, 1);

    // Neither the log nor any answer shows the token.
    QSignalSpy lines(&m_hub->log(), &HubLog::line);
    JsonClient another;
    QVERIFY(another.open(front.port()));
    another.send({{"type", "auth"}, {"token", "s3cret-not"}});
    const QJsonObject refusal = another.next("access");
    QVERIFY(!QJsonDocument(refusal).toJson().contains("s3cret"));
    QVERIFY(!lines.isEmpty());
    for (const QList<QVariant>& line : lines)
        QVERIFY2(!line.at(1).toString().contains("s3cret"), qPrintable(line.at(1).toString()));
}

void TestWebFront::observersReadButCannotChange() {
    // The rules differ from the token test only in their third field, and a client with no token
    // now gets "observe".
    WebFront front(m_hub->core(), m_hub->log(), WebAccessRules{false, "s3cret", true, 0});
    QString error;
    QVERIFY2(front.listenOn(QHostAddress::LocalHost, 0, error), qPrintable(error));
    JsonClient observer;
    QVERIFY(observer.open(front.port()));
    QCOMPARE(observer.next("rack").value("access"), QJsonValue("observe"));
    observer.send(setRequest(1, "gain", 40));
    QVERIFY(observer.next("error").value("error").toString().contains("operator token"));
    // An observer may read over HTTP (200) but a change without a token gets 401.
    QCOMPARE(http(front.port(), "GET", "/api/amplifiers/stage-left").status, 200);
    QCOMPARE(http(front.port(), "POST", "/api/amplifiers/stage-left", R"({"set":["gain2=40"]})").status, 401);
    expectNothingSent();
    // Observers still see every change.
    JsonClient changer;
    QVERIFY(changer.open(webPort()));
    changer.send(setRequest(2, "gain", 40));
    QCOMPARE(observer.next("settings").value("settings").toObject().value("gain"),
             QJsonValue(QJsonArray{12, 40, 0, 66}));
}

void TestWebFront::httpReadsAndChanges() {
    const HttpAnswer rack = http(webPort(), "GET", "/api/rack");
    QCOMPARE(rack.status, 200);
    QCOMPARE(rack.contentType, QByteArray("application/json"));
    QCOMPARE(rack.body.value("amplifiers").toArray().at(0).toObject().value("name"), QJsonValue(amplifierName));
    // The rack tells pages the default maximum step.
    QCOMPARE(rack.body.value("pageMaxStep"), QJsonValue(WebOptions::defaultPageMaxStep));

    JsonClient watcher;
    QVERIFY(watcher.open(webPort()));
    QVERIFY(!watcher.next("rack").isEmpty());
    const HttpAnswer change =
        http(webPort(), "POST", "/api/amplifiers/stage-left", R"({"set":["gain2=40","limiter*=on"]})");
    QCOMPARE(change.status, 200);
    const QJsonArray results = change.body.value("results").toArray();
    QCOMPARE(results.size(), 5);
    // Each result names its setting in the form "gain2=40".
    QCOMPARE(results.at(0).toObject().value("setting"), QJsonValue("gain2=40"));
    for (const QJsonValue& result : results)
        QCOMPARE(result.toObject().value("outcome"), QJsonValue("confirmed"));
    QCOMPARE(change.body.value("settings").toObject().value("limiter"), QJsonValue(QJsonArray{true, true, true, true}));
    QCOMPARE(m_emulator->state().channels[1].gain, 40);
    QCOMPARE(m_emulator->state().channels[3].limiter, true);
    QVERIFY(!watcher.next("settings").isEmpty());

    const HttpAnswer one = http(webPort(), "GET", "/api/amplifiers/stage-left");
    QCOMPARE(one.status, 200);
    QCOMPARE(one.body.value("settings").toObject().value("gain"), QJsonValue(QJsonArray{12, 40, 0, 66}));

    const HttpAnswer phantom =
        http(webPort(), "POST", "/api/amplifiers/stage-left", R"({"set":["phantom2=on"],"allowPhantom":true})");
    QCOMPARE(phantom.status, 200);
    QCOMPARE(m_emulator->state().channels[1].phantom, true);
}

// The configuration read again: every page gets the whole rack anew, without the removed amplifier and with the
// added one; the removed one's name is refused from then on, and a page's WebSocket stays open throughout.
void TestWebFront::theRackFollowsTheConfigurationReadAgain() {
    // Two more emulators: one to add and later remove, one to add in its place.
    AmplifierServer spare(loopbackEmulatorOptions());
    AmplifierServer extra(loopbackEmulatorOptions());
    QVERIFY(spare.listen() && extra.listen());
    JsonClient watcher;
    QVERIFY(watcher.open(webPort()));
    const QJsonObject first = watcher.next("rack");
    QVERIFY(!first.isEmpty());
    const auto names = [](const QJsonObject& rack) {
        QStringList names;
        for (const QJsonValue& amplifier : rack.value("amplifiers").toArray())
            names << amplifier.toObject().value("name").toString();
        return names;
    };
    // Keeping the same address for "stage-left" in every reload leaves that amplifier in the rack.
    const AmplifierAddress stage = m_hub->core().address(0);
    HubOptionsParse again;
    again.options.amplifiers = {stage, {"spare", "127.0.0.1", spare.serverPort()}};
    m_hub->reload(again);
    const QJsonObject withSpare = watcher.next("rack");
    QCOMPARE(names(withSpare), QStringList({amplifierName, "spare"}));
    // A reload pushes a whole new rack with a higher sequence number over the WebSocket that is
    // already open.
    QVERIFY(withSpare.value("seq").toDouble() > first.value("seq").toDouble());
    QTRY_COMPARE_WITH_TIMEOUT(m_hub->core().status(1).state, LinkState::Up, settle);

    again.options.amplifiers = {stage, {"extra", "127.0.0.1", extra.serverPort()}};
    m_hub->reload(again);
    // Replacing spare with extra pushes two racks: first without spare, then with extra added.
    QCOMPARE(names(watcher.next("rack")), QStringList({amplifierName}));
    const QJsonObject withExtra = watcher.next("rack");
    QCOMPARE(names(withExtra), QStringList({amplifierName, "extra"}));
    QCOMPARE(withExtra.value("amplifiers").toArray().at(1).toObject().value("address"),
             QJsonValue(QStringLiteral("127.0.0.1:%1").arg(extra.serverPort())));
    QCOMPARE(names(http(webPort(), "GET", "/api/rack").body), QStringList({amplifierName, "extra"}));
    QCOMPARE(http(webPort(), "GET", "/api/amplifiers/spare").status, 404);
    watcher.send(
        {{"type", "set"}, {"id", 1}, {"amplifier", "spare"}, {"channel", 1}, {"setting", "gain"}, {"value", 5}});
    // The error lists the amplifiers that remain, in rack order.
    QCOMPARE(
        watcher.next("error").value("error"),
        QJsonValue(QStringLiteral("no amplifier named \"spare\"; the amplifiers are %1, extra").arg(amplifierName)));

    QTRY_COMPARE_WITH_TIMEOUT(m_hub->core().status(2).state, LinkState::Up, settle);
    watcher.send(
        {{"type", "set"}, {"id", 2}, {"amplifier", "extra"}, {"channel", 1}, {"setting", "gain"}, {"value", 5}});
    QCOMPARE(watcher.next("result").value("outcome"), QJsonValue("confirmed"));
    QCOMPARE(extra.state().channels[0].gain, 5);
    // The original amplifier still takes changes after both reloads.
    watcher.send(setRequest(3, "gain", 40));
    QCOMPARE(watcher.next("result").value("outcome"), QJsonValue("confirmed"));
    QCOMPARE(m_emulator->state().channels[1].gain, 40);
    // The removed emulator received nothing but settings reads, so no change was sent to it.
    QByteArray toSpare = spare.received();
    QCOMPARE(toSpare.replace("dump\r\n", ""), QByteArray());
}

// Links are set over the WebSocket or HTTP, told to every client and kept in the rack; a change to one linked channel
// goes to its group (and "*" to all four), answered once with the channels it went to.
void TestWebFront::linkedChannelsMoveTogether() {
    JsonClient changer;
    JsonClient watcher;
    QVERIFY(changer.open(webPort()) && watcher.open(webPort()));
    QVERIFY(!changer.next("rack").isEmpty() && !watcher.next("rack").isEmpty());
    // Groups channels 1 and 2; the answer echoes the id and the links, and every client gets a
    // channelLinks event.
    changer.send({{"type", "links"}, {"id", 8}, {"amplifier", amplifierName}, {"links", QJsonArray{QJsonArray{1, 2}}}});
    const QJsonObject answer = changer.next("links");
    QCOMPARE(answer.value("id"), QJsonValue(8));
    QCOMPARE(answer.value("links"), QJsonValue(QJsonArray{QJsonArray{1, 2}}));
    QCOMPARE(watcher.next("channelLinks").value("links"), QJsonValue(QJsonArray{QJsonArray{1, 2}}));
    const QJsonObject rack = http(webPort(), "GET", "/api/rack").body;
    QCOMPARE(rack.value("amplifiers").toArray().at(0).toObject().value("links"),
             QJsonValue(QJsonArray{QJsonArray{1, 2}}));
    // This link request is refused, and the error carries its id.
    changer.send({{"type", "links"}, {"id", 9}, {"amplifier", amplifierName}, {"links", QJsonArray{QJsonArray{2, 3}}}});
    QCOMPARE(changer.next("error").value("id"), QJsonValue(9));

    // A change to channel 2 goes to its whole group, so the result lists channels 1 and 2, both at
    // 41.
    changer.send(setRequest(10, "gain", 41, 2));
    QJsonObject result = changer.next("result");
    QCOMPARE(result.value("outcome"), QJsonValue("confirmed"));
    QCOMPARE(result.value("channels"), QJsonValue(QJsonArray{1, 2}));
    QCOMPARE(result.value("settings").toObject().value("gain"), QJsonValue(QJsonArray{41, 41, 0, 66}));
    QCOMPARE(m_emulator->state().channels[0].gain, 41);
    QCOMPARE(m_emulator->state().channels[1].gain, 41);
    // A step goes from each channel's own value.
    QJsonObject step = setRequest(13, "gain", QJsonValue(), 1);
    step.remove("value");
    step["step"] = -1;
    changer.send(step);
    result = changer.next("result");
    QCOMPARE(result.value("channels"), QJsonValue(QJsonArray{1, 2}));
    QCOMPARE(result.value("settings").toObject().value("gain"), QJsonValue(QJsonArray{40, 40, 0, 66}));
    // Channel 3 is not linked, so only it changes.
    changer.send(setRequest(11, "gain", 7, 3));
    QCOMPARE(changer.next("result").value("channels"), QJsonValue(QJsonArray{3}));
    QJsonObject allFour = setRequest(12, "pad", true);
    // "*" reaches all four channels in one request.
    allFour["channel"] = "*";
    changer.send(allFour);
    result = changer.next("result");
    QCOMPARE(result.value("channels"), QJsonValue(QJsonArray{1, 2, 3, 4}));
    QCOMPARE(result.value("settings").toObject().value("pad"), QJsonValue(QJsonArray{true, true, true, true}));

    // Putting [[3,4]] replaces the earlier group, so channels 1 and 2 move alone from now on.
    const HttpAnswer links = http(webPort(), "PUT", "/api/amplifiers/stage-left/links", R"({"links":[[3,4]]})");
    QCOMPARE(links.status, 200);
    QCOMPARE(links.body.value("amplifier"), QJsonValue(amplifierName));
    QCOMPARE(links.body.value("links"), QJsonValue(QJsonArray{QJsonArray{3, 4}}));
    QCOMPARE(watcher.next("channelLinks").value("links"), QJsonValue(QJsonArray{QJsonArray{3, 4}}));
    const HttpAnswer change = http(webPort(), "POST", "/api/amplifiers/stage-left", R"({"set":["gain4=20"]})");
    QCOMPARE(change.status, 200);
    // A change to channel 4 also reaches channel 3 in its group, giving two results and gains {40,
    // 40, 20, 20}.
    QCOMPARE(change.body.value("results").toArray().size(), 2);
    QCOMPARE(change.body.value("settings").toObject().value("gain"), QJsonValue(QJsonArray{40, 40, 20, 20}));
    // A step past the top stops there: 20 + 50 would be 70, so the result reads "gain3=66" and
    // both linked channels end at 66.
    const HttpAnswer stepped = http(webPort(), "POST", "/api/amplifiers/stage-left", R"({"set":["gain3+=50"]})");
    QCOMPARE(stepped.status, 200);
    QCOMPARE(stepped.body.value("results").toArray().at(0).toObject().value("setting"), QJsonValue("gain3=66"));
    QCOMPARE(stepped.body.value("settings").toObject().value("gain"), QJsonValue(QJsonArray{40, 40, 66, 66}));
    // Groups that share a channel and channel numbers above 4 give 400; POST on the links path
    // gives 405.
    QCOMPARE(http(webPort(), "PUT", "/api/amplifiers/stage-left/links", R"({"links":[[1,2],[1,2,3,4]]})").status, 400);
    QCOMPARE(http(webPort(), "PUT", "/api/amplifiers/stage-left/links", R"({"links":[[1,5]]})").status, 400);
    QCOMPARE(http(webPort(), "POST", "/api/amplifiers/stage-left/links", R"({"links":[]})").status, 405);
    QCOMPARE(m_hub->core().links(0), (ChannelLinks{{3, 4}}));
}

// A name given over HTTP or the WebSocket is in the rack and pushed to every client at once; it changes nothing on
// the amplifier.
void TestWebFront::channelNamesReachEveryClient() {
    JsonClient namer;
    JsonClient watcher;
    QVERIFY(namer.open(webPort()) && watcher.open(webPort()));
    QVERIFY(!namer.next("rack").isEmpty() && !watcher.next("rack").isEmpty());

    // Names live in the hub, not in the amplifier, which is why expectNothingSent holds at the
    // end.
    const HttpAnswer named =
        http(webPort(), "PUT", "/api/amplifiers/stage-left/channels/2/name", R"({"name":"Kick In"})");
    QCOMPARE(named.status, 200);
    QCOMPARE(named.body.value("name"), QJsonValue("Kick In"));
    QJsonObject event = watcher.next("channelName");
    QCOMPARE(event.value("amplifier"), QJsonValue(amplifierName));
    QCOMPARE(event.value("channel"), QJsonValue(2));
    QCOMPARE(event.value("name"), QJsonValue("Kick In"));
    QCOMPARE(http(webPort(), "GET", "/api/rack").body.value("amplifiers").toArray().at(0).toObject().value("names"),
             QJsonValue(QJsonArray{"", "Kick In", "", ""}));

    // A name with a character outside ASCII travels unchanged through JSON and back.
    namer.send({{"type", "name"}, {"id", 5}, {"amplifier", amplifierName}, {"channel", 4}, {"name", "Talkback ⚡"}});
    const QJsonObject answer = namer.next("name");
    QCOMPARE(answer.value("id"), QJsonValue(5));
    QCOMPARE(answer.value("name"), QJsonValue("Talkback ⚡"));
    event = watcher.next("channelName");
    QCOMPARE(event.value("channel"), QJsonValue(4));
    QCOMPARE(event.value("name"), QJsonValue("Talkback ⚡"));
    // An empty name clears channel 2, and the watcher is told so.
    QCOMPARE(http(webPort(), "PUT", "/api/amplifiers/stage-left/channels/2/name", R"({"name":""})").status, 200);
    QCOMPARE(watcher.next("channelName").value("name"), QJsonValue(""));

    // A client that joins now has the names in its rack.
    JsonClient late;
    // A client joining later finds the current names in its rack: channel 2 cleared, channel 4
    // set.
    QVERIFY(late.open(webPort()));
    QCOMPARE(late.next("rack").value("amplifiers").toArray().at(0).toObject().value("names"),
             QJsonValue(QJsonArray{"", "", "", "Talkback ⚡"}));
    expectNothingSent();
}

void TestWebFront::namesThatCannotBeAreRefused_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("error");
    // 33 characters, one over the limit the error names.
    const QByteArray tooLong = R"({"name":")" + QByteArray(33, 'x') + R"("})";
    // clang-format off
    QTest::newRow("33 characters")   << "/api/amplifiers/stage-left/channels/2/name" << tooLong                          << 400 << "a channel's name is at most 32 characters";
    QTest::newRow("control char")    << "/api/amplifiers/stage-left/channels/2/name" << QByteArray(R"({"name":"a\tb"})") << 400 << "a channel's name holds no control characters";
    QTest::newRow("not a text")      << "/api/amplifiers/stage-left/channels/2/name" << QByteArray(R"({"name":7})")      << 400 << "\"name\" is a text";
    QTest::newRow("unknown field")   << "/api/amplifiers/stage-left/channels/2/name" << QByteArray(R"({"name":"a","x":1})") << 400 << "a name request has no field \"x\"";
    QTest::newRow("channel 5")       << "/api/amplifiers/stage-left/channels/5/name" << QByteArray(R"({"name":"a"})")    << 405 << "/api/amplifiers/stage-left/channels/5/name takes GET";
    QTest::newRow("no amplifier")    << "/api/amplifiers/foyer/channels/2/name"      << QByteArray(R"({"name":"a"})")    << 404 << "no amplifier named \"foyer\"";
    // clang-format on
}

void TestWebFront::namesThatCannotBeAreRefused() {
    QFETCH(QString, path);
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QString, error);
    // A known name first, so that each refusal can be shown to leave it unchanged.
    QCOMPARE(m_hub->core().setChannelName(0, 2, "Snare", "test"), QString());
    const HttpAnswer answer = http(webPort(), "PUT", path, body);
    QCOMPARE(answer.status, status);
    QVERIFY2(answer.body.value("error").toString().startsWith(error), answer.raw.constData());
    QCOMPARE(m_hub->core().channelName(0, 2), QStringLiteral("Snare"));
    // The same over the WebSocket, where the codec reads the request and the core judges the name.
    if (status != 400 || body.contains("\"x\""))
        return;
    JsonClient client;
    QVERIFY(client.open(webPort()));
    QVERIFY(!client.next("rack").isEmpty());
    // The body's "name" value is kept, and type, id, amplifier and channel are added around it.
    QJsonObject request = QJsonDocument::fromJson(body).object();
    request.insert("type", "name");
    request.insert("id", 3);
    request.insert("amplifier", amplifierName);
    request.insert("channel", 2);
    client.send(request);
    const QJsonObject refused = client.next("error");
    QCOMPARE(refused.value("id"), QJsonValue(3));
    QVERIFY2(refused.value("error").toString().startsWith(error), qPrintable(refused.value("error").toString()));
    QCOMPARE(m_hub->core().channelName(0, 2), QStringLiteral("Snare"));
}

// Every confirmed change is pushed as a history entry; GET /api/history?after=SEQ gives those after SEQ; an undo
// (WebSocket or HTTP) sends the value before as a new change and is answered as a change is.
void TestWebFront::historyGivesAndUndoesChanges() {
    JsonClient changer;
    JsonClient watcher;
    QVERIFY(changer.open(webPort()) && watcher.open(webPort()));
    QVERIFY(!changer.next("rack").isEmpty() && !watcher.next("rack").isEmpty());
    // Named before the change, so the history entry carries the channel's name.
    QCOMPARE(m_hub->core().setChannelName(0, 2, "Kick In", "test"), QString());
    changer.send(setRequest(7, "gain", 41));
    QCOMPARE(changer.next("result").value("outcome"), QJsonValue("confirmed"));
    changer.send(setRequest(8, "pad", false, 2));
    QCOMPARE(changer.next("result").value("outcome"), QJsonValue("confirmed"));

    QJsonObject pushed = watcher.next("history");
    QJsonObject entry = pushed.value("entries").toArray().at(0).toObject();
    // The first confirmed change in this hub is entry 1: gain from 30 to 41, by the web client,
    // with no scene.
    QCOMPARE(entry.value("seq"), QJsonValue(1));
    QCOMPARE(entry.value("amplifier"), QJsonValue(amplifierName));
    QCOMPARE(entry.value("channel"), QJsonValue(2));
    QCOMPARE(entry.value("channelName"), QJsonValue("Kick In"));
    QCOMPARE(entry.value("setting"), QJsonValue("gain"));
    QCOMPARE(entry.value("before"), QJsonValue(30));
    QCOMPARE(entry.value("after"), QJsonValue(41));
    QCOMPARE(entry.value("who"), QJsonValue("web 127.0.0.1"));
    QCOMPARE(entry.value("scene"), QJsonValue(""));
    pushed = watcher.next("history");
    entry = pushed.value("entries").toArray().at(0).toObject();
    QCOMPARE(entry.value("before"), QJsonValue(true));
    QCOMPARE(entry.value("after"), QJsonValue(false));

    // after=1 gives only entry 2 (the pad); "last" is the newest entry's number.
    HttpAnswer history = http(webPort(), "GET", "/api/history?after=1");
    QCOMPARE(history.status, 200);
    QCOMPARE(history.body.value("last"), QJsonValue(2));
    QCOMPARE(history.body.value("entries").toArray().size(), 1);
    QCOMPARE(history.body.value("entries").toArray().at(0).toObject().value("setting"), QJsonValue("pad"));
    // Without "after" both entries come back; after=2 gives none; a negative value gives 400.
    QCOMPARE(http(webPort(), "GET", "/api/history").body.value("entries").toArray().size(), 2);
    QCOMPARE(http(webPort(), "GET", "/api/history?after=2").body.value("entries").toArray().size(), 0);
    QCOMPARE(http(webPort(), "GET", "/api/history?after=-1").status, 400);
    changer.send({{"type", "history"}, {"id", 9}, {"after", 0}});
    // The pushed entries came first; the answer carries the id.
    QJsonObject answer;
    // Pushed history messages without an id are skipped until the answer with id 9 arrives; on
    // timeout next() returns an empty object, which ends the loop and fails the size check below.
    while (!(answer = changer.next("history")).isEmpty() && answer.value("id") != QJsonValue(9)) {
    }
    QCOMPARE(answer.value("entries").toArray().size(), 2);

    // Undo of the gain over the WebSocket: back to 30, itself a new entry.
    changer.send({{"type", "undo"}, {"id", 10}, {"entry", 1}});
    QJsonObject result = changer.next("result");
    QCOMPARE(result.value("id"), QJsonValue(10));
    QCOMPARE(result.value("outcome"), QJsonValue("confirmed"));
    QCOMPARE(result.value("channels"), QJsonValue(QJsonArray{2}));
    QCOMPARE(m_emulator->state().channels[1].gain, 30);
    entry = watcher.next("history").value("entries").toArray().at(0).toObject();
    QCOMPARE(entry.value("seq"), QJsonValue(3));
    QCOMPARE(entry.value("before"), QJsonValue(41));
    QCOMPARE(entry.value("after"), QJsonValue(30));
    // Undo of the pad over HTTP.
    const HttpAnswer undone = http(webPort(), "POST", "/api/history/2/undo");
    QCOMPARE(undone.status, 200);
    QCOMPARE(undone.body.value("results").toArray().at(0).toObject().value("setting"), QJsonValue("pad2=on"));
    QCOMPARE(m_emulator->state().channels[1].pad, true);
    // An entry that does not exist gives 404 over HTTP and an error over the WebSocket.
    QCOMPARE(http(webPort(), "POST", "/api/history/99/undo").status, 404);
    changer.send({{"type", "undo"}, {"id", 11}, {"entry", 99}});
    QCOMPARE(changer.next("error").value("error"), QJsonValue("the history holds no change 99"));
}

void TestWebFront::undoOfPhantomPowerNeedsAllowing_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("allowed");
    // Without a body, the undo carries no allowPhantom field at all.
    QTest::newRow("no body") << QByteArray() << false;
    QTest::newRow("not allowed") << QByteArray(R"({"allowPhantom":false})") << false;
    QTest::newRow("allowed") << QByteArray(R"({"allowPhantom":true})") << true;
}

// An undo that would switch phantom power is refused unless allowed in so many words, as any change of it is.
void TestWebFront::undoOfPhantomPowerNeedsAllowing() {
    QFETCH(QByteArray, body);
    QFETCH(bool, allowed);
    // Phantom power on channel 3 (the emulator's channels[2]), allowed; this is history entry 1,
    // so undoing it switches phantom power off.
    QJsonObject on = setRequest(1, "phantom", true, 3);
    on["allowPhantom"] = true;
    JsonClient client;
    QVERIFY(client.open(webPort()));
    QVERIFY(!client.next("rack").isEmpty());
    client.send(on);
    QCOMPARE(client.next("result").value("outcome"), QJsonValue("confirmed"));
    QCOMPARE(m_emulator->state().channels[2].phantom, true);
    QJsonObject undo{{"type", "undo"}, {"id", 2}, {"entry", 1}};
    // The field is added only when the row has a body, so "no body" tests an undo where the field
    // is absent and "not allowed" one where it is false.
    if (!body.isEmpty())
        undo["allowPhantom"] = allowed;
    client.send(undo);
    // Refused over both the WebSocket and HTTP; after the quiet wait phantom power is still on.
    if (!allowed) {
        QVERIFY(client.next("error").value("error").toString().startsWith("changing phantom power needs"));
        const HttpAnswer refused = http(webPort(), "POST", "/api/history/1/undo", body);
        QCOMPARE(refused.status, 400);
        QVERIFY(refused.body.value("error").toString().startsWith("changing phantom power needs"));
        QTest::qWait(quietWhile);
        QCOMPARE(m_emulator->state().channels[2].phantom, true);
        return;
    }
    QCOMPARE(client.next("result").value("outcome"), QJsonValue("confirmed"));
    QCOMPARE(m_emulator->state().channels[2].phantom, false);
    // Over HTTP, the undo of that undo switches it on again.
    QCOMPARE(http(webPort(), "POST", "/api/history/2/undo", body).status, 200);
    QCOMPARE(m_emulator->state().channels[2].phantom, true);
}

void TestWebFront::httpRefusesWhatIsNotValid_data() {
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("error");

    // clang-format off
    QTest::newRow("malformed JSON")    << QByteArray("POST") << "/api/amplifiers/stage-left" << QByteArray(R"({"set":["gain2=40")")                << 400 << "not JSON";
    QTest::newRow("wrong type")        << QByteArray("POST") << "/api/amplifiers/stage-left" << QByteArray(R"({"set":"gain2=40"})")                 << 400 << "\"set\" is a list";
    QTest::newRow("out of range")      << QByteArray("POST") << "/api/amplifiers/stage-left" << QByteArray(R"({"set":["gain1=30","gain2=67"]})")    << 400 << "\"gain2=67\": gain is a whole number from 0 to 66";
    QTest::newRow("phantom unguarded") << QByteArray("POST") << "/api/amplifiers/stage-left" << QByteArray(R"({"set":["phantom1=off"]})")           << 400 << "changing phantom power needs";
    // The same key twice in one JSON object is refused, rather than one of the two values being
    // taken.
    QTest::newRow("a field twice")     << QByteArray("POST") << "/api/amplifiers/stage-left" << QByteArray(R"({"set":["phantom1=off"],"allowPhantom":false,"allowPhantom":true})") << 400 << "the field \"allowPhantom\" is given twice";
    QTest::newRow("unknown amplifier") << QByteArray("POST") << "/api/amplifiers/foyer"      << QByteArray(R"({"set":["gain2=40"]})")               << 404 << "no amplifier named \"foyer\"";
    QTest::newRow("unknown to read")   << QByteArray("GET")  << "/api/amplifiers/foyer"      << QByteArray()                                        << 404 << "no amplifier named \"foyer\"";
    QTest::newRow("change the rack")   << QByteArray("POST") << "/api/rack"                  << QByteArray(R"({"set":["gain2=40"]})")               << 405 << "/api/rack takes GET";
    // An empty expected error matches any text under startsWith, so this row checks only the
    // status.
    QTest::newRow("delete")            << QByteArray("DELETE") << "/api/amplifiers/stage-left" << QByteArray()                                      << 405 << "";
    // clang-format on
}

void TestWebFront::httpRefusesWhatIsNotValid() {
    QFETCH(QByteArray, method);
    QFETCH(QString, path);
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QString, error);

    const HttpAnswer answer = http(webPort(), method, path, body);
    QCOMPARE(answer.status, status);
    // The raw body is the message on failure, so a wrong answer shows what the hub said.
    QVERIFY2(answer.body.value("error").toString().startsWith(error), answer.raw.constData());
    // No refused request may reach the amplifier.
    expectNothingSent();
}

void TestWebFront::servesThePageFromItself() {
    const HttpAnswer page = http(webPort(), "GET", "/");
    QCOMPARE(page.status, 200);
    QVERIFY(page.raw.startsWith("<!DOCTYPE html>"));
    QVERIFY(page.securityPolicy.contains("default-src 'self'"));
    QVERIFY(!page.raw.contains("http://") && !page.raw.contains("https://"));
    QCOMPARE(http(webPort(), "GET", "/connection.js").status, 200);
    // A path that tries to climb out of the served files gets 404.
    QCOMPARE(http(webPort(), "GET", "/../CMakeLists.txt").status, 404);
}

void TestWebFront::aRequestIsRefusedFromItsHead_data() {
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("status");

    const QByteArray change = "POST /api/amplifiers/stage-left HTTP/1.1\r\nHost: 127.0.0.1:PORT\r\n"
                              "Content-Type: application/json\r\n";
    // 20 bytes long, so length reads "Content-Length: 20" and chunked sends the size as hex "14",
    // then the body, then a zero-size chunk that ends it.
    const QByteArray body = R"({"set":["gain2=40"]})";
    const QByteArray length = "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    const QByteArray chunked =
        "Transfer-Encoding: chunked\r\n\r\n" + QByteArray::number(body.size(), 16) + "\r\n" + body + "\r\n0\r\n\r\n";
    // clang-format off
    QTest::newRow("600 MB body")            << change + "Content-Length: 600000000\r\n\r\n"                          << 413;
    QTest::newRow("two Content-Length")     << change + length + length + "\r\n" + body                              << 400;
    QTest::newRow("length and chunked")     << change + length + chunked                                              << 400;
    // A chunked body with no length is refused with 411.
    QTest::newRow("chunked")                << change + chunked                                                       << 411;
    // Lines ending in a bare line feed instead of CRLF are refused.
    QTest::newRow("bare line feeds")        << QByteArray("GET /api/rack HTTP/1.1\nHost: 127.0.0.1:PORT\n\n")          << 400;
    // One header of 9000 bytes pushes the head over 8 KB.
    QTest::newRow("head over 8 KB")         << "GET /api/rack HTTP/1.1\r\nHost: 127.0.0.1:PORT\r\nX-A: " + QByteArray(9000, 'a') + "\r\n\r\n" << 431;
    // clang-format on
}

void TestWebFront::aRequestIsRefusedFromItsHead() {
    QFETCH(QByteArray, request);
    QFETCH(int, status);

    QSignalSpy lines(&m_hub->log(), &HubLog::line);
    const RawAnswer answer = rawExchange(webPort(), request);
    // The hub must close the connection after the refusal; on failure the bytes it sent are shown.
    QVERIFY2(answer.closed, answer.bytes.constData());
    QCOMPARE(answer.status(), status);
    QVERIFY(answer.bytes.contains("\"error\""));
    // Each refusal is logged with its status.
    const QString logged = QStringLiteral("request refused (%1)").arg(status);
    QVERIFY(std::any_of(lines.cbegin(), lines.cend(),
                        [&](const QList<QVariant>& line) { return line.at(1).toString().contains(logged); }));
    expectNothingSent();
    // The front goes on serving.
    QCOMPARE(http(webPort(), "GET", "/api/rack").status, 200);
}

void TestWebFront::aHugeBodyIsRefusedUnread() {
    // The head of a 600 MB body, then as much of the body as the hub takes, up to 64 MB: answered 413 at once, the
    // connection closed, and none of it kept.
    const qint64 before = residentBytes();
    QTcpSocket socket;
    QSignalSpy connected(&socket, &QTcpSocket::connected);
    socket.connectToHost(QHostAddress::LocalHost, webPort());
    QVERIFY(connected.wait(settle));
    socket.write("POST /api/amplifiers/stage-left HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(webPort()) +
                 "\r\nContent-Type: application/json\r\nContent-Length: 600000000\r\n\r\n");
    // 64 KiB pieces; most is 64 << 20 = 67,108,864 bytes.
    const QByteArray piece(64 * 1024, 'x');
    constexpr qint64 most = 64 << 20;
    qint64 sent = 0;
    QByteArray answer;
    const auto feed = [&] {
        answer += socket.readAll();
        // A little at a time, so that the test's own buffer stays small.
        while (sent < most && socket.bytesToWrite() < 4 * piece.size() &&
               socket.state() == QAbstractSocket::ConnectedState) {
            socket.write(piece);
            sent += piece.size();
        }
    };
    // Refilled whenever bytes leave or an answer arrives, so the body keeps flowing for as long as
    // the hub takes it.
    connect(&socket, &QTcpSocket::bytesWritten, this, feed);
    connect(&socket, &QTcpSocket::readyRead, this, feed);
    feed();
    // Stops when the hub has closed or the test has pushed 64 MiB; a generous 60 s for slow
    // machines.
    QTRY_VERIFY_WITH_TIMEOUT(socket.state() == QAbstractSocket::UnconnectedState || sent >= most, 60000);
    answer += socket.readAll();
    QVERIFY2(answer.startsWith("HTTP/1.1 413 "), answer.left(200).constData());
    // Fewer than 64 MiB sent shows that the hub closed the connection instead of reading on.
    QVERIFY2(sent < most, "the hub took all of it");
    const qint64 grown = residentBytes() - before;
    // Growth must stay under 16 << 20 = 16,777,216 bytes, a quarter of what may have been pushed.
    QVERIFY2(grown < 16 << 20, qPrintable(QStringLiteral("the hub grew by %1 bytes").arg(grown)));
    expectNothingSent();
}

void TestWebFront::aConnectionEndsWithTheAnswerWhenAskedTo_data() {
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<bool>("closes");

    const QByteArray rack = "GET /api/rack HTTP/1.1\r\nHost: 127.0.0.1:PORT\r\n";
    const QByteArray body = R"({"set":["gain2=40"]})";
    const QByteArray change = "POST /api/amplifiers/stage-left HTTP/1.1\r\nHost: 127.0.0.1:PORT\r\n"
                              "Content-Type: application/json\r\nContent-Length: " +
                              QByteArray::number(body.size()) + "\r\n";
    // clang-format off
    QTest::newRow("read, close")                  << rack + "Connection: close\r\n\r\n"               << true;
    // The token is matched among others and without regard to case.
    QTest::newRow("read, among options")          << rack + "Connection: Keep-Alive, CLOSE\r\n\r\n"   << true;
    // The change is answered only once the amplifier has confirmed it, and the close still comes
    // after that answer.
    QTest::newRow("change answered later, close") << change + "Connection: close\r\n\r\n" + body      << true;
    QTest::newRow("read, kept open")              << rack + "\r\n"                                    << false;
    QTest::newRow("read, keep-alive")             << rack + "Connection: keep-alive\r\n\r\n"          << false;
    // clang-format on
}

// HTTP/1.1: a request that says "Connection: close" has its answer, then the end of the stream; any other waits for
// the next request.
void TestWebFront::aConnectionEndsWithTheAnswerWhenAskedTo() {
    QFETCH(QByteArray, request);
    QFETCH(bool, closes);

    // Rows that close may take up to settle; rows that keep the connection open wait only the
    // quiet time, so closed false means it was still open after 300 ms.
    const RawAnswer answer = rawExchange(webPort(), request, closes ? settle : quietWhile);
    QCOMPARE(answer.status(), 200);
    QCOMPARE(answer.closed, closes);
    const qsizetype headEnd = answer.bytes.indexOf("\r\n\r\n");
    QVERIFY(headEnd > 0);
    // The bytes after the blank line that ends the head must be one complete JSON object.
    const QJsonDocument body = QJsonDocument::fromJson(answer.bytes.mid(headEnd + 4));
    QVERIFY2(body.isObject(), answer.bytes.constData());
}

void TestWebFront::aBodyWithoutTheTokenIsRefusedUnread() {
    // Off loopback a body is read only from a client with the token: without it, or with a wrong one, the answer
    // comes from the head alone.
    WebFront front(m_hub->core(), m_hub->log(), WebAccessRules{false, "s3cret", false, 0});
    QString error;
    QVERIFY2(front.listenOn(QHostAddress::LocalHost, 0, error), qPrintable(error));
    const QByteArray head = "POST /api/amplifiers/stage-left HTTP/1.1\r\nHost: 127.0.0.1:PORT\r\n"
                            "Content-Type: application/json\r\nContent-Length: 4000\r\n";
    for (const QByteArray& authorization : {QByteArray(), QByteArray("Authorization: Bearer wrong\r\n")}) {
        const RawAnswer answer = rawExchange(front.port(), head + authorization + "\r\n");
        QVERIFY(answer.closed);
        QCOMPARE(answer.status(), 401);
    }
    expectNothingSent();
}

void TestWebFront::slowAndIdleConnectionsAreClosed() {
    HubTimings timings;
    timings.webRequest = 500;
    timings.webIdle = 500;
    // Every connection comes from 127.0.0.1 here: the cap per address must not be what closes them.
    startHub(loopbackEmulatorOptions(), timings, 2000);
    // A thousand sockets need more descriptors than a default limit may allow.
    raiseDescriptorLimit();
    // 1,000 connections: half send a request a line at a time and never end it, half send nothing.
    std::vector<std::unique_ptr<QTcpSocket>> sockets;
    for (int i = 0; i < 1000; ++i) {
        sockets.push_back(std::make_unique<QTcpSocket>());
        sockets.back()->connectToHost(QHostAddress::LocalHost, webPort());
    }
    QTimer trickle;
    int line = 0;
    connect(&trickle, &QTimer::timeout, this, [&] {
        // Every 100 ms, each even socket sends one more line: first the request line, then header
        // after header, never the blank line that ends the head.
        for (size_t i = 0; i < sockets.size(); i += 2) {
            if (sockets[i]->state() == QAbstractSocket::ConnectedState)
                sockets[i]->write(line == 0 ? "GET / HTTP/1.1\r\n" : "X-Slow: yes\r\n");
        }
        ++line;
    });
    trickle.start(100);
    // The hub serves meanwhile, and closes every one of them.
    QCOMPARE(http(webPort(), "GET", "/api/rack").status, 200);
    const auto open = [&] {
        return std::count_if(sockets.cbegin(), sockets.cend(),
                             [](const auto& socket) { return socket->state() != QAbstractSocket::UnconnectedState; });
    };
    QTRY_COMPARE_WITH_TIMEOUT(open(), 0, 60000);
    // The remote-closed error on every socket shows that the hub closed them, not the test.
    QVERIFY(std::all_of(sockets.cbegin(), sockets.cend(),
                        [](const auto& socket) { return socket->error() == QAbstractSocket::RemoteHostClosedError; }));
    // The trickle ran for at least six rounds, more than 500 ms, before every socket was closed.
    QVERIFY(line > 5);
    QCOMPARE(http(webPort(), "GET", "/api/rack").status, 200);
}

void TestWebFront::aWebSocketThatDoesNotAnswerPingsIsClosed() {
    HubTimings timings;
    // Pings every 200 ms, so a silent WebSocket is found well within settle.
    timings.webPing = 200;
    startHub(loopbackEmulatorOptions(), timings);
    // A WebSocket opened by hand that never reads again, so never answers a ping.
    const RawAnswer answer =
        rawExchange(webPort(), "GET /ws HTTP/1.1\r\nHost: 127.0.0.1:PORT\r\nUpgrade: websocket\r\n"
                               "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                               "Sec-WebSocket-Version: 13\r\n\r\n");
    QVERIFY(answer.bytes.startsWith("HTTP/1.1 101"));
    QVERIFY(answer.closed);
    // One that answers stays.
    JsonClient client;
    QVERIFY(client.open(webPort()));
    QVERIFY(!client.next("rack").isEmpty());
    // Five ping periods pass; a client whose socket answers pings stays connected.
    QTest::qWait(1000);
    QCOMPARE(client.socket().state(), QAbstractSocket::ConnectedState);
}

void TestWebFront::wrongTokensAreLimitedPerAddress() {
    WebFront front(m_hub->core(), m_hub->log(), WebAccessRules{false, "s3cret", false, 0});
    QString error;
    QVERIFY2(front.listenOn(QHostAddress::LocalHost, 0, error), qPrintable(error));
    QSignalSpy lines(&m_hub->log(), &HubLog::line);
    // Counts the log lines of wrong tokens that were really checked.
    const auto wrongLines = [&] {
        return std::count_if(lines.cbegin(), lines.cend(), [](const QList<QVariant>& line) {
            return line.at(1).toString().contains(": wrong operator token");
        });
    };

    // 200 guesses at once on one socket: the first is checked, and the rest wait unchecked unless they come after
    // the wait (250 ms, then twice as long each time); each checked guess is one line in the log.
    JsonClient guesser;
    QVERIFY(guesser.open(front.port()));
    // A client without a token first gets an access message.
    QVERIFY(!guesser.next("access").isEmpty());
    QElapsedTimer burst;
    burst.start();
    for (int i = 0; i < 200; ++i)
        guesser.send({{"type", "auth"}, {"token", QStringLiteral("guess%1").arg(i)}});
    int tooMany = 0;
    for (int i = 0; i < 200; ++i)
        tooMany += guesser.next("access").value("reason").toString().contains("too many") ? 1 : 0;
    // Waits of 250 ms that double place the checks at 0, 250, 750, 1750 ms and so on, so after t
    // ms at most 1 + floor(log2(t/250 + 1)) can have happened: for t = 750 that is 1 + 2 = 3.
    const qint64 checksPossible = 1 + qint64(std::log2(double(burst.elapsed()) / 250 + 1));
    QVERIFY2(wrongLines() >= 1 && wrongLines() <= checksPossible,
             qPrintable(QStringLiteral("%1 lines in %2 ms").arg(wrongLines()).arg(burst.elapsed())));
    // Every guess gets an answer: the checked ones without "too many", all the others with it.
    QCOMPARE(tooMany, 200 - wrongLines());
    const qsizetype linesBefore = wrongLines();
    // The same address on another connection and over HTTP waits too, even with the right token.
    QCOMPARE(http(front.port(), "GET", "/api/rack", {}, {{"Authorization", "Bearer s3cret"}}).status, 429);
    QCOMPARE(rawExchange(front.port(), "POST /api/amplifiers/stage-left HTTP/1.1\r\nHost: 127.0.0.1:PORT\r\n"
                                       "Authorization: Bearer guess\r\nContent-Length: 4000\r\n\r\n")
                 .status(),
             429);
    QCOMPARE(wrongLines(), linesBefore);

    // Once the wait is over the next wrong token is checked, logged with the count, and the wait doubles.
    QTRY_VERIFY_WITH_TIMEOUT(guesser.authenticate("guess"), settle);
    QCOMPARE(wrongLines(), linesBefore + 1);
    QVERIFY2(lines.last().at(1).toString().contains("more refused unchecked"),
             qPrintable(lines.last().at(1).toString()));

    // The right token, once the address may try again, is taken and ends the wait.
    guesser.forgetAuthentication();
    QTRY_VERIFY_WITH_TIMEOUT(guesser.authenticate("s3cret"), settle);
    QCOMPARE(guesser.next("rack").value("access"), QJsonValue("control"));
    QCOMPARE(http(front.port(), "GET", "/api/rack", {}, {{"Authorization", "Bearer s3cret"}}).status, 200);
    expectNothingSent();
}

void TestWebFront::connectionsAreCappedPerAddress() {
    WebFront::Timings limits;
    // Three connections per address for this front only.
    limits.connections.perAddress = 3;
    WebFront front(m_hub->core(), m_hub->log(), WebAccessRules{true, {}, false, 0}, limits);
    QString error;
    QVERIFY2(front.listenOn(QHostAddress::LocalHost, 0, error), qPrintable(error));
    QSignalSpy lines(&m_hub->log(), &HubLog::line);
    // Three WebSockets take this address's places; a fourth connection is closed at once, and logged.
    std::vector<std::unique_ptr<JsonClient>> clients;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(std::make_unique<JsonClient>());
        QVERIFY(clients.back()->open(front.port()));
    }
    // The count follows connections the hub has taken in, so it is polled until all three are
    // counted.
    QTRY_COMPARE(front.gate().count(), 3);
    const RawAnswer refused = rawExchange(front.port(), "GET /api/rack HTTP/1.1\r\nHost: 127.0.0.1:PORT\r\n\r\n");
    QVERIFY(refused.closed);
    // The fourth connection is closed without a single byte of answer; only the log says why.
    QCOMPARE(refused.bytes, QByteArray());
    QVERIFY(std::any_of(lines.cbegin(), lines.cend(), [](const QList<QVariant>& line) {
        return line.at(1).toString().contains("connection refused: its address already holds 3 connections");
    }));
    // A place given back is taken again.
    clients.pop_back();
    QTRY_COMPARE(front.gate().count(), 2);
    // The freed place serves an HTTP request, and the count returns to 2 once that connection is
    // gone.
    QCOMPARE(http(front.port(), "GET", "/api/rack").status, 200);
    QTRY_COMPARE(front.gate().count(), 2);
}

void TestWebFront::acceptsAgainAfterADescriptorStorm() {
    QSignalSpy lines(&m_hub->log(), &HubLog::line);
    // Counts log lines containing a text, so the storm's log lines can be matched against each
    // other.
    const auto logged = [&](const QString& text) {
        return std::count_if(lines.cbegin(), lines.cend(),
                             [&](const QList<QVariant>& line) { return line.at(1).toString().contains(text); });
    };
    JsonClient operatorClient;
    QVERIFY(operatorClient.open(webPort()));
    QVERIFY(!operatorClient.next("rack").isEmpty());
    {
        // A storm of connections takes every descriptor left, so that the hub cannot accept; the operator already
        // connected is served all along, and once the storm is over the page's port serves again.
        LoweredDescriptorLimit limit(16);
        QVERIFY(limit.ok());
        ConnectionStorm storm(webPort());
        QVERIFY(storm.size() >= 16);
        // The hub logs that it cannot accept once no descriptor is left.
        QTRY_VERIFY_WITH_TIMEOUT(logged("web: cannot accept connections: no file descriptor left") > 0, settle);
        // A WebSocket connected before the storm still gets a change confirmed while new
        // connections cannot be accepted.
        operatorClient.send(setRequest(3, "gain", 44));
        QCOMPARE(operatorClient.next("result").value("outcome"), QJsonValue("confirmed"));
        storm.close();
        // After the storm closes, the hub logs that it accepts again.
        QTRY_VERIFY_WITH_TIMEOUT(logged("web: accepting connections again") > 0, settle);
    }
    QCOMPARE(http(webPort(), "GET", "/api/rack").status, 200);
    // Each time accepting stopped, it started again.
    QCOMPARE(logged("web: cannot accept connections"), logged("web: accepting connections again"));
}

void TestWebFront::servesOverTls() {
    // A certificate for 127.0.0.1 that this test makes, and that its clients trust: no error is ignored.
    QTemporaryDir folder;
    const QString certificateFile = folder.filePath(QStringLiteral("cert.pem"));
    const QString keyFile = folder.filePath(QStringLiteral("key.pem"));
    QProcess openssl;
    QSignalSpy made(&openssl, &QProcess::finished);
    openssl.start(QStringLiteral("openssl"),
                  {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", "/CN=127.0.0.1", "-addext",
                   "subjectAltName=IP:127.0.0.1", "-keyout", keyFile, "-out", certificateFile});
    QVERIFY(made.wait(60000));
    QVERIFY2(openssl.exitCode() == 0, openssl.readAllStandardError().constData());
    WebOptions options;
    options.port = 0;
    options.certificateFile = certificateFile;
    options.keyFile = keyFile;
    // webSetup reads the certificate and key files; an empty error and a present tls value mean
    // both were accepted.
    const WebSetup setup = webSetup(options);
    QVERIFY2(setup.error.isEmpty(), qPrintable(setup.error));
    QVERIFY(setup.tls);
    WebFront front(m_hub->core(), m_hub->log(), setup.rules);
    // TLS is set before listenOn, so the port serves TLS from its first connection.
    front.useTls(*setup.tls);
    QString error;
    QVERIFY2(front.listenOn(QHostAddress::LocalHost, 0, error), qPrintable(error));
    QSslConfiguration trusting = QSslConfiguration::defaultConfiguration();
    // The test's own certificate becomes the only extra authority, so the clients verify the hub
    // instead of ignoring certificate errors.
    trusting.setCaCertificates(QSslCertificate::fromPath(certificateFile));

    // The interface over https://.
    QNetworkAccessManager manager;
    QNetworkRequest request(QUrl(QStringLiteral("https://127.0.0.1:%1/api/rack").arg(front.port())));
    request.setSslConfiguration(trusting);
    QNetworkReply* reply = manager.get(request);
    QSignalSpy finished(reply, &QNetworkReply::finished);
    QVERIFY(finished.wait(settle));
    QCOMPARE(reply->error(), QNetworkReply::NoError);
    QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    QCOMPARE(QJsonDocument::fromJson(reply->readAll()).object().value("amplifiers").toArray().size(), 1);
    reply->deleteLater();

    // The WebSocket over wss://, from the hub's own page at its https:// origin: a change is confirmed.
    JsonClient client(QStringLiteral("https://127.0.0.1:%1").arg(front.port()));
    client.socket().setSslConfiguration(trusting);
    QVERIFY(client.open(front.port(), {}, QStringLiteral("wss")));
    QCOMPARE(client.next("rack").value("access"), QJsonValue("control"));
    client.send(setRequest(4, "gain", 33));
    QCOMPARE(client.next("result").value("outcome"), QJsonValue("confirmed"));
    QCOMPARE(m_emulator->state().channels[1].gain, 33);

    // Plain HTTP on the TLS port gets no answer.
    const RawAnswer plain = rawExchange(front.port(), "GET /api/rack HTTP/1.1\r\nHost: 127.0.0.1:PORT\r\n\r\n");
    // A plain HTTP request on the TLS port never gets a normal answer.
    QVERIFY(!plain.bytes.contains("200 OK"));
}

// Test entry point for this class; the .moc include is needed because the Q_OBJECT class is
// declared in this .cpp file.
OSTREL_EPOLL_TEST_MAIN(TestWebFront)
#include "tst_webfront.moc"
