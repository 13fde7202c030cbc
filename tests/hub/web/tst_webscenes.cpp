#include "AmplifierServer.h"
#include "HubProgram.h"
#include "KeptScenes.h"
#include "LoopbackEmulator.h"
#include "SettingsString.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QWebSocket>
#include <QtTest>

#include <algorithm>
#include <functional>
#include <memory>

namespace {

// The timeout, in milliseconds, for every wait on a connection, reply or message.
constexpr int settle = 10000;

// Status stays 0 when no reply comes within the timeout; body is empty whenever raw is not a JSON
// object.
struct HttpAnswer {
    int status = 0;
    QJsonObject body;
    QByteArray raw;
};

// Each call uses its own network manager, and the wait runs the event loop, which lets the hub in
// this process answer. The Content-Type header is set only when a body is sent.
HttpAnswer http(quint16 port, const QByteArray& method, const QString& path, const QByteArray& body = {}) {
    QNetworkAccessManager manager;
    QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path)));
    if (!body.isEmpty())
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    QNetworkReply* reply = manager.sendCustomRequest(request, method, body);
    QSignalSpy finished(reply, &QNetworkReply::finished);
    HttpAnswer answer;
    // The spy sees only signals emitted after it was created, so a reply that has already finished
    // is checked directly.
    if (!reply->isFinished() && !finished.wait(settle))
        return answer;
    answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    answer.raw = reply->readAll();
    // raw keeps the bytes for failure messages and for exported files; body is an empty object for
    // anything but a JSON object.
    answer.body = QJsonDocument::fromJson(answer.raw).object();
    reply->deleteLater();
    return answer;
}

// "stage 2 gain: confirmed" for each item of a preview or recall.
QStringList itemWords(const QJsonObject& plan) {
    // Channel 0 marks an item for a whole amplifier, shown by its name alone; any other item reads
    // like "stage 2 gain: change".
    QStringList words;
    for (const QJsonValue& value : plan.value("items").toArray()) {
        const QJsonObject item = value.toObject();
        const QString where = item.value("channel").toInt() == 0 ? item.value("amplifier").toString()
                                                                 : QStringLiteral("%1 %2 %3")
                                                                       .arg(item.value("amplifier").toString())
                                                                       .arg(item.value("channel").toInt())
                                                                       .arg(item.value("setting").toString());
        words << where + ": " + item.value("outcome").toString();
    }
    return words;
}

// A page or script on the hub's WebSocket that keeps every message it gets.
class SceneClient : public QObject {
public:
    // The collector is connected before the socket opens, so no message the hub sends after
    // connecting is lost. Returns false when no connection is made within the timeout.
    bool open(quint16 port) {
        connect(&m_socket, &QWebSocket::textMessageReceived, this,
                [this](const QString& text) { m_messages << QJsonDocument::fromJson(text.toUtf8()).object(); });
        QSignalSpy connected(&m_socket, &QWebSocket::connected);
        m_socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/ws").arg(port)));
        return connected.wait(settle);
    }
    void send(const QJsonObject& message) {
        m_socket.sendTextMessage(QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)));
    }
    void sendText(const QString& text) { m_socket.sendTextMessage(text); }
    // The answer to the request with this id, whatever its type; an empty object when none comes.
    QJsonObject answer(int id) {
        // The id is compared as a JSON value, so the number 1 matches; taking removes the message,
        // so one answer is never returned twice.
        return take([id](const QJsonObject& message) { return message.value("id") == QJsonValue(id); });
    }
    // The first message of this type.
    QJsonObject next(const QString& type) {
        // Matched by type, which finds refusals that carry no id.
        return take([&type](const QJsonObject& message) { return message.value("type") == QJsonValue(type); });
    }
    // The answer without its type and id: what HTTP answers to the same request.
    static QJsonObject body(QJsonObject answer) {
        // Takes a copy, so the caller's answer keeps its type and id.
        answer.remove("type");
        answer.remove("id");
        return answer;
    }

private:
    // The event loop runs while the list is searched again and again, up to the timeout; the first
    // match in arrival order is removed and returned.
    QJsonObject take(const std::function<bool(const QJsonObject&)>& wanted) {
        QJsonObject found;
        // Nothing found within the time leaves `found` empty, which the caller's comparison shows.
        (void)QTest::qWaitFor(
            [&] {
                const auto it = std::find_if(m_messages.begin(), m_messages.end(), wanted);
                if (it == m_messages.end())
                    return false;
                found = *it;
                m_messages.erase(it);
                return true;
            },
            settle);
        return found;
    }

    QWebSocket m_socket;
    // Every text message, in arrival order; text that is not a JSON object is kept as an empty
    // object.
    QList<QJsonObject> m_messages;
};

// exitCode stays -1 and output stays empty when the tool does not finish within 30 seconds.
struct CtlRun {
    int exitCode = -1;
    QByteArray output;
};

