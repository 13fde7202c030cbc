#include "../HubPeer.h"
#include "../web/PrometheusText.h"
#include "AmplifierServer.h"
#include "EpollTestMain.h"
#include "FreePorts.h"
#include "HubProgram.h"
#include "LoopbackEmulator.h"
#include "MqttTestBroker.h"
#include "WebFront.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSignalSpy>
#include <QtTest>

#include <algorithm>
#include <memory>

namespace {

// What the emulator was asked to change: every line it received but the settings requests.
QByteArray settingLines(const AmplifierServer& amplifier) {
    QByteArray lines = amplifier.received();
    lines.replace("dump\r\n", "");
    return lines;
}

struct HubSetup {
    QString id = QStringLiteral("rack-a");
    bool allowPhantom = false;
    int queueLimit = 64;
    QString caFile = {}; // mqtts:// with this certificate authority
    bool discovery = false;
    bool web = false; // the page's front on a free loopback port, for /metrics
};

// The 24 retained values an amplifier in this state is published with, written out here on their own: "1/gain" and
// the like to "12", "on", "off".
QMap<QByteArray, QByteArray> expectedValues(const AmplifierState& state) {
    QMap<QByteArray, QByteArray> values;
    const auto onOff = [](bool on) {
        return on ? QByteArray("on") : QByteArray("off");
    };
    for (int channel = 1; channel <= 4; ++channel) {
        const ChannelSettings& held = state.channels[size_t(channel - 1)];
        const QByteArray prefix = QByteArray::number(channel) + '/';
        values[prefix + "gain"] = QByteArray::number(held.gain);
        values[prefix + "limit"] = QByteArray::number(held.limit);
        values[prefix + "limiter"] = onOff(held.limiter);
        values[prefix + "phantom"] = onOff(held.phantom);
        values[prefix + "pad"] = onOff(held.pad);
        values[prefix + "filter"] = onOff(held.filter);
    }
    return values;
}

// GET /metrics of the hub's page, read by the strict parser; a text that does not parse leaves its error.
PrometheusText scrapeMetrics(quint16 port) {
    QNetworkAccessManager manager;
    QNetworkReply* reply = manager.get(QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1/metrics").arg(port))));
    QSignalSpy finished(reply, &QNetworkReply::finished);
    const bool answered = reply->isFinished() || finished.wait(10000);
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray body = reply->readAll();
    reply->deleteLater();
    if (!answered || status != 200)
        qWarning("GET /metrics: %d %s", status, body.constData());
    return PrometheusText(answered && status == 200 ? body : QByteArray("no answer\n"));
}

} // namespace

// The MQTT front in the hub, against a real mosquitto broker on 127.0.0.1 and the emulator behind the hub, with
// mosquitto_pub and mosquitto_sub as the building's control system.
class TestMqttFront : public QObject {
    Q_OBJECT

    std::unique_ptr<HubProgram> startHub(const MqttTestBroker& broker, const QList<AmplifierServer*>& amplifiers,
                                         const HubSetup& setup = {}) {
        HubOptions options;
        for (AmplifierServer* amplifier : amplifiers)
            options.amplifiers << AmplifierAddress{amplifiers.size() == 1
                                                       ? QStringLiteral("stage")
                                                       : QStringLiteral("amp%1").arg(options.amplifiers.size() + 1),
                                                   QStringLiteral("127.0.0.1"), amplifier->serverPort()};
        options.frontBase = 0;
        options.queueLimit = setup.queueLimit;
        options.web.enabled = setup.web;
        options.web.port = 0;
        options.mqtt.enabled = true;
        options.mqtt.host = QStringLiteral("127.0.0.1");
        options.mqtt.port = broker.port();
        options.mqtt.id = setup.id;
        options.mqtt.allowPhantom = setup.allowPhantom;
        options.mqtt.discovery = setup.discovery;
        options.mqtt.tls = !setup.caFile.isEmpty();
        options.mqtt.caFile = setup.caFile;
        HubTimings timings;
        // The broker restarted is found again within a moment; the program waits 1 to 10 s.
        timings.firstRetry = 100;
        timings.maxRetry = 400;
        auto hub = std::make_unique<HubProgram>(options, timings);
        hub->log().setWriting(false);
        connect(&hub->log(), &HubLog::line, this, [this](HubLog::Level, const QString& text) { m_log.append(text); });
        if (!hub->start())
            return nullptr;
        const bool ready = QTest::qWaitFor(
            [&] {
                for (int amplifier = 0; amplifier < hub->core().amplifierCount(); ++amplifier)
                    if (hub->core().status(amplifier).state != LinkState::Up)
                        return false;
                return hub->mqttFront() && hub->mqttFront()->connected();
            },
            10000);
        if (!ready || (setup.caFile.isEmpty() && !statePublished(broker, setup.id.toUtf8(), int(amplifiers.size()))))
            return nullptr;
        return hub;
    }

