#include "AmplifierServer.h"
#include "HubProgram.h"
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

#include <memory>

namespace {

constexpr int settle = 10000;

struct HttpAnswer {
    int status = 0;
    QJsonObject body;
    QByteArray raw;
};

HttpAnswer http(quint16 port, const QByteArray& method, const QString& path, const QByteArray& body = {}) {
    QNetworkAccessManager manager;
    QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path)));
    if (!body.isEmpty())
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    QNetworkReply* reply = manager.sendCustomRequest(request, method, body);
    QSignalSpy finished(reply, &QNetworkReply::finished);
    HttpAnswer answer;
    if (!reply->isFinished() && !finished.wait(settle))
        return answer;
    answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    answer.raw = reply->readAll();
    answer.body = QJsonDocument::fromJson(answer.raw).object();
    reply->deleteLater();
    return answer;
}

// "stage 2 gain: confirmed" for each item of a preview or recall.
QStringList itemWords(const QJsonObject& plan) {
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

struct CtlRun {
    int exitCode = -1;
    QByteArray output;
};

CtlRun runCtl(const QStringList& arguments) {
    // The emulators answer in this process: its event loop runs while the tool waits for them.
    QProcess ctl;
    QSignalSpy finished(&ctl, &QProcess::finished);
    ctl.start(QStringLiteral(OSTREL_CTL_PATH), arguments);
    if (!finished.wait(30000))
        return {};
    return {ctl.exitCode(), ctl.readAllStandardOutput() + ctl.readAllStandardError()};
}

} // namespace

// Scenes and safes through the web front's HTTP interface and its WebSocket events, with the whole hub and two
// emulators ("stage", "side") on 127.0.0.1; an exported scene taken by ostrel-ctl, and ostrel-ctl's file imported.
class TestWebScenes : public QObject {
    Q_OBJECT

    std::unique_ptr<AmplifierServer> m_stage;
    std::unique_ptr<AmplifierServer> m_side;
    std::unique_ptr<HubProgram> m_hub;
    QTemporaryDir m_dir;

    quint16 port() const { return m_hub->webFront()->port(); }
    QString host(const AmplifierServer& server) const {
        return QStringLiteral("127.0.0.1:%1").arg(server.serverPort());
    }

    void startHub() {
        HubOptions options;
        options.amplifiers = {{"stage", "127.0.0.1", m_stage->serverPort()},
                              {"side", "127.0.0.1", m_side->serverPort()}};
        options.frontBase = 0;
        options.quiet = true;
        options.web.port = 0;
        m_hub = std::make_unique<HubProgram>(options);
        m_hub->log().setWriting(false);
        QVERIFY(m_hub->start());
        QTRY_VERIFY_WITH_TIMEOUT(
            m_hub->core().status(0).state == LinkState::Up && m_hub->core().status(1).state == LinkState::Up, settle);
    }

private slots:
    void init() {
        m_stage = std::make_unique<AmplifierServer>(loopbackEmulatorOptions());
        m_side = std::make_unique<AmplifierServer>(loopbackEmulatorOptions());
        QVERIFY(m_stage->listen() && m_side->listen());
        startHub();
    }
    void cleanup() {
        m_hub.reset();
        m_stage.reset();
        m_side.reset();
    }