CtlRun runCtl(const QStringList& arguments) {
    // The emulators answer in this process: its event loop runs while the tool waits for them.
    QProcess ctl;
    QSignalSpy finished(&ctl, &QProcess::finished);
    // The tool's path is fixed when the test is built, through OSTREL_CTL_PATH.
    ctl.start(QStringLiteral(OSTREL_CTL_PATH), arguments);
    if (!finished.wait(30000))
        return {};
    // Standard output and error are joined, so a check finds a message in either.
    return {ctl.exitCode(), ctl.readAllStandardOutput() + ctl.readAllStandardError()};
}

} // namespace

// Scenes and safes through the web front's HTTP interface and its WebSocket events, with the whole hub and two
// emulators ("stage", "side") on 127.0.0.1; an exported scene taken by ostrel-ctl, and ostrel-ctl's file imported.
class TestWebScenes : public QObject {
    Q_OBJECT

    std::unique_ptr<AmplifierServer> m_stage;
    // The hub is given both emulators' ports, so the emulators must be listening before startHub.
    std::unique_ptr<AmplifierServer> m_side;
    std::unique_ptr<HubProgram> m_hub;
    QTemporaryDir m_dir;
    QString m_stateDir; // none: nothing is kept
    // Every line the hub logs, kept so a test can check what was said and by whom.
    QStringList m_log;

    // The web front was asked for port 0, so its real port is read from it once the hub has
    // started.
    quint16 port() const { return m_hub->webFront()->port(); }
    QString host(const AmplifierServer& server) const {
        return QStringLiteral("127.0.0.1:%1").arg(server.serverPort());
    }

    // Stage is amplifier 0 and side is amplifier 1, in list order, which core().status, settings
    // and safes use as indexes. The wait for both links to be up keeps the first request of a test
    // from meeting a link that is still down.
    void startHub() {
        HubOptions options;
        options.amplifiers = {{"stage", "127.0.0.1", m_stage->serverPort()},
                              {"side", "127.0.0.1", m_side->serverPort()}};
        // Port 0 for the fronts lets the system pick free ports, so runs do not collide.
        options.frontBase = 0;
        options.quiet = true;
        options.web.port = 0;
        options.stateDir = m_stateDir;
        m_hub = std::make_unique<HubProgram>(options);
        // Lines are not written out; they reach m_log through the signal below.
        m_hub->log().setWriting(false);
        connect(&m_hub->log(), &HubLog::line, this, [this](HubLog::Level, const QString& line) { m_log << line; });
        QVERIFY(m_hub->start());
        QTRY_VERIFY_WITH_TIMEOUT(
            m_hub->core().status(0).state == LinkState::Up && m_hub->core().status(1).state == LinkState::Up, settle);
    }

private slots:
    // Each test starts from the emulators' loopback defaults, so values such as a gain of 30 are
    // known.
    void init() {
        m_stage = std::make_unique<AmplifierServer>(loopbackEmulatorOptions());
        m_side = std::make_unique<AmplifierServer>(loopbackEmulatorOptions());
        QVERIFY(m_stage->listen() && m_side->listen());
        startHub();
    }
    void cleanup() {
        // The hub goes first so its links close while the emulators still exist; the cleared
        // stateDir makes the next hub keep nothing unless a test sets one.
        m_hub.reset();
        m_stateDir.clear();
        m_log.clear();
        m_stage.reset();
        m_side.reset();
    }