    // The broker holds the hub's whole state: its status and the last setting of its last amplifier, which the hub
    // publishes last. A subscriber from now on gets the whole state as kept messages, none of it live.
    static bool statePublished(const MqttTestBroker& broker, const QByteArray& hubId, int amplifiers) {
        const QByteArray last = "ostrel/" + hubId + '/' +
                                (amplifiers == 1 ? QByteArray("stage") : "amp" + QByteArray::number(amplifiers)) +
                                "/4/filter";
        MqttWatcher probe(broker.port(), QString::fromUtf8(last));
        return probe.waitFor(last) >= 0;
    }

    // A change the test knows to be taken, published after whatever it follows: once the emulator has it, the
    // messages before it have all been dealt with.
    static bool sentinel(const MqttTestBroker& broker, const AmplifierServer& amplifier,
                         const QByteArray& hub = "rack-a", const QByteArray& name = "stage") {
        return broker.publish("ostrel/" + hub + '/' + name + "/4/limit/set", "3") &&
               QTest::qWaitFor([&] { return settingLines(amplifier).endsWith("l4=3\r\n"); }, 10000);
    }

    QStringList m_log;

private slots:
    void init() {
        m_log.clear();
        if (MqttTestBroker::program().isEmpty() || QStandardPaths::findExecutable("mosquitto_pub").isEmpty())
            QSKIP("mosquitto or its clients are not installed (Debian: mosquitto, mosquitto-clients)");
    }

    // A subscriber that comes after the hub finds the whole state kept by the broker: the hub online, the link up
    // and every setting as the amplifier holds it.
    void retainedStateAfterConnect() {
        MqttTestBroker broker;
        QVERIFY2(broker.start(), qPrintable(broker.problem));
        AmplifierServer amplifier(loopbackEmulatorOptions());
        QVERIFY(amplifier.listen());
        const auto hub = startHub(broker, {&amplifier});
        QVERIFY(hub);

        MqttWatcher watcher(broker.port(), QStringLiteral("ostrel/#"));
        QVERIFY(QTest::qWaitFor([&] { return watcher.seen.size() >= 26; }, 10000));
        QTest::qWait(200); // nothing more than the kept state comes
        QCOMPARE(watcher.seen.size(), 26);
        QMap<QByteArray, QByteArray> values;
        for (const SeenMessage& message : watcher.seen) {
            QVERIFY2(message.retained, message.topic.constData());
            if (message.topic.startsWith("ostrel/rack-a/stage/") && message.topic != "ostrel/rack-a/stage/link")
                values[message.topic.sliced(20)] = message.payload;
        }
        QCOMPARE(watcher.on("ostrel/rack-a/status").value(0).payload, QByteArray("online"));
        QCOMPARE(watcher.on("ostrel/rack-a/stage/link").value(0).payload, QByteArray("up"));
        QCOMPARE(values, expectedValues(amplifier.state()));

        // A hub that stops says so itself: its status is kept as offline.
        QSignalSpy finished(hub.get(), &HubProgram::finished);
        hub->stop();
        QVERIFY(finished.size() == 1 || finished.wait(10000));
        MqttWatcher after(broker.port(), QStringLiteral("ostrel/rack-a/status"));
        QVERIFY(after.waitFor("ostrel/rack-a/status", "offline") >= 0);
    }