    // Save, list, preview, recall, rename and delete, each page told of the list as it changes.
    void scenesOverHttp() {
        QWebSocket page;
        QList<QJsonObject> events;
        connect(&page, &QWebSocket::textMessageReceived, this,
                [&events](const QString& text) { events << QJsonDocument::fromJson(text.toUtf8()).object(); });
        QSignalSpy connected(&page, &QWebSocket::connected);
        page.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/ws").arg(port())));
        QVERIFY(connected.wait(settle));

        QCOMPARE(http(port(), "POST", "/api/scenes", R"({"name": "Verse 1"})").status, 201);
        const HttpAnswer list = http(port(), "GET", "/api/scenes");
        QCOMPARE(list.status, 200);
        const QJsonObject verse = list.body.value("scenes").toArray().at(0).toObject();
        QCOMPARE(verse.value("name"), QJsonValue("Verse 1"));
        QCOMPARE(verse.value("amplifiers").toArray(), (QJsonArray{"stage", "side"}));
        QTRY_VERIFY_WITH_TIMEOUT(std::any_of(events.begin(), events.end(),
                                             [](const QJsonObject& event) { return event.value("type") == "scenes"; }),
                                 settle);

        const bool phantomWas = m_stage->state().channels[0].phantom;
        QCOMPARE(http(port(), "POST", "/api/amplifiers/stage",
                      QStringLiteral(R"({"set": ["gain2=5", "phantom1=%1"], "allowPhantom": true})")
                          .arg(phantomWas ? "off" : "on")
                          .toUtf8())
                     .status,
                 200);
        const AmplifierState changed = m_stage->state();
        QCOMPARE(m_hub->core().setChannelName(0, 2, "Kick In", "test"), QString());
        const HttpAnswer preview = http(port(), "GET", "/api/scenes/Verse%201/preview");
        QCOMPARE(preview.status, 200);
        QCOMPARE(itemWords(preview.body), (QStringList{"stage 1 phantom: left", "stage 2 gain: change"}));
        const QJsonObject gain = preview.body.value("items").toArray().at(1).toObject();
        QCOMPARE(gain.value("name"), QJsonValue("Kick In"));
        QCOMPARE(gain.value("now"), QJsonValue(5));
        QCOMPARE(gain.value("then"), QJsonValue(30));
        QCOMPARE(m_stage->state(), changed);

        const HttpAnswer recall = http(port(), "POST", "/api/scenes/Verse%201/recall", R"({"phantom": false})");
        QCOMPARE(recall.status, 200);
        QCOMPARE(itemWords(recall.body), (QStringList{"stage 1 phantom: left", "stage 2 gain: confirmed"}));
        QCOMPARE(m_stage->state().channels[1].gain, 30);
        QCOMPARE(m_stage->state().channels[0].phantom, !phantomWas);
        const HttpAnswer withPhantom = http(port(), "POST", "/api/scenes/Verse%201/recall", R"({"phantom": true})");
        QCOMPARE(itemWords(withPhantom.body), QStringList{"stage 1 phantom: confirmed"});
        QCOMPARE(m_stage->state().channels[0].phantom, phantomWas);

        QCOMPARE(http(port(), "POST", "/api/scenes/Verse%201/rename", R"({"name": "Chorus"})").status, 200);
        QCOMPARE(http(port(), "GET", "/api/scenes/Verse%201/preview").status, 404);
        QCOMPARE(http(port(), "DELETE", "/api/scenes/Chorus").status, 200);
        QCOMPARE(http(port(), "GET", "/api/scenes").body.value("scenes").toArray(), QJsonArray());
    }

    // Safes set over HTTP hold a recall back, show in every page's event and in the preview.
    void safesOverHttp() {
        QCOMPARE(http(port(), "POST", "/api/scenes", R"({"name": "A", "amplifiers": ["side"]})").status, 201);
        QCOMPARE(http(port(), "POST", "/api/amplifiers/side", R"({"set": ["gain1=1", "pad3=on", "pad4=on"]})").status,
                 200);
        const HttpAnswer set =
            http(port(), "PUT", "/api/amplifiers/side/safes", R"({"safes": [["gain"], [], ["channel"], []]})");
        QCOMPARE(set.status, 200);
        QCOMPARE(http(port(), "GET", "/api/safes").body.value("safes").toObject().value("side").toArray(),
                 (QJsonArray{QJsonArray{"gain"}, QJsonArray{}, QJsonArray{"channel"}, QJsonArray{}}));
        const HttpAnswer recall = http(port(), "POST", "/api/scenes/A/recall", "{}");
        QStringList expected{"side 1 gain: left", "side 3 pad: left", "side 4 pad: confirmed"};
        if (m_side->state().channels[2].pad == loopbackState().channels[2].pad)
            expected.removeAt(1);
        QCOMPARE(itemWords(recall.body), expected);
        QCOMPARE(m_side->state().channels[0].gain, 1);
        QCOMPARE(m_side->state().channels[3].pad, loopbackState().channels[3].pad);
    }