    // Save, list, preview, recall, rename and delete, each page told of the list as it changes.
    void scenesOverHttp() {
        // A bare socket is used here to check only that a "scenes" event reaches a connected page
        // after the save.
        QWebSocket page;
        QList<QJsonObject> events;
        connect(&page, &QWebSocket::textMessageReceived, this,
                [&events](const QString& text) { events << QJsonDocument::fromJson(text.toUtf8()).object(); });
        QSignalSpy connected(&page, &QWebSocket::connected);
        page.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/ws").arg(port())));
        QVERIFY(connected.wait(settle));

        // 201 means the scene was created; the log must then hold exactly one line about it,
        // naming the web client.
        QCOMPARE(http(port(), "POST", "/api/scenes", R"({"name": "Verse 1"})").status, 201);
        // One line says it, with who asked.
        const QStringList saved = m_log.filter("scene \"Verse 1\" saved");
        QVERIFY2(saved.size() == 1 && saved.first().contains("by web 127.0.0.1:"), qPrintable(m_log.join('\n')));
        const HttpAnswer list = http(port(), "GET", "/api/scenes");
        QCOMPARE(list.status, 200);
        // With no "amplifiers" field, a scene holds every amplifier in rack order.
        const QJsonObject verse = list.body.value("scenes").toArray().at(0).toObject();
        QCOMPARE(verse.value("name"), QJsonValue("Verse 1"));
        QCOMPARE(verse.value("amplifiers").toArray(), (QJsonArray{"stage", "side"}));
        // The event arrives asynchronously, after the HTTP answer, so it is polled for.
        QTRY_VERIFY_WITH_TIMEOUT(std::any_of(events.begin(), events.end(),
                                             [](const QJsonObject& event) { return event.value("type") == "scenes"; }),
                                 settle);

        // Phantom is flipped from whatever the emulator starts with, so the change is real either
        // way; touching phantom needs allowPhantom.
        const bool phantomWas = m_stage->state().channels[0].phantom;
        QCOMPARE(http(port(), "POST", "/api/amplifiers/stage",
                      QStringLiteral(R"({"set": ["gain2=5", "phantom1=%1"], "allowPhantom": true})")
                          .arg(phantomWas ? "off" : "on")
                          .toUtf8())
                     .status,
                 200);
        const AmplifierState changed = m_stage->state();
        // The channel name set here must appear on the matching preview item.
        QCOMPARE(m_hub->core().setChannelName(0, 2, "Kick In", "test"), QString());
        const HttpAnswer preview = http(port(), "GET", "/api/scenes/Verse%201/preview");
        QCOMPARE(preview.status, 200);
        // A recall without phantom would leave the flipped phantom alone and change gain 2 from 5
        // back to the saved 30; a preview only reports this, as the state check below confirms.
        QCOMPARE(itemWords(preview.body), (QStringList{"stage 1 phantom: left", "stage 2 gain: change"}));
        const QJsonObject gain = preview.body.value("items").toArray().at(1).toObject();
        QCOMPARE(gain.value("name"), QJsonValue("Kick In"));
        QCOMPARE(gain.value("now"), QJsonValue(5));
        QCOMPARE(gain.value("then"), QJsonValue(30));
        QCOMPARE(m_stage->state(), changed);

        // With phantom off, the recall confirms gain 2 at 30 and leaves phantom as it was flipped.
        const HttpAnswer recall = http(port(), "POST", "/api/scenes/Verse%201/recall", R"({"phantom": false})");
        QCOMPARE(recall.status, 200);
        QCOMPARE(itemWords(recall.body), (QStringList{"stage 1 phantom: left", "stage 2 gain: confirmed"}));
        QCOMPARE(m_stage->state().channels[1].gain, 30);
        QCOMPARE(m_stage->state().channels[0].phantom, !phantomWas);
        // Gain already matches now, so only phantom appears: items are listed only for settings
        // that differ from the scene.
        const HttpAnswer withPhantom =
            http(port(), "POST", "/api/scenes/Verse%201/recall", R"({"phantom": true, "allowPhantom": true})");
        QCOMPARE(itemWords(withPhantom.body), QStringList{"stage 1 phantom: confirmed"});
        QCOMPARE(m_stage->state().channels[0].phantom, phantomWas);

        // After the rename the old name is 404, and deleting the new name leaves an empty list.
        QCOMPARE(http(port(), "POST", "/api/scenes/Verse%201/rename", R"({"name": "Chorus"})").status, 200);
        QCOMPARE(http(port(), "GET", "/api/scenes/Verse%201/preview").status, 404);
        QCOMPARE(http(port(), "DELETE", "/api/scenes/Chorus").status, 200);
        QCOMPARE(http(port(), "GET", "/api/scenes").body.value("scenes").toArray(), QJsonArray());
    }

    // Safes set over HTTP hold a recall back, show in every page's event and in the preview.
    void safesOverHttp() {
        // Scene A holds only side, as the emulator starts, and the next request then changes gain
        // 1 and the pads of channels 3 and 4.
        QCOMPARE(http(port(), "POST", "/api/scenes", R"({"name": "A", "amplifiers": ["side"]})").status, 201);
        QCOMPARE(http(port(), "POST", "/api/amplifiers/side", R"({"set": ["gain1=1", "pad3=on", "pad4=on"]})").status,
                 200);
        // One list per channel: gain is safe on channel 1, and the whole of channel 3 is safe.
        const HttpAnswer set =
            http(port(), "PUT", "/api/amplifiers/side/safes", R"({"safes": [["gain"], [], ["channel"], []]})");
        QCOMPARE(set.status, 200);
        QCOMPARE(http(port(), "GET", "/api/safes").body.value("safes").toObject().value("side").toArray(),
                 (QJsonArray{QJsonArray{"gain"}, QJsonArray{}, QJsonArray{"channel"}, QJsonArray{}}));
        const HttpAnswer recall = http(port(), "POST", "/api/scenes/A/recall", "{}");
        // Gain 1 and the channel 3 pad are held back by the safes, and the channel 4 pad is
        // restored. When the pad of channel 3 was already on at the start, the scene matches it
        // and no item is listed, so that line is dropped.
        QStringList expected{"side 1 gain: left", "side 3 pad: left", "side 4 pad: confirmed"};
        if (m_side->state().channels[2].pad == loopbackState().channels[2].pad)
            expected.removeAt(1);
        QCOMPARE(itemWords(recall.body), expected);
        QCOMPARE(m_side->state().channels[0].gain, 1);
        // Channel 4's pad is back at its starting value, while channel 1 keeps the gain of 1.
        QCOMPARE(m_side->state().channels[3].pad, loopbackState().channels[3].pad);
    }