    // Each change is one message on each setting it changed, after the amplifier's "X", with its outcome on the
    // result topic; a change to linked channels reaches each of them.
    void oneMessagePerConfirmedChange_data() {
        QTest::addColumn<QByteArray>("topic");
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<bool>("linked"); // channels 1 and 2 linked
        QTest::addColumn<QByteArray>("lines");
        QTest::addColumn<QStringList>("changed");

        // From exampleSettings: channel 1 gain 12, channel 2 gain 30 and pad on, channel 3 gain 0, limit 9.
        // clang-format off
        QTest::newRow("gain")        << QByteArray("2/gain/set")  << QByteArray("40")  << false << QByteArray("g2=40\r\n")           << QStringList{"2/gain=40"};
        QTest::newRow("step")        << QByteArray("1/gain/set")  << QByteArray("+5")  << false << QByteArray("g1=17\r\n")           << QStringList{"1/gain=17"};
        QTest::newRow("step down")   << QByteArray("3/limit/set") << QByteArray("-4")  << false << QByteArray("l3=5\r\n")            << QStringList{"3/limit=5"};
        QTest::newRow("switch")      << QByteArray("2/pad/set")   << QByteArray("OFF") << false << QByteArray("p2=off\r\n")          << QStringList{"2/pad=off"};
        QTest::newRow("linked")      << QByteArray("2/gain/set")  << QByteArray("7")   << true  << QByteArray("g1=7\r\ng2=7\r\n")    << QStringList{"1/gain=7", "2/gain=7"};
        // clang-format on
    }
    void oneMessagePerConfirmedChange() {
        QFETCH(QByteArray, topic);
        QFETCH(QByteArray, payload);
        QFETCH(bool, linked);
        QFETCH(QByteArray, lines);
        QFETCH(QStringList, changed);

        MqttTestBroker broker;
        QVERIFY2(broker.start(), qPrintable(broker.problem));
        AmplifierServer amplifier(loopbackEmulatorOptions());
        QVERIFY(amplifier.listen());
        const auto hub = startHub(broker, {&amplifier});
        QVERIFY(hub);
        if (linked)
            QCOMPARE(hub->core().setLinks(0, ChannelLinks({{1, 2}})), QString());
        MqttWatcher watcher(broker.port(), QStringLiteral("ostrel/#"));
        QVERIFY(QTest::qWaitFor([&] { return watcher.seen.size() >= 26; }, 10000));
        const qsizetype live = watcher.seen.size();
        amplifier.clearReceived();

        const QByteArray setTopic = "ostrel/rack-a/stage/" + topic;
        QVERIFY(broker.publish(setTopic, payload));
        QTRY_COMPARE_WITH_TIMEOUT(settingLines(amplifier), lines, 10000);
        QVERIFY(sentinel(broker, amplifier));
        QVERIFY(watcher.waitFor("ostrel/rack-a/stage/4/limit", "3", live) >= 0);

        // Between the change and the sentinel's: exactly the settings that changed, once each, then the results.
        QStringList states;
        QList<QJsonObject> results;
        for (qsizetype index = live; index < watcher.seen.size(); ++index) {
            const SeenMessage& message = watcher.seen[index];
            QVERIFY2(!message.retained, message.topic.constData());
            if (message.topic == "ostrel/rack-a/result")
                results << message.json();
            else if (message.topic.startsWith("ostrel/rack-a/stage/") && !message.topic.endsWith("/set") &&
                     message.topic != "ostrel/rack-a/stage/4/limit")
                states << QString::fromUtf8(message.topic.sliced(20) + '=' + message.payload);
        }
        QCOMPARE(states, changed);
        QCOMPARE(results.size(), changed.size() + 1); // the sentinel's too
        for (qsizetype index = 0; index < changed.size(); ++index) {
            QCOMPARE(results[index].value("outcome").toString(), QString("confirmed"));
            QCOMPARE(results[index].value("topic").toString(), QString::fromUtf8(setTopic));
            QCOMPARE(results[index].value("payload").toString(), QString::fromUtf8(payload));
            QCOMPARE(QStringLiteral("%1/%2=%3")
                         .arg(results[index].value("channel").toInt())
                         .arg(results[index].value("setting").toString())
                         .arg(results[index].value("value").toInt()),
                     changed[index].replace("=on", "=1").replace("=off", "=0"));
        }
    }

    void phantomOnlyWithTheOption_data() {
        QTest::addColumn<bool>("allowPhantom");
        QTest::newRow("refused without the option") << false;
        QTest::newRow("switched with it") << true;
    }
    void phantomOnlyWithTheOption() {
        QFETCH(bool, allowPhantom);

        MqttTestBroker broker;
        QVERIFY2(broker.start(), qPrintable(broker.problem));
        AmplifierServer amplifier(loopbackEmulatorOptions());
        QVERIFY(amplifier.listen());
        const auto hub = startHub(broker, {&amplifier}, {.allowPhantom = allowPhantom});
        QVERIFY(hub);
        MqttWatcher watcher(broker.port(), QStringLiteral("ostrel/rack-a/result"));
        QTest::qWait(100); // the watcher subscribes
        amplifier.clearReceived();

        QVERIFY(broker.publish("ostrel/rack-a/stage/2/phantom/set", "on"));
        const qsizetype answer = watcher.waitFor("ostrel/rack-a/result");
        QVERIFY(answer >= 0);
        const QJsonObject result = watcher.seen[answer].json();
        QCOMPARE(result.value("outcome").toString(), allowPhantom ? QString("confirmed") : QString("refused"));
        if (!allowPhantom)
            QVERIFY2(result.value("reason").toString().contains("--mqtt-allow-phantom"),
                     qPrintable(result.value("reason").toString()));
        QVERIFY(sentinel(broker, amplifier));
        QCOMPARE(settingLines(amplifier), allowPhantom ? QByteArray("ph2=on\r\nl4=3\r\n") : QByteArray("l4=3\r\n"));
    }