    // What the HTTP interface refuses, and why.
    void refusals_data() {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        // clang-format off
        QTest::newRow("unknown scene")   << QByteArray("GET")  << "/api/scenes/Nope/preview" << QByteArray()                    << 404 << "no scene is named \"Nope\"";
        QTest::newRow("recall unknown")  << QByteArray("POST") << "/api/scenes/Nope/recall"  << QByteArray("{}")                << 404 << "no scene is named";
        QTest::newRow("empty name")      << QByteArray("POST") << "/api/scenes"              << QByteArray(R"({"name": ""})")   << 400 << "a scene's name is empty";
        QTest::newRow("unknown amp")     << QByteArray("POST") << "/api/scenes"              << QByteArray(R"({"name": "A", "amplifiers": ["x"]})") << 400 << "x";
        QTest::newRow("not a snapshot")  << QByteArray("PUT")  << "/api/scenes/A/file"       << QByteArray(R"({"format": "x"})") << 400 << "the file is not a snapshot";
        QTest::newRow("unknown host")    << QByteArray("PUT")  << "/api/scenes/A/file"       << QByteArray(R"({"format": "ostrel-snapshot", "version": 1, "host": "10.9.9.9", "settings": {"gain": [1, 2, 3, 4], "limit": [0, 0, 0, 0], "limiter": [null, null, null, null], "phantom": [null, null, null, null], "pad": [null, null, null, null], "filter": [null, null, null, null]}})") << 400 << "the amplifier at 10.9.9.9 is not in the rack";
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
        QVERIFY2(answer.body.value("error").toString().contains(error), answer.raw.constData());
    }

    // An exported scene of two amplifiers is a file ostrel-ctl diff and restore take as it is; ostrel-ctl save's
    // file is imported as a scene and recalled.
    void scenesGoToOstrelCtlAndBack() {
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

        AmplifierState other = saved;
        other.channels[1].gain = 7;
        m_side->setState(other);
        const CtlRun diff = runCtl({"diff", file, host(*m_stage), host(*m_side)});
        QCOMPARE(diff.exitCode, 1);
        QVERIFY2(diff.output.contains(host(*m_side).toUtf8() + ": gain2 is 7, the snapshot has 30"), diff.output);
        QVERIFY2(diff.output.contains(host(*m_stage).toUtf8() + ": matches the snapshot"), diff.output);
        const CtlRun restore = runCtl({"restore", file, host(*m_side)});
        QCOMPARE(restore.exitCode, 0);
        QCOMPARE(m_side->state(), saved);
        const CtlRun stranger = runCtl({"diff", file, "127.0.0.1:1"});
        QVERIFY2(stranger.exitCode != 0 && stranger.output.contains("127.0.0.1:1 is not in the snapshot"),
                 stranger.output);

        // ostrel-ctl save's file, of one amplifier, found by its address.
        const QString saveFile = m_dir.filePath("side.json");
        QCOMPARE(runCtl({"save", host(*m_side), saveFile}).exitCode, 0);
        startHub();
        QFile in(saveFile);
        QVERIFY(in.open(QIODevice::ReadOnly));
        QCOMPARE(http(port(), "PUT", "/api/scenes/From%20ctl/file", in.readAll()).status, 201);
        const Snapshot* imported = m_hub->scenes().scene("From ctl");
        QVERIFY(imported && imported->amplifiers.size() == 1);
        QCOMPARE(imported->amplifiers.front().name, "side");
        QTRY_COMPARE_WITH_TIMEOUT(m_hub->core().settings(1)->state, saved, settle);
        QCOMPARE(http(port(), "POST", "/api/amplifiers/side", R"({"set": ["gain2=44"]})").status, 200);
        const HttpAnswer recall = http(port(), "POST", "/api/scenes/From%20ctl/recall", "{}");
        QCOMPARE(itemWords(recall.body), QStringList{"side 2 gain: confirmed"});
        QCOMPARE(m_side->state(), saved);
    }

private:
    static AmplifierState loopbackState() { return decodeSettings(loopbackEmulatorOptions().settings).state; }
};

QTEST_GUILESS_MAIN(TestWebScenes)
#include "tst_webscenes.moc"