    // What the HTTP interface refuses, and why.
    void refusals_data() {
        // Each row gives one request, the status it must get, and text its "error" field must
        // contain.
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        // clang-format off
        QTest::newRow("unknown scene")   << QByteArray("GET")  << "/api/scenes/Nope/preview" << QByteArray()                    << 404 << "no scene is named \"Nope\"";
        QTest::newRow("recall unknown")  << QByteArray("POST") << "/api/scenes/Nope/recall"  << QByteArray("{}")                << 404 << "no scene is named";
        QTest::newRow("empty name")      << QByteArray("POST") << "/api/scenes"              << QByteArray(R"({"name": ""})")   << 400 << "a scene's name is empty";
        // An unknown amplifier is refused with an error that names it.
        QTest::newRow("unknown amp")     << QByteArray("POST") << "/api/scenes"              << QByteArray(R"({"name": "A", "amplifiers": ["x"]})") << 400 << "x";
        QTest::newRow("not a snapshot")  << QByteArray("PUT")  << "/api/scenes/A/file"       << QByteArray(R"({"format": "x"})") << 400 << "the file is not a snapshot";
        QTest::newRow("unknown host")    << QByteArray("PUT")  << "/api/scenes/A/file"       << QByteArray(R"({"format": "ostrel-snapshot", "version": 1, "host": "10.9.9.9", "settings": {"gain": [1, 2, 3, 4], "limit": [0, 0, 0, 0], "limiter": [null, null, null, null], "phantom": [null, null, null, null], "pad": [null, null, null, null], "filter": [null, null, null, null]}})") << 400 << "the amplifier at 10.9.9.9 is not in the rack";
        // Phantom can only be asked for in the body; the query string is refused.
        QTest::newRow("phantom by query") << QByteArray("POST") << "/api/scenes/A/recall?phantom=true" << QByteArray("{}")             << 400 << "a recall that includes phantom power needs";
        QTest::newRow("bad safes")       << QByteArray("PUT")  << "/api/amplifiers/side/safes" << QByteArray(R"({"safes": [["volume"], [], [], []]})") << 400 << "safes are";
        // clang-format on
    }
    void refusals() {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(QString, error);
        const HttpAnswer answer = http(port(), method, path, body);
        QCOMPARE(answer.status, status);
        // The raw body is printed when the check fails.
        QVERIFY2(answer.body.value("error").toString().contains(error), answer.raw.constData());
    }