    // Whatever a set topic gets that is no change is refused with its reason, and nothing reaches the amplifier.
    void malformedRefusedNothingSent_data() {
        QTest::addColumn<QByteArray>("topic");
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<QString>("reasonPart");

        // clang-format off
        QTest::newRow("unknown amplifier") << QByteArray("ostrel/rack-a/side/1/gain/set")   << QByteArray("5")          << "no amplifier \"side\"";
        QTest::newRow("channel 5")         << QByteArray("ostrel/rack-a/stage/5/gain/set")  << QByteArray("5")          << "no channel \"5\"";
        QTest::newRow("unknown row")       << QByteArray("ostrel/rack-a/stage/1/volume/set") << QByteArray("5")         << "no row \"volume\"";
        QTest::newRow("out of range")      << QByteArray("ostrel/rack-a/stage/1/gain/set")  << QByteArray("67")         << "out of range 0 to 66";
        QTest::newRow("step too large")    << QByteArray("ostrel/rack-a/stage/1/limit/set") << QByteArray("+19")        << "-18 to +18";
        QTest::newRow("step of 0")         << QByteArray("ostrel/rack-a/stage/1/gain/set")  << QByteArray("-0")         << "not 0";
        QTest::newRow("empty")             << QByteArray("ostrel/rack-a/stage/1/gain/set")  << QByteArray()             << "not \"\"";
        QTest::newRow("text")              << QByteArray("ostrel/rack-a/stage/1/gain/set")  << QByteArray("loud")       << "not \"loud\"";
        QTest::newRow("JSON")              << QByteArray("ostrel/rack-a/stage/1/pad/set")   << QByteArray("{\"on\":1}") << "\"on\" or \"off\"";
        QTest::newRow("binary")            << QByteArray("ostrel/rack-a/stage/1/gain/set")  << QByteArray("\x00\x01\xff", 3) << "whole number";
        QTest::newRow("large payload")     << QByteArray("ostrel/rack-a/stage/1/gain/set")  << QByteArray(100000, '1')  << "100000 bytes";
        // clang-format on
    }
    void malformedRefusedNothingSent() {
        QFETCH(QByteArray, topic);
        QFETCH(QByteArray, payload);
        QFETCH(QString, reasonPart);

        MqttTestBroker broker;
        QVERIFY2(broker.start(), qPrintable(broker.problem));
        AmplifierServer amplifier(loopbackEmulatorOptions());
        QVERIFY(amplifier.listen());
        const auto hub = startHub(broker, {&amplifier});
        QVERIFY(hub);
        MqttWatcher watcher(broker.port(), QStringLiteral("ostrel/rack-a/result"));
        QTest::qWait(100); // the watcher subscribes
        amplifier.clearReceived();

        QVERIFY(broker.publish(topic, payload));
        const qsizetype answer = watcher.waitFor("ostrel/rack-a/result");
        QVERIFY(answer >= 0);
        const QJsonObject result = watcher.seen[answer].json();
        QCOMPARE(result.value("outcome").toString(), QString("refused"));
        QCOMPARE(result.value("topic").toString(), QString::fromUtf8(topic));
        QVERIFY2(result.value("reason").toString().contains(reasonPart), qPrintable(result.value("reason").toString()));
        QVERIFY(sentinel(broker, amplifier));
        QCOMPARE(settingLines(amplifier), QByteArray("l4=3\r\n"));
    }

    // A set published with the retain flag is handed to every new subscription: the hub, connecting, does not carry
    // it out again, and says why.
    void retainedSetIsNoChange() {
        MqttTestBroker broker;
        QVERIFY2(broker.start(), qPrintable(broker.problem));
        QVERIFY(broker.publish("ostrel/rack-a/stage/1/gain/set", "50", true));
        MqttWatcher watcher(broker.port(), QStringLiteral("ostrel/rack-a/result"));
        AmplifierServer amplifier(loopbackEmulatorOptions());
        QVERIFY(amplifier.listen());
        const auto hub = startHub(broker, {&amplifier});
        QVERIFY(hub);
        const qsizetype answer = watcher.waitFor("ostrel/rack-a/result");
        QVERIFY(answer >= 0);
        QVERIFY2(watcher.seen[answer].json().value("reason").toString().contains("retained"),
                 watcher.seen[answer].payload.constData());
        QVERIFY(sentinel(broker, amplifier));
        QCOMPARE(settingLines(amplifier), QByteArray("l4=3\r\n"));
    }

    // The broker goes away and comes back empty: the hub connects again by itself and publishes the whole state,
    // a change made meanwhile included, and takes changes again.
    void brokerRestarted() {
        MqttTestBroker broker;
        QVERIFY2(broker.start(), qPrintable(broker.problem));
        AmplifierServer amplifier(loopbackEmulatorOptions());
        QVERIFY(amplifier.listen());
        const auto hub = startHub(broker, {&amplifier});
        QVERIFY(hub);
        QSignalSpy connection(hub->mqttFront(), &MqttFront::connectedChanged);

        broker.stop();
        QVERIFY(QTest::qWaitFor([&] { return !hub->mqttFront()->connected(); }, 10000));
        const ClientId client = hub->core().joinClient(QStringLiteral("test"));
        QVERIFY(hub->core().submit(client, 0, {3, ChannelSetting::Gain, 44}).accepted());
        QTRY_COMPARE_WITH_TIMEOUT(amplifier.state().channels[2].gain, 44, 10000);
        QCOMPARE(hub->core().setChannelName(0, 3, QStringLiteral("Kick In"), QStringLiteral("test")), QString());
        QVERIFY2(broker.start(), qPrintable(broker.problem));
        QVERIFY(QTest::qWaitFor([&] { return hub->mqttFront()->connected(); }, 10000));
        QCOMPARE(connection.size(), 2);

        QVERIFY(statePublished(broker, "rack-a", 1));
        MqttWatcher watcher(broker.port(), QStringLiteral("ostrel/#"));
        QVERIFY(QTest::qWaitFor([&] { return watcher.seen.size() >= 26; }, 10000));
        QCOMPARE(watcher.on("ostrel/rack-a/status").value(0).payload, QByteArray("online"));
        QCOMPARE(watcher.on("ostrel/rack-a/stage/3/gain").value(0).payload, QByteArray("44"));
        QVERIFY(watcher.on("ostrel/rack-a/stage/3/gain").value(0).retained);
        // The name given while the broker was away is kept with the rest.
        const qsizetype named = watcher.waitFor("ostrel/rack-a/stage/3/name", "Kick In");
        QVERIFY(named >= 0);
        QVERIFY(watcher.seen[named].retained);
        amplifier.clearReceived();
        QVERIFY(sentinel(broker, amplifier));
        QVERIFY2(m_log.filter("MQTT: connected again").size() == 1, qPrintable(m_log.join('\n')));
    }