    // Save, safes, preview and recall over the WebSocket, with a safe row and the side amplifier lost: each answer is
    // HTTP's to the letter, and the recall's outcomes come to the client that asked once it has ended.
    void scenesOverWebSocket() {
        // The steps share one scene, so they run in order: save, change gains, set safes, lose
        // side, preview, recall, rename, delete.
        SceneClient page;
        QVERIFY(page.open(port()));
        // A save is answered with the new scene list under the request's id; the log still says it
        // once.
        page.send({{"type", "saveScene"}, {"id", 1}, {"name", "Verse"}});
        const QJsonObject saved = page.answer(1);
        QCOMPARE(saved.value("type"), QJsonValue("scenes"));
        QCOMPARE(saved.value("scenes").toArray().at(0).toObject().value("amplifiers").toArray(),
                 (QJsonArray{"stage", "side"}));
        QCOMPARE(m_log.filter("scene \"Verse\" saved").size(), 1);

        // Stage gains 2 and 3 go to 5 and 7 and side gain 1 goes to 1, so the scene differs on
        // three settings.
        QCOMPARE(http(port(), "POST", "/api/amplifiers/stage", R"({"set": ["gain2=5", "gain3=7"]})").status, 200);
        QCOMPARE(http(port(), "POST", "/api/amplifiers/side", R"({"set": ["gain1=1"]})").status, 200);
        // Gain is made safe on stage channel 2 only.
        const QJsonArray gainSafe{QJsonArray{}, QJsonArray{"gain"}, QJsonArray{}, QJsonArray{}};
        page.send({{"type", "setSafes"}, {"id", 2}, {"amplifier", "stage"}, {"safes", gainSafe}});
        const QJsonObject safes = page.answer(2);
        QCOMPARE(safes.value("type"), QJsonValue("safes"));
        QCOMPARE(safes.value("safes"), QJsonValue(gainSafe));
        // Without its type and id, the WebSocket answer must equal what HTTP gives for the same
        // question.
        QCOMPARE(SceneClient::body(safes), http(port(), "GET", "/api/amplifiers/stage/safes").body);
        page.send({{"type", "safes"}, {"id", 3}});
        QCOMPARE(SceneClient::body(page.answer(3)), http(port(), "GET", "/api/safes").body);

        // Closing side's emulator drops its link, so its items are marked "not recalled" instead
        // of changed.
        m_side->close();
        QTRY_VERIFY_WITH_TIMEOUT(m_hub->core().status(1).state != LinkState::Up, settle);
        page.send({{"type", "previewScene"}, {"id", 4}, {"scene", "Verse"}});
        const QJsonObject preview = page.answer(4);
        QCOMPARE(preview.value("type"), QJsonValue("preview"));
        QCOMPARE(itemWords(preview),
                 (QStringList{"stage 2 gain: left", "stage 3 gain: change", "side 1 gain: not recalled"}));
        QCOMPARE(SceneClient::body(preview), http(port(), "GET", "/api/scenes/Verse/preview").body);
        // The preview leaves stage gain 3 at 7.
        QCOMPARE(m_stage->state().channels[2].gain, 7);

        page.send({{"type", "recallScene"}, {"id", 5}, {"scene", "Verse"}, {"phantom", false}});
        // One recall of a client's at a time.
        page.send({{"type", "recallScene"}, {"id", 55}, {"scene", "Verse"}});
        QVERIFY(
            page.answer(55).value("error").toString().startsWith("a recall this client asked for is still running"));
        const QJsonObject recall = page.answer(5);
        QCOMPARE(recall.value("type"), QJsonValue("recall"));
        QCOMPARE(recall.value("scene"), QJsonValue("Verse"));
        QCOMPARE(itemWords(recall),
                 (QStringList{"stage 2 gain: left", "stage 3 gain: confirmed", "side 1 gain: not recalled"}));
        // Gain 3 is back at its starting value, while the safe keeps gain 2 at 5.
        QCOMPARE(m_stage->state().channels[2].gain, loopbackState().channels[2].gain);
        QCOMPARE(m_stage->state().channels[1].gain, 5);

        page.send({{"type", "renameScene"}, {"id", 6}, {"scene", "Verse"}, {"name", "Chorus"}});
        QCOMPARE(page.answer(6).value("scenes").toArray().at(0).toObject().value("name"), QJsonValue("Chorus"));
        page.send({{"type", "deleteScene"}, {"id", 7}, {"scene", "Chorus"}});
        QCOMPARE(page.answer(7).value("scenes"), QJsonValue(QJsonArray()));
        // The list is asked for again after the delete and must equal HTTP's list.
        page.send({{"type", "scenes"}, {"id", 8}});
        QCOMPARE(SceneClient::body(page.answer(8)), http(port(), "GET", "/api/scenes").body);
    }

    // What a scene request over the WebSocket is refused for, in the same words as over HTTP; nothing reaches an
    // amplifier and the scenes and safes stay as they were.
    void refusalsOverWebSocket_data() {
        // Each row's WebSocket message must be refused with a given error, and the same request
        // over HTTP must get the given status and the same words.
        QTest::addColumn<QString>("message");
        QTest::addColumn<QByteArray>("method"); // the same request over HTTP; none when HTTP cannot say it
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        // 65 characters is one more than the longest scene name allowed.
        const QString longName(65, 'x');
        // clang-format off
        QTest::newRow("phantom unconfirmed")  << R"({"type":"recallScene","id":1,"scene":"Verse","phantom":true})"                << QByteArray("POST") << "/api/scenes/Verse/recall"      << QByteArray(R"({"phantom": true})")                      << 400 << "a recall that includes phantom power needs \"allowPhantom\": true";
        QTest::newRow("allowPhantom not bool")<< R"({"type":"recallScene","id":1,"scene":"Verse","phantom":true,"allowPhantom":1})" << QByteArray("POST") << "/api/scenes/Verse/recall" << QByteArray(R"({"phantom": true, "allowPhantom": 1})") << 400 << "\"allowPhantom\" is true or false";
        QTest::newRow("field twice")          << R"({"type":"recallScene","id":1,"scene":"Verse","phantom":false,"phantom":true})" << QByteArray("POST") << "/api/scenes/Verse/recall"      << QByteArray(R"({"phantom": false, "phantom": true})")    << 400 << "the field \"phantom\" is given twice";
        QTest::newRow("unknown scene")        << R"({"type":"recallScene","id":1,"scene":"Nope"})"                                 << QByteArray("POST") << "/api/scenes/Nope/recall"       << QByteArray("{}")                                        << 404 << "no scene is named \"Nope\"";
        QTest::newRow("scene name too long")  << QString(R"({"type":"recallScene","id":1,"scene":"%1"})").arg(longName)           << QByteArray("POST") << "/api/scenes/" + longName + "/recall" << QByteArray("{}")                                  << 400 << "a scene's name is longer than 64 characters";
        // A number for "scene" cannot be written in an HTTP path, so this row has no HTTP request.
        QTest::newRow("scene not a text")     << R"({"type":"previewScene","id":1,"scene":5})"                                    << QByteArray()       << QString()                       << QByteArray()                                            << 0   << "\"scene\" is the name of a scene";
        QTest::newRow("unknown field")        << R"({"type":"saveScene","id":1,"name":"A","phantoms":true})"                       << QByteArray("POST") << "/api/scenes"                   << QByteArray(R"({"name": "A", "phantoms": true})")        << 400 << "a saveScene request has no field \"phantoms\"";
        QTest::newRow("save without a name")  << R"({"type":"saveScene","id":1})"                                                  << QByteArray("POST") << "/api/scenes"                   << QByteArray("{}")                                        << 400 << "\"name\" is the scene's name, a text";
        QTest::newRow("control character")    << R"({"type":"saveScene","id":1,"name":"A\u0007"})"                                 << QByteArray("POST") << "/api/scenes"                   << QByteArray(R"({"name": "A\u0007"})")                    << 400 << "a scene's name holds control characters";
        QTest::newRow("half a pair")          << R"({"type":"saveScene","id":1,"name":"A\ud800"})"                                 << QByteArray("POST") << "/api/scenes"                   << QByteArray(R"({"name": "A\ud800"})")                    << 400 << "a scene's name is not valid Unicode text";
        QTest::newRow("amplifiers not names") << R"({"type":"saveScene","id":1,"name":"A","amplifiers":[1]})"                      << QByteArray("POST") << "/api/scenes"                   << QByteArray(R"({"name": "A", "amplifiers": [1]})")       << 400 << "\"amplifiers\" is a list of amplifiers' names";
        QTest::newRow("unknown amplifier")    << R"({"type":"saveScene","id":1,"name":"A","amplifiers":["foyer"]})"                << QByteArray("POST") << "/api/scenes"                   << QByteArray(R"({"name": "A", "amplifiers": ["foyer"]})") << 400 << "no such amplifier: foyer";
        QTest::newRow("rename to nothing")    << R"({"type":"renameScene","id":1,"scene":"Verse","name":""})"                      << QByteArray("POST") << "/api/scenes/Verse/rename"      << QByteArray(R"({"name": ""})")                           << 400 << "a scene's name is empty";
        QTest::newRow("flag left out")        << R"({"type":"scenePhantom","id":1,"scene":"Verse"})"                               << QByteArray("PUT")  << "/api/scenes/Verse/phantom"     << QByteArray("{}")                                        << 400 << "\"phantom\" is true or false";
        QTest::newRow("safes not words")      << R"({"type":"setSafes","id":1,"amplifier":"stage","safes":[["volume"],[],[],[]]})" << QByteArray("PUT")  << "/api/amplifiers/stage/safes"   << QByteArray(R"({"safes": [["volume"], [], [], []]})")    << 400 << "safes are {\"safes\": four lists";
        QTest::newRow("safes of no amplifier")<< R"({"type":"setSafes","id":1,"amplifier":"foyer","safes":[[],[],[],[]]})"        << QByteArray("PUT")  << "/api/amplifiers/foyer/safes"   << QByteArray(R"({"safes": [[], [], [], []]})")            << 404 << "no amplifier named \"foyer\"";
        // The message is cut short, so neither channel can parse it.
        QTest::newRow("not JSON")             << R"({"type":"recallScene","id":1,"scene":)"                                        << QByteArray("POST") << "/api/scenes/Verse/recall"      << QByteArray(R"({"phantom":)")                            << 400 << "not JSON";
        // clang-format on
    }
    void refusalsOverWebSocket() {
        QFETCH(QString, message);
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(QString, error);
        // Each row starts with a scene "Verse" holding the starting gain, then stage gain 2 is set
        // to 5, so a recall would send a command; the received lists are cleared so only what
        // follows counts.
        QCOMPARE(m_hub->scenes().save("Verse"), QString());
        QCOMPARE(http(port(), "POST", "/api/amplifiers/stage", R"({"set": ["gain2=5"]})").status, 200);
        m_stage->clearReceived();
        m_side->clearReceived();

        SceneClient page;
        QVERIFY(page.open(port()));
        page.sendText(message);
        // Taken by type, because a refusal sent before the id is read carries no id.
        const QJsonObject answer = page.next("error");
        QVERIFY2(answer.value("error").toString().startsWith(error), qPrintable(answer.value("error").toString()));
        // A request that is not JSON, or has a field twice, is refused before its id is read.
        if (error != QLatin1String("not JSON") && !error.startsWith(QLatin1String("the field")))
            QCOMPARE(answer.value("id"), QJsonValue(1));
        if (!method.isEmpty()) {
            const HttpAnswer overHttp = http(port(), method, path, body);
            QCOMPARE(overHttp.status, status);
            QVERIFY2(overHttp.body.value("error").toString().startsWith(error), overHttp.raw.constData());
            // Only the "not JSON" prefix is shared; for every other row both channels must give
            // the same full text.
            if (error != QLatin1String("not JSON"))
                QCOMPARE(overHttp.body.value("error"), answer.value("error"));
        }

        // The pause lets any command reach the emulators; dump requests are stripped, and anything
        // left would be a command the refusal should have kept back.
        QTest::qWait(300);
        for (AmplifierServer* amplifier : {m_stage.get(), m_side.get()})
            QCOMPARE(amplifier->received().replace("dump\r\n", ""), QByteArray());
        QCOMPARE(m_hub->scenes().scenes().size(), 1);
        QCOMPARE(m_hub->scenes().scenes().front().scene, "Verse");
        QVERIFY(!m_hub->scenes().scenes().front().phantom);
        // No safes are set on stage, amplifier 0, by any refused request.
        QVERIFY(m_hub->scenes().safes(0) == AmplifierSafes{});
        QCOMPARE(m_stage->state().channels[1].gain, 5);
    }