    // A channel's name over MQTT: one retained message per change, whoever made it, and a name taken on its set
    // topic through the core's rule for names, with its outcome; a refused name changes nothing.
    void channelNames_data() {
        QTest::addColumn<QString>("before");     // the channel's name from another front first
        QTest::addColumn<QByteArray>("payload"); // then this on ostrel/rack-a/stage/2/name/set
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<QString>("after"); // the core's name for the channel
        QTest::addColumn<QString>("reasonPart");

        // clang-format off
        QTest::newRow("named")          << QString()          << QByteArray("Kick In")         << "confirmed" << QString("Kick In")      << QString();
        QTest::newRow("renamed")        << QString("Kick")    << QByteArray("Überkopf ♪")      << "confirmed" << QString("Überkopf ♪")   << QString();
        QTest::newRow("cleared")        << QString("Kick")    << QByteArray()                  << "confirmed" << QString()               << QString();
        QTest::newRow("same name")      << QString("Kick")    << QByteArray("Kick")            << "confirmed" << QString("Kick")         << QString();
        QTest::newRow("33 characters")  << QString("Kick")    << QByteArray(33, 'k')           << "refused"   << QString("Kick")         << QString("at most 32 characters");
        QTest::newRow("control")        << QString("Kick")    << QByteArray("Kick\nIn")        << "refused"   << QString("Kick")         << QString("control characters");
        QTest::newRow("not UTF-8")      << QString("Kick")    << QByteArray("Kick\xff")        << "refused"   << QString("Kick")         << QString("UTF-8");
        // clang-format on
    }
    void channelNames() {
        QFETCH(QString, before);
        QFETCH(QByteArray, payload);
        QFETCH(QString, outcome);
        QFETCH(QString, after);
        QFETCH(QString, reasonPart);

        MqttTestBroker broker;
        QVERIFY2(broker.start(), qPrintable(broker.problem));
        AmplifierServer amplifier(loopbackEmulatorOptions());
        QVERIFY(amplifier.listen());
        const auto hub = startHub(broker, {&amplifier});
        QVERIFY(hub);
        const QByteArray nameTopic = "ostrel/rack-a/stage/2/name";
        MqttWatcher watcher(broker.port(), QStringLiteral("ostrel/rack-a/#"));
        QVERIFY(QTest::qWaitFor([&] { return watcher.seen.size() >= 26; }, 10000));
        if (!before.isEmpty()) {
            // Named by another front first: published once.
            QCOMPARE(hub->core().setChannelName(0, 2, before, QStringLiteral("test")), QString());
            QVERIFY(watcher.waitFor(nameTopic, before.toUtf8()) >= 0);
        }
        const qsizetype live = watcher.seen.size();
        amplifier.clearReceived();

        QVERIFY(broker.publish(nameTopic + "/set", payload));
        const qsizetype answer = watcher.waitFor("ostrel/rack-a/result", {}, live);
        QVERIFY(answer >= 0);
        const QJsonObject result = watcher.seen[answer].json();
        QCOMPARE(result.value("outcome").toString(), outcome);
        QCOMPARE(result.value("amplifier").toString(), QString("stage"));
        QCOMPARE(result.value("channel").toInt(), 2);
        QVERIFY2(result.value("reason").toString().contains(reasonPart), qPrintable(result.value("reason").toString()));
        if (outcome == "confirmed")
            QCOMPARE(result.value("name").toString(), after);
        QCOMPARE(hub->core().channelName(0, 2), after);

        // Up to a change published after it: the name went out once if it changed, never otherwise, and nothing
        // reached the amplifier but that change.
        QVERIFY(sentinel(broker, amplifier));
        QVERIFY(watcher.waitFor("ostrel/rack-a/stage/4/limit", "3", live) >= 0);
        QCOMPARE(settingLines(amplifier), QByteArray("l4=3\r\n"));
        const QList<SeenMessage> names = watcher.on(nameTopic, live);
        if (after == before) {
            QCOMPARE(names.size(), 0);
        } else {
            QCOMPARE(names.size(), 1);
            QCOMPARE(names.front().payload, after.toUtf8());
        }
        // What a subscriber from now on finds: the name kept, or nothing for a channel without one. Its kept
        // messages all come before the result of a change published once it has them.
        MqttWatcher later(broker.port(), QStringLiteral("ostrel/rack-a/#"));
        QVERIFY(QTest::qWaitFor([&] { return later.seen.size() >= 26; }, 10000));
        QVERIFY(sentinel(broker, amplifier));
        QVERIFY(later.waitFor("ostrel/rack-a/result") >= 0);
        const QList<SeenMessage> kept = later.on(nameTopic);
        QCOMPARE(kept.size(), after.isEmpty() ? 0 : 1);
        if (!after.isEmpty()) {
            QCOMPARE(kept.front().payload, after.toUtf8());
            QVERIFY(kept.front().retained);
        }
    }