    // A client that may only read (no operator token, observers let in) lists and previews, and is refused every
    // change over the WebSocket as over HTTP.
    void observersPreviewButChangeNothing() {
        QCOMPARE(m_hub->scenes().save("Verse"), QString());
        // A second front is built beside the hub's own, sharing its core, log and scenes, and
        // listens on its own free port; the requests below that use port() still go to the hub's
        // front.
        WebFront front(m_hub->core(), m_hub->log(), WebAccessRules{false, "s3cret", true, 0});
        front.serveScenes(m_hub->scenes());
        QString error;
        QVERIFY2(front.listenOn(QHostAddress::LocalHost, 0, error), qPrintable(error));
        // Gain 2 changes through the hub's own front, so the scene has one difference to preview.
        QCOMPARE(http(port(), "POST", "/api/amplifiers/stage", R"({"set": ["gain2=5"]})").status, 200);
        m_stage->clearReceived();

        SceneClient observer;
        QVERIFY(observer.open(front.port()));
        observer.send({{"type", "previewScene"}, {"id", 1}, {"scene", "Verse"}});
        QCOMPARE(itemWords(observer.answer(1)), QStringList{"stage 2 gain: change"});
        const QJsonArray channelSafe{QJsonArray{"channel"}, QJsonArray{}, QJsonArray{}, QJsonArray{}};
        const QList<QJsonObject> changes{
            QJsonObject{{"type", "recallScene"}, {"id", 2}, {"scene", "Verse"}},
            QJsonObject{{"type", "saveScene"}, {"id", 3}, {"name", "Other"}},
            QJsonObject{{"type", "deleteScene"}, {"id", 4}, {"scene", "Verse"}},
            QJsonObject{{"type", "scenePhantom"}, {"id", 5}, {"scene", "Verse"}, {"phantom", true}},
            QJsonObject{{"type", "setSafes"}, {"id", 6}, {"amplifier", "stage"}, {"safes", channelSafe}},
        };
        // Every change is refused with the same words, whatever its type.
        for (const QJsonObject& change : changes) {
            observer.send(change);
            QCOMPARE(observer.answer(change.value("id").toInt()).value("error"),
                     QJsonValue("changes need the operator token"));
        }
        QCOMPARE(http(front.port(), "GET", "/api/scenes/Verse/preview").status, 200);
        // HTTP on the same front lets the preview through and answers the recall with 401.
        QCOMPARE(http(front.port(), "POST", "/api/scenes/Verse/recall", "{}").status, 401);
        QTest::qWait(300);
        QCOMPARE(m_stage->received().replace("dump\r\n", ""), QByteArray());
        QCOMPARE(m_hub->scenes().scenes().size(), 1);
        QVERIFY(!m_hub->scenes().scenes().front().phantom);
        QVERIFY(m_hub->scenes().safes(0) == AmplifierSafes{});
    }

    // A scene's own phantom flag changed after it was saved, over HTTP and the WebSocket, and kept across a restart.
    void aScenesPhantomFlagChangesAfterSaving() {
        // The hub is restarted with a state folder so scenes are kept.
        QVERIFY(m_dir.isValid());
        m_hub.reset();
        m_stateDir = m_dir.filePath("flag");
        startHub();
        QCOMPARE(http(port(), "POST", "/api/scenes", R"({"name": "Verse"})").status, 201);
        const HttpAnswer set = http(port(), "PUT", "/api/scenes/Verse/phantom", R"({"phantom": true})");
        QCOMPARE(set.status, 200);
        QCOMPARE(set.body.value("scenes").toArray().at(0).toObject().value("phantom"), QJsonValue(true));
        QVERIFY(m_hub->scenes().scene("Verse")->phantom);
        SceneClient page;
        QVERIFY(page.open(port()));
        page.send({{"type", "scenePhantom"}, {"id", 1}, {"scene", "Verse"}, {"phantom", false}});
        QCOMPARE(page.answer(1).value("scenes").toArray().at(0).toObject().value("phantom"), QJsonValue(false));
        page.send({{"type", "scenePhantom"}, {"id", 2}, {"scene", "Verse"}, {"phantom", true}});
        QCOMPARE(page.answer(2).value("scenes").toArray().at(0).toObject().value("phantom"), QJsonValue(true));

        // The hub is stopped and its finished signal awaited before it is destroyed; a new hub on
        // the same folder must then find the flag still set.
        QSignalSpy finished(m_hub.get(), &HubProgram::finished);
        m_hub->stop();
        QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty(), settle);
        m_hub.reset();
        startHub();
        const Snapshot* kept = m_hub->scenes().scene("Verse");
        QVERIFY(kept && kept->phantom);
    }

    // An exported scene of two amplifiers is a file ostrel-ctl diff and restore take as it is; ostrel-ctl save's
    // file is imported as a scene and recalled.
    void scenesGoToOstrelCtlAndBack() {
        // The scene is exported with both amplifiers, written to a file, and side's state is noted
        // before the hub goes away.
        QVERIFY(m_dir.isValid());
        QCOMPARE(http(port(), "POST", "/api/scenes", R"({"name": "Show"})").status, 201);
        const HttpAnswer exported = http(port(), "GET", "/api/scenes/Show/file");
        QCOMPARE(exported.status, 200);
        const QString file = m_dir.filePath("show.json");
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly) && out.write(exported.raw) == exported.raw.size());
        out.close();
        const AmplifierState saved = m_side->state();
        // The file goes to the amplifiers without the hub, as to a rack elsewhere: each takes one client only.
        m_hub.reset();

        // Side's gain 2 is set to 7 against the snapshot's 30, so diff must report that difference
        // and exit with 1, while stage matches.
        AmplifierState other = saved;
        other.channels[1].gain = 7;
        m_side->setState(other);
        const CtlRun diff = runCtl({"diff", file, host(*m_stage), host(*m_side)});
        QCOMPARE(diff.exitCode, 1);
        QVERIFY2(diff.output.contains(host(*m_side).toUtf8() + ": gain2 is 7, the snapshot has 30"), diff.output);
        QVERIFY2(diff.output.contains(host(*m_stage).toUtf8() + ": matches the snapshot"), diff.output);
        // A restore of side alone puts back exactly the state noted before the hub was removed.
        const CtlRun restore = runCtl({"restore", file, host(*m_side)});
        QCOMPARE(restore.exitCode, 0);
        QCOMPARE(m_side->state(), saved);
        // Port 1 answers to no amplifier in the file, so diff must refuse it.
        const CtlRun stranger = runCtl({"diff", file, "127.0.0.1:1"});
        QVERIFY2(stranger.exitCode != 0 && stranger.output.contains("127.0.0.1:1 is not in the snapshot"),
                 stranger.output);

        // ostrel-ctl save's file, of one amplifier, found by its address.
        const QString saveFile = m_dir.filePath("side.json");
        // The file is saved while no hub is running, then a new hub starts and takes it as a
        // scene.
        QCOMPARE(runCtl({"save", host(*m_side), saveFile}).exitCode, 0);
        startHub();
        QFile in(saveFile);
        QVERIFY(in.open(QIODevice::ReadOnly));
        // The PUT names the new scene in its path and answers 201.
        QCOMPARE(http(port(), "PUT", "/api/scenes/From%20ctl/file", in.readAll()).status, 201);
        const Snapshot* imported = m_hub->scenes().scene("From ctl");
        // The file holds one amplifier, matched to "side" by its address.
        QVERIFY(imported && imported->amplifiers.size() == 1);
        QCOMPARE(imported->amplifiers.front().name, "side");
        // The hub must see side's state before the test changes it, or the recall would compare
        // against stale values.
        QTRY_COMPARE_WITH_TIMEOUT(m_hub->core().settings(1)->state, saved, settle);
        // Gain 2 goes to 44, so the recall must confirm only that one setting and leave side as
        // saved.
        QCOMPARE(http(port(), "POST", "/api/amplifiers/side", R"({"set": ["gain2=44"]})").status, 200);
        const HttpAnswer recall = http(port(), "POST", "/api/scenes/From%20ctl/recall", "{}");
        QCOMPARE(itemWords(recall.body), QStringList{"side 2 gain: confirmed"});
        QCOMPARE(m_side->state(), saved);
    }

private:
    // The emulators' starting state, decoded from the same settings init uses, for checks that
    // depend on where a test began.
    static AmplifierState loopbackState() { return decodeSettings(loopbackEmulatorOptions().settings).state; }
};

QTEST_GUILESS_MAIN(TestWebScenes)
#include "tst_webscenes.moc"