    // With Home Assistant's discovery, a renamed channel's entities are announced again under their new name.
    void discoveryFollowsAChannelName() {
        MqttTestBroker broker;
        QVERIFY2(broker.start(), qPrintable(broker.problem));
        AmplifierServer amplifier(loopbackEmulatorOptions());
        QVERIFY(amplifier.listen());
        const auto hub = startHub(broker, {&amplifier}, {.discovery = true});
        QVERIFY(hub);
        const QByteArray gain = "homeassistant/number/ostrel_rack-a_stage/ch2_gain/config";
        // Everything kept: the status, the link, 24 settings and 24 entities.
        MqttWatcher watcher(broker.port(), QStringLiteral("#"));
        QVERIFY(QTest::qWaitFor([&] { return watcher.seen.size() >= 50; }, 10000));
        QCOMPARE(watcher.on(gain).value(0).json().value("name").toString(), QString("Channel 2 gain"));
        const qsizetype live = watcher.seen.size();

        QVERIFY(broker.publish("ostrel/rack-a/stage/2/name/set", "Kick In"));
        const qsizetype answer = watcher.waitFor("ostrel/rack-a/result", {}, live);
        QVERIFY(answer >= 0);
        QCOMPARE(watcher.seen[answer].json().value("outcome").toString(), QString("confirmed"));
        const QList<SeenMessage> renamed = watcher.on(gain, live);
        QCOMPARE(renamed.size(), 1);
        QCOMPARE(renamed.front().json().value("name").toString(), QString("Channel 2 (Kick In) gain"));
        QCOMPARE(renamed.front().json().value("unique_id").toString(),
                 watcher.on(gain).front().json().value("unique_id").toString());
        // Only the renamed channel's entities went out again: its six and the removal of phantom's other form.
        int configs = 0;
        for (qsizetype index = live; index < answer; ++index) {
            const QByteArray& topic = watcher.seen[index].topic;
            if (!topic.startsWith("homeassistant/"))
                continue;
            ++configs;
            QVERIFY2(topic.contains("/ch2_"), topic.constData());
        }
        QCOMPARE(configs, 7);
    }

    // GET /metrics has the MQTT front: connected to its broker, refused set messages, and the reconnects after the
    // broker went away.
    void metricsFollowTheBroker() {
        MqttTestBroker broker;
        QVERIFY2(broker.start(), qPrintable(broker.problem));
        AmplifierServer amplifier(loopbackEmulatorOptions());
        QVERIFY(amplifier.listen());
        const auto hub = startHub(broker, {&amplifier}, {.web = true});
        QVERIFY(hub);
        const quint16 page = hub->webFront()->port();
        const PrometheusText::Labels mqtt{{"front", "mqtt"}};

        PrometheusText text = scrapeMetrics(page);
        QVERIFY2(text.error().isEmpty(), qPrintable(text.error()));
        QCOMPARE(text.value("ostrel_mqtt_connected"), 1.0);
        QCOMPARE(text.typeOf("ostrel_mqtt_reconnects_total"), QStringLiteral("counter"));
        QCOMPARE(text.value("ostrel_mqtt_reconnects_total"), 0.0);
        QCOMPARE(text.value("ostrel_front_clients", mqtt), 1.0);
        QCOMPARE(text.value("ostrel_front_refusals_total", mqtt), 0.0);

        // Two refused set messages: one the front reads as no value, one name the core refuses. A change that is
        // taken is not counted.
        MqttWatcher watcher(broker.port(), QStringLiteral("ostrel/rack-a/result"));
        QTest::qWait(100); // the watcher subscribes
        QVERIFY(broker.publish("ostrel/rack-a/stage/1/gain/set", "loud"));
        QVERIFY(broker.publish("ostrel/rack-a/stage/1/name/set", QByteArray(40, 'k')));
        QVERIFY(sentinel(broker, amplifier));
        QTRY_COMPARE_WITH_TIMEOUT(watcher.seen.size(), 3, 10000);
        text = scrapeMetrics(page);
        QVERIFY2(text.error().isEmpty(), qPrintable(text.error()));
        QCOMPARE(text.value("ostrel_front_refusals_total", mqtt), 2.0);

        broker.stop();
        QVERIFY(QTest::qWaitFor([&] { return !hub->mqttFront()->connected(); }, 10000));
        text = scrapeMetrics(page);
        QCOMPARE(text.value("ostrel_mqtt_connected"), 0.0);
        QCOMPARE(text.value("ostrel_front_clients", mqtt), 0.0);
        QVERIFY2(broker.start(), qPrintable(broker.problem));
        QVERIFY(QTest::qWaitFor([&] { return hub->mqttFront()->connected(); }, 10000));
        text = scrapeMetrics(page);
        QVERIFY2(text.error().isEmpty(), qPrintable(text.error()));
        QCOMPARE(text.value("ostrel_mqtt_connected"), 1.0);
        QCOMPARE(text.value("ostrel_mqtt_reconnects_total"), 1.0);
        QCOMPARE(text.value("ostrel_front_refusals_total", mqtt), 2.0);
    }

    // Two hubs on one broker, each with an amplifier named "stage": each publishes under its own id, takes only its
    // own set topics, and neither pushes the other off the broker.
    void twoHubsOnOneBroker() {
        MqttTestBroker broker;
        QVERIFY2(broker.start(), qPrintable(broker.problem));
        AmplifierServer first(loopbackEmulatorOptions());
        SimOptions secondOptions = loopbackEmulatorOptions();
        secondOptions.settings = QByteArray(28, '0');
        AmplifierServer second(secondOptions);
        QVERIFY(first.listen() && second.listen());
        const auto hubA = startHub(broker, {&first}, {.id = QStringLiteral("rack-a")});
        const auto hubB = startHub(broker, {&second}, {.id = QStringLiteral("rack-b")});
        QVERIFY(hubA && hubB);
        QSignalSpy lostA(hubA->mqttFront(), &MqttFront::connectedChanged);
        QSignalSpy lostB(hubB->mqttFront(), &MqttFront::connectedChanged);

        MqttWatcher watcher(broker.port(), QStringLiteral("ostrel/#"));
        QVERIFY(QTest::qWaitFor([&] { return watcher.seen.size() >= 52; }, 10000));
        QCOMPARE(watcher.on("ostrel/rack-a/stage/4/gain").value(0).payload, QByteArray("66"));
        QCOMPARE(watcher.on("ostrel/rack-b/stage/4/gain").value(0).payload, QByteArray("0"));

        first.clearReceived();
        second.clearReceived();
        QVERIFY(broker.publish("ostrel/rack-a/stage/1/gain/set", "9"));
        QVERIFY(broker.publish("ostrel/rack-b/stage/1/gain/set", "10"));
        QVERIFY(sentinel(broker, first, "rack-a"));
        QVERIFY(sentinel(broker, second, "rack-b"));
        QCOMPARE(settingLines(first), QByteArray("g1=9\r\nl4=3\r\n"));
        QCOMPARE(settingLines(second), QByteArray("g1=10\r\nl4=3\r\n"));
        QTRY_COMPARE_WITH_TIMEOUT(watcher.on("ostrel/rack-a/result").size(), 2, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(watcher.on("ostrel/rack-b/result").size(), 2, 10000);
        QVERIFY(lostA.isEmpty() && lostB.isEmpty());
        QVERIFY(hubA->mqttFront()->connected() && hubB->mqttFront()->connected());
    }

    // A flood of set messages on sixteen settings fills only the MQTT front's share of the queue: a client of the
    // amplifier-protocol front still has its change taken and confirmed, and every set message is answered.
    void floodKeepsTheFairShare() {
        MqttTestBroker broker;
        QVERIFY2(broker.start(), qPrintable(broker.problem));
        // An amplifier slower than the flood: its queue stays full while the flood is worked off.
        SimOptions slow = loopbackEmulatorOptions();
        slow.piecePauseMs = 100;
        AmplifierServer amplifier(slow);
        QVERIFY(amplifier.listen());
        const auto hub = startHub(broker, {&amplifier}, {.queueLimit = 8});
        QVERIFY(hub);
        HubPeer peer;
        QVERIFY(peer.connectTo(hub->protocolFront().port(0)));
        MqttWatcher watcher(broker.port(), QStringLiteral("ostrel/rack-a/result"));
        QTest::qWait(100); // the watcher subscribes

        // Sixteen settings, twice the queue: a change to a setting that waits takes its place without a new one, so
        // only more settings than places can fill the queue.
        constexpr int perTopic = 50;
        constexpr int topics = 16;
        std::vector<std::unique_ptr<QProcess>> flood;
        for (const char* row : {"gain", "limit", "limiter", "pad"}) {
            for (int channel = 1; channel <= 4; ++channel) {
                auto publisher = std::make_unique<QProcess>();
                publisher->start(QStringLiteral("mosquitto_pub"),
                                 {"-h", "127.0.0.1", "-p", QString::number(broker.port()), "-t",
                                  QStringLiteral("ostrel/rack-a/stage/%1/%2/set").arg(channel).arg(row), "-l"});
                QVERIFY(publisher->waitForStarted(5000));
                flood.push_back(std::move(publisher));
            }
        }
        // Every publisher connected first and then given its lines at once, so that the sixteen settings arrive
        // together: one publisher after another would only ever leave one change of each waiting.
        QTest::qWait(500);
        QByteArray lines;
        for (int value = 0; value < perTopic; ++value)
            lines += QByteArray::number(value % 2) + '\n';
        for (const auto& publisher : flood) {
            publisher->write(lines);
            publisher->closeWriteChannel();
        }
        // Once the flood has filled what the front may hold of the queue, the other front's client changes a
        // setting no flood touches: it finds room.
        const auto full = [](const SeenMessage& message) {
            const QString reason = message.json().value("reason").toString();
            return reason.contains("share") || reason.contains("queue");
        };
        QVERIFY(QTest::qWaitFor([&] { return std::any_of(watcher.seen.cbegin(), watcher.seen.cend(), full); }, 10000));
        peer.sendSetting({4, ChannelSetting::Filter, 1});
        QVERIFY(peer.waitForAcks(1, 10000));
        // A publisher ends once the broker has taken its lines: a while on a machine busy with other tests.
        for (const auto& publisher : flood) {
            QVERIFY(publisher->state() == QProcess::NotRunning || publisher->waitForFinished(30000));
            QCOMPARE(publisher->exitCode(), 0);
        }

        QVERIFY(QTest::qWaitFor([&] { return watcher.seen.size() >= topics * perTopic; }, 60000));
        QMap<QString, int> outcomes;
        int shareFull = 0;
        int queueFull = 0;
        for (const SeenMessage& message : watcher.seen) {
            const QJsonObject result = message.json();
            ++outcomes[result.value("outcome").toString()];
            shareFull += result.value("reason").toString().contains("share") ? 1 : 0;
            queueFull += result.value("reason").toString().contains("amplifier's queue is full") ? 1 : 0;
        }
        QCOMPARE(watcher.seen.size(), topics * perTopic);
        QVERIFY2(shareFull > 0, "the flood never reached the front's share of the queue");
        QCOMPARE(queueFull, 0); // the front alone never filled the whole queue
        QVERIFY(outcomes.value("confirmed") > 0);
        QCOMPARE(outcomes.value("confirmed") + outcomes.value("superseded") + outcomes.value("refused"),
                 topics * perTopic);
        QVERIFY2(m_log.filter("not sent").isEmpty(), qPrintable(m_log.filter("not sent").join('\n')));
    }

    // Over TLS (mqtts://) the hub checks the broker's certificate against --mqtt-ca-file: with the broker's own
    // authority it connects and takes changes; with another it never connects and says why.
    void tlsWithTheCertificateAuthority_data() {
        QTest::addColumn<bool>("rightAuthority");
        QTest::newRow("the broker's authority") << true;
        QTest::newRow("another authority") << false;
    }
    void tlsWithTheCertificateAuthority() {
        QFETCH(bool, rightAuthority);

        MqttTestBroker broker;
        MqttTestBroker other;
        if (!broker.useTls() || !other.useTls())
            QSKIP("openssl could not make a certificate");
        QVERIFY2(broker.start(), qPrintable(broker.problem));
        AmplifierServer amplifier(loopbackEmulatorOptions());
        QVERIFY(amplifier.listen());
        if (!rightAuthority) {
            HubOptions options;
            options.amplifiers = {{"stage", "127.0.0.1", amplifier.serverPort()}};
            options.frontBase = 0;
            options.web.enabled = false;
            options.mqtt.enabled = true;
            options.mqtt.host = QStringLiteral("127.0.0.1");
            options.mqtt.port = broker.port();
            options.mqtt.tls = true;
            options.mqtt.caFile = other.caFile();
            options.mqtt.id = QStringLiteral("rack-a");
            HubProgram hub(options, {});
            hub.log().setWriting(false);
            connect(&hub.log(), &HubLog::line, this,
                    [this](HubLog::Level, const QString& text) { m_log.append(text); });
            QVERIFY(hub.start());
            QVERIFY(QTest::qWaitFor([&] { return !m_log.filter("MQTT: no connection").isEmpty(); }, 10000));
            QVERIFY(!hub.mqttFront()->connected());
            return;
        }
        const auto hub = startHub(broker, {&amplifier}, {.caFile = broker.caFile()});
        QVERIFY(hub);
        amplifier.clearReceived();
        // The hub's subscription may still be on its way: the same absolute change is published until it arrives.
        QVERIFY(QTest::qWaitFor(
            [&] {
                return broker.publish("ostrel/rack-a/stage/2/gain/set", "21") &&
                       QTest::qWaitFor([&] { return !settingLines(amplifier).isEmpty(); }, 300);
            },
            10000));
        QCOMPARE(settingLines(amplifier).left(7), QByteArray("g2=21\r\n"));
    }

    // The hub's process killed: the broker publishes its last will, and the hub shows as offline.
    void lastWillMarksTheHubOffline() {
        MqttTestBroker broker;
        QVERIFY2(broker.start(), qPrintable(broker.problem));
        AmplifierServer amplifier(loopbackEmulatorOptions());
        QVERIFY(amplifier.listen());
        const quint16 frontBase = freePortRange(1);
        QVERIFY(frontBase != 0);
        QProcess hub;
        hub.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        hub.start(QStringLiteral(OSTREL_HUB_PATH),
                  {"--no-web", "--no-state", "--quiet", "--front-base", QString::number(frontBase), "--mqtt",
                   QStringLiteral("mqtt://127.0.0.1:%1").arg(broker.port()), "--mqtt-id", "rack-x",
                   QStringLiteral("stage=127.0.0.1:%1").arg(amplifier.serverPort())});
        QVERIFY(hub.waitForStarted(5000));
        MqttWatcher watcher(broker.port(), QStringLiteral("ostrel/rack-x/status"));
        QVERIFY(watcher.waitFor("ostrel/rack-x/status", "online") >= 0);
        hub.kill();
        QVERIFY(hub.waitForFinished(5000));
        QVERIFY(watcher.waitFor("ostrel/rack-x/status", "offline") >= 0);
    }
};

OSTREL_EPOLL_TEST_MAIN(TestMqttFront)
#include "tst_mqttfront.moc"
