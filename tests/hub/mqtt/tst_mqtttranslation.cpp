#include "MqttDiscovery.h"
#include "MqttState.h"
#include "MqttTopics.h"
#include "MqttTranslation.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <algorithm>

Q_DECLARE_METATYPE(ChannelSetting)

namespace {

MqttRules rules(bool allowPhantom = false) {
    // The second amplifier was removed from the configuration: its place stays, with no name.
    return {QStringLiteral("rack-a"), {QStringLiteral("stage"), QString(), QStringLiteral("foh")}, allowPhantom};
}

QJsonObject json(const QByteArray& payload) {
    return QJsonDocument::fromJson(payload).object();
}

} // namespace

// The MQTT front's pure part: what a set message asks for, and what the hub publishes, without a broker.
class TestMqttTranslation : public QObject {
    Q_OBJECT

private slots:
    void changes_data() {
        QTest::addColumn<QByteArray>("topic");
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<int>("amplifier");
        QTest::addColumn<int>("channel");
        QTest::addColumn<ChannelSetting>("setting");
        QTest::addColumn<int>("value");
        QTest::addColumn<bool>("step");

        using S = ChannelSetting;
        // clang-format off
        QTest::newRow("gain")             << QByteArray("ostrel/rack-a/stage/2/gain/set")    << QByteArray("40")    << 0 << 2 << S::Gain    << 40 << false;
        QTest::newRow("gain top")         << QByteArray("ostrel/rack-a/stage/1/gain/set")    << QByteArray("66")    << 0 << 1 << S::Gain    << 66 << false;
        QTest::newRow("third amplifier")  << QByteArray("ostrel/rack-a/foh/4/limit/set")     << QByteArray("18")    << 2 << 4 << S::Limit   << 18 << false;
        QTest::newRow("slider decimal")   << QByteArray("ostrel/rack-a/stage/1/gain/set")    << QByteArray("40.6")  << 0 << 1 << S::Gain    << 41 << false;
        QTest::newRow("spaces")           << QByteArray("ostrel/rack-a/stage/1/gain/set")    << QByteArray(" 7\n")  << 0 << 1 << S::Gain    << 7  << false;
        QTest::newRow("step up")          << QByteArray("ostrel/rack-a/stage/3/gain/set")    << QByteArray("+3")    << 0 << 3 << S::Gain    << 3  << true;
        QTest::newRow("step down")        << QByteArray("ostrel/rack-a/stage/3/limit/set")   << QByteArray("-18")   << 0 << 3 << S::Limit   << -18 << true;
        QTest::newRow("switch on")        << QByteArray("ostrel/rack-a/stage/1/pad/set")     << QByteArray("on")    << 0 << 1 << S::Pad     << 1  << false;
        QTest::newRow("switch ON")        << QByteArray("ostrel/rack-a/stage/1/filter/set")  << QByteArray("ON")    << 0 << 1 << S::Filter  << 1  << false;
        QTest::newRow("switch false")     << QByteArray("ostrel/rack-a/stage/1/limiter/set") << QByteArray("false") << 0 << 1 << S::Limiter << 0  << false;
        QTest::newRow("switch 1")         << QByteArray("ostrel/rack-a/stage/1/limiter/set") << QByteArray("1")     << 0 << 1 << S::Limiter << 1  << false;
        // clang-format on
    }
    void changes() {
        QFETCH(QByteArray, topic);
        QFETCH(QByteArray, payload);
        QFETCH(int, amplifier);
        QFETCH(int, channel);
        QFETCH(ChannelSetting, setting);
        QFETCH(int, value);
        QFETCH(bool, step);

        const MqttRequest request = translateMqttSet(topic, payload, false, rules());
        QVERIFY2(request.kind == MqttRequest::Kind::Change, qPrintable(request.reason));
        QCOMPARE(request.amplifier, amplifier);
        QCOMPARE(request.command, (SettingCommand{channel, setting, value}));
        QCOMPARE(request.step, step);
    }

    void refusals_data() {
        QTest::addColumn<QByteArray>("topic");
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<bool>("retained");
        QTest::addColumn<QString>("reasonPart");
        QTest::addColumn<int>("amplifier"); // named in the refusal once the topic named one

        const QByteArray gain = "ostrel/rack-a/stage/1/gain/set";
        // clang-format off
        QTest::newRow("other hub")        << QByteArray("ostrel/rack-b/stage/1/gain/set")   << QByteArray("1")     << false << "ostrel/rack-a/AMP/CH/ROW/set" << -1;
        QTest::newRow("short topic")      << QByteArray("ostrel/rack-a/stage/gain/set")     << QByteArray("1")     << false << "ostrel/rack-a/AMP/CH/ROW/set" << -1;
        QTest::newRow("unknown amp")      << QByteArray("ostrel/rack-a/side/1/gain/set")    << QByteArray("1")     << false << "no amplifier \"side\""        << -1;
        QTest::newRow("removed amp")      << QByteArray("ostrel/rack-a//1/gain/set")        << QByteArray("1")     << false << "no amplifier \"\""            << -1;
        QTest::newRow("amp by number")    << QByteArray("ostrel/rack-a/1/1/gain/set")       << QByteArray("1")     << false << "no amplifier \"1\""           << -1;
        QTest::newRow("channel 5")        << QByteArray("ostrel/rack-a/stage/5/gain/set")   << QByteArray("1")     << false << "no channel \"5\""             << -1;
        QTest::newRow("channel 0")        << QByteArray("ostrel/rack-a/stage/0/gain/set")   << QByteArray("1")     << false << "no channel \"0\""             << -1;
        QTest::newRow("unknown row")      << QByteArray("ostrel/rack-a/stage/1/volume/set") << QByteArray("1")     << false << "no row \"volume\""            << -1;
        QTest::newRow("name, channel 5")  << QByteArray("ostrel/rack-a/stage/5/name/set")   << QByteArray("Kick")  << false << "no channel \"5\""             << -1;
        QTest::newRow("name retained")    << QByteArray("ostrel/rack-a/stage/1/name/set")   << QByteArray("Kick")  << true  << "retained"                     << -1;
        QTest::newRow("name not UTF-8")   << QByteArray("ostrel/rack-a/stage/1/name/set")   << QByteArray("Kick\xff") << false << "UTF-8 text"               << 0;
        QTest::newRow("name cut in UTF-8") << QByteArray("ostrel/rack-a/stage/1/name/set")  << QByteArray("Kick \xe2\x99") << false << "UTF-8 text"         << 0;
        QTest::newRow("name too long")    << QByteArray("ostrel/rack-a/stage/1/name/set")   << QByteArray(129, 'k') << false << "129 bytes"                   << 0;
        QTest::newRow("retained")         << gain << QByteArray("40")                                              << true  << "retained"                     << -1;
        QTest::newRow("gain 67")          << gain << QByteArray("67")                                              << false << "67 is out of range 0 to 66"   << 0;
        QTest::newRow("gain 66.5")        << gain << QByteArray("66.5")                                            << false << "out of range 0 to 66"         << 0;
        QTest::newRow("limit 19")         << QByteArray("ostrel/rack-a/stage/1/limit/set")  << QByteArray("19")    << false << "out of range 0 to 18"         << 0;
        QTest::newRow("huge")             << gain << QByteArray("99999999")                                        << false << "whole number 0 to 66"         << 0;
        QTest::newRow("negative decimal") << gain << QByteArray("-0.4")                                            << false << "not 0"                        << 0;
        QTest::newRow("step 0")           << gain << QByteArray("+0")                                              << false << "not 0"                        << 0;
        QTest::newRow("step 67")          << gain << QByteArray("+67")                                             << false << "-66 to +66"                   << 0;
        QTest::newRow("empty")            << gain << QByteArray("")                                                << false << "not \"\""                     << 0;
        QTest::newRow("word for a level") << gain << QByteArray("on")                                              << false << "not \"on\""                   << 0;
        QTest::newRow("JSON for a level") << gain << QByteArray("{\"value\":4}")                                   << false << "whole number"                 << 0;
        QTest::newRow("two points")       << gain << QByteArray("4.5.6")                                           << false << "whole number"                 << 0;
        QTest::newRow("hex")              << gain << QByteArray("0x10")                                            << false << "whole number"                 << 0;
        QTest::newRow("NUL inside")       << gain << QByteArray("4\0" "0", 3)                                      << false << "whole number"                 << 0;
        QTest::newRow("not UTF-8")        << gain << QByteArray("\xff\xfe")                                        << false << "whole number"                 << 0;
        QTest::newRow("too long")         << gain << QByteArray(33, '1')                                           << false << "33 bytes"                     << -1;
        QTest::newRow("maybe")            << QByteArray("ostrel/rack-a/stage/1/pad/set")    << QByteArray("maybe") << false << "\"on\" or \"off\""            << 0;
        QTest::newRow("step a switch")    << QByteArray("ostrel/rack-a/stage/1/pad/set")    << QByteArray("+1")    << false << "\"on\" or \"off\""            << 0;
        QTest::newRow("phantom")          << QByteArray("ostrel/rack-a/stage/1/phantom/set") << QByteArray("on")   << false << "--mqtt-allow-phantom"         << 0;
        // clang-format on
    }
    void refusals() {
        QFETCH(QByteArray, topic);
        QFETCH(QByteArray, payload);
        QFETCH(bool, retained);
        QFETCH(QString, reasonPart);
        QFETCH(int, amplifier);

        const MqttRequest request = translateMqttSet(topic, payload, retained, rules());
        QVERIFY(request.kind == MqttRequest::Kind::Refused);
        QVERIFY2(request.reason.contains(reasonPart), qPrintable(request.reason));
        QCOMPARE(request.amplifier, amplifier);
    }

    void phantomWithTheRule() {
        const MqttRequest request = translateMqttSet("ostrel/rack-a/stage/3/phantom/set", "on", false, rules(true));
        QVERIFY2(request.kind == MqttRequest::Kind::Change, qPrintable(request.reason));
        QCOMPARE(request.command, (SettingCommand{3, ChannelSetting::Phantom, 1}));
    }

    // A name is taken as it came, for the core to judge: any UTF-8 text up to the longest a name may be in bytes.
    void names_data() {
        QTest::addColumn<QByteArray>("topic");
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<int>("amplifier");
        QTest::addColumn<int>("channel");
        QTest::addColumn<QString>("name");

        // clang-format off
        QTest::newRow("name")             << QByteArray("ostrel/rack-a/stage/2/name/set") << QByteArray("Kick In")   << 0 << 2 << QString("Kick In");
        QTest::newRow("spaces kept")      << QByteArray("ostrel/rack-a/foh/4/name/set")   << QByteArray(" Vox ")     << 2 << 4 << QString(" Vox ");
        QTest::newRow("empty clears")     << QByteArray("ostrel/rack-a/stage/1/name/set") << QByteArray()            << 0 << 1 << QString();
        QTest::newRow("UTF-8")            << QByteArray("ostrel/rack-a/stage/3/name/set") << QByteArray("Überkopf ♪") << 0 << 3 << QString("Überkopf ♪");
        QTest::newRow("32 four-byte characters") << QByteArray("ostrel/rack-a/stage/1/name/set") << QByteArray("\xf0\x9f\x8e\xa4").repeated(32) << 0 << 1 << QString::fromUtf8(QByteArray("\xf0\x9f\x8e\xa4").repeated(32));
        // The core refuses these; the translation leaves the rule for names to it.
        QTest::newRow("33 characters")    << QByteArray("ostrel/rack-a/stage/1/name/set") << QByteArray(33, 'k')     << 0 << 1 << QString(33, 'k');
        QTest::newRow("control")          << QByteArray("ostrel/rack-a/stage/1/name/set") << QByteArray("Kick\tIn")  << 0 << 1 << QString("Kick\tIn");
        QTest::newRow("byte order mark")  << QByteArray("ostrel/rack-a/stage/1/name/set") << QByteArray("\xef\xbb\xbfKick") << 0 << 1 << QString(QChar(0xfeff)) + "Kick";
        // clang-format on
    }
    void names() {
        QFETCH(QByteArray, topic);
        QFETCH(QByteArray, payload);
        QFETCH(int, amplifier);
        QFETCH(int, channel);
        QFETCH(QString, name);

        const MqttRequest request = translateMqttSet(topic, payload, false, rules());
        QVERIFY2(request.kind == MqttRequest::Kind::Name, qPrintable(request.reason));
        QCOMPARE(request.amplifier, amplifier);
        QCOMPARE(request.command.channel, channel);
        QCOMPARE(request.name, name);
    }

    // What is published: every setting once, then only the ones that changed, in plain values.
    void stateMessages() {
        AmplifierState before;
        const QList<MqttMessage> all = mqttSettingsMessages("rack-a", "stage", before);
        QCOMPARE(all.size(), 24);
        QCOMPARE(all.front(), (MqttMessage{"ostrel/rack-a/stage/1/gain", "0", true}));
        QCOMPARE(all.back(), (MqttMessage{"ostrel/rack-a/stage/4/filter", "off", true}));

        AmplifierState now = before;
        now.channels[1].gain = 40;
        now.channels[3].phantom = true;
        const QList<MqttMessage> changed = mqttChangedSettingsMessages("rack-a", "stage", before, now);
        const QList<MqttMessage> expected{{"ostrel/rack-a/stage/2/gain", "40", true},
                                          {"ostrel/rack-a/stage/4/phantom", "on", true}};
        QCOMPARE(changed, expected);
        QVERIFY(mqttChangedSettingsMessages("rack-a", "stage", now, now).isEmpty());

        QCOMPARE(mqttLinkMessage("rack-a", "stage", MqttTopics::linkUp),
                 (MqttMessage{"ostrel/rack-a/stage/link", "up", true}));
        QCOMPARE(mqttStatusMessage("rack-a", false), (MqttMessage{"ostrel/rack-a/status", "offline", true}));
        QCOMPARE(MqttTopics::setFilter("rack-a"), QByteArray("ostrel/rack-a/+/+/+/set"));
        QCOMPARE(mqttNameMessage("rack-a", "stage", 2, "Überkopf"),
                 (MqttMessage{"ostrel/rack-a/stage/2/name", "Überkopf", true}));
        // No name is an empty retained message, which the broker takes as forgetting the one it kept.
        QCOMPARE(mqttNameMessage("rack-a", "stage", 4, {}), (MqttMessage{"ostrel/rack-a/stage/4/name", {}, true}));
        const QList<MqttMessage> cleared = mqttClearedMessages("rack-a", "stage");
        QCOMPARE(cleared.size(), 1 + 24 + 4);
        QVERIFY(cleared.contains(MqttMessage{"ostrel/rack-a/stage/3/name", {}, true}));
        for (const MqttMessage& message : cleared)
            QVERIFY(message.retain && message.payload.isEmpty());
    }

    void resultMessages() {
        const MqttMessage confirmed = mqttResultMessage("rack-a", {"ostrel/rack-a/stage/2/gain/set",
                                                                   "+3",
                                                                   MqttTopics::confirmed,
                                                                   "stage",
                                                                   SettingCommand{2, ChannelSetting::Gain, 43},
                                                                   {},
                                                                   0,
                                                                   {}});
        QCOMPARE(confirmed.topic, QByteArray("ostrel/rack-a/result"));
        QVERIFY(!confirmed.retain);
        const QJsonObject object = json(confirmed.payload);
        QCOMPARE(object.value("topic").toString(), QString("ostrel/rack-a/stage/2/gain/set"));
        QCOMPARE(object.value("payload").toString(), QString("+3"));
        QCOMPARE(object.value("outcome").toString(), QString("confirmed"));
        QCOMPARE(object.value("amplifier").toString(), QString("stage"));
        QCOMPARE(object.value("channel").toInt(), 2);
        QCOMPARE(object.value("setting").toString(), QString("gain"));
        QCOMPARE(object.value("value").toInt(), 43);
        QVERIFY(!object.contains("reason"));

        // A refusal of a topic that named nothing the hub knows carries no amplifier, and the payload at most as
        // long as a set takes, as text even when it was none.
        const MqttMessage refused = mqttResultMessage(
            "rack-a",
            {"ostrel/rack-a/x/1/gain/set", QByteArray(200, '\xff'), MqttTopics::refused, {}, {}, "why", 0, {}});
        const QJsonObject refusal = json(refused.payload);
        QCOMPARE(refusal.value("outcome").toString(), QString("refused"));
        QCOMPARE(refusal.value("reason").toString(), QString("why"));
        QVERIFY(!refusal.contains("amplifier") && !refusal.contains("channel"));
        QCOMPARE(refusal.value("payload").toString().size(), maxResultPayload);

        // A name's result has its channel and the name, no setting or value.
        const QJsonObject name = json(mqttResultMessage("rack-a", {"ostrel/rack-a/stage/3/name/set",
                                                                   "Kick In",
                                                                   MqttTopics::confirmed,
                                                                   "stage",
                                                                   {},
                                                                   {},
                                                                   3,
                                                                   QStringLiteral("Kick In")})
                                          .payload);
        QCOMPARE(name.value("channel").toInt(), 3);
        QCOMPARE(name.value("name").toString(), QString("Kick In"));
        QCOMPARE(name.value("outcome").toString(), QString("confirmed"));
        QVERIFY(!name.contains("setting") && !name.contains("value") && !name.contains("reason"));
    }

    // Home Assistant discovery: one device per amplifier, every entity's topics those the hub publishes and takes,
    // phantom power a switch only where it may be switched.
    void discovery_data() {
        QTest::addColumn<bool>("allowPhantom");
        QTest::newRow("phantom shown only") << false;
        QTest::newRow("phantom switched") << true;
    }
    void discovery() {
        QFETCH(bool, allowPhantom);

        const QList<MqttMessage> messages =
            mqttDiscoveryMessages("rack.a", "stage", {QString(), "Kick In", QString(), QString()}, allowPhantom);
        int numbers = 0;
        int switches = 0;
        int sensors = 0;
        int removals = 0;
        QSet<QString> uniqueIds;
        for (const MqttMessage& message : messages) {
            QVERIFY(message.retain);
            const QList<QByteArray> parts = message.topic.split('/');
            QCOMPARE(parts.size(), 5);
            QCOMPARE(parts[0], QByteArray("homeassistant"));
            QCOMPARE(parts[2], QByteArray("ostrel_rack_a_stage"));
            QCOMPARE(parts[4], QByteArray("config"));
            if (message.payload.isEmpty()) {
                // The form phantom power does not take now is removed.
                ++removals;
                QCOMPARE(parts[1], allowPhantom ? QByteArray("binary_sensor") : QByteArray("switch"));
                QVERIFY(parts[3].endsWith("_phantom"));
                continue;
            }
            const QJsonObject config = json(message.payload);
            uniqueIds.insert(config.value("unique_id").toString());
            // The channel's name where it has one.
            const QString name = config.value("name").toString();
            QVERIFY2(parts[3].startsWith("ch2_") ? name.startsWith("Channel 2 (Kick In) ")
                                                 : name.startsWith("Channel " + parts[3].mid(2, 1) + " "),
                     qPrintable(name));
            const QString state = config.value("state_topic").toString();
            QVERIFY2(state.startsWith("ostrel/rack.a/stage/"), qPrintable(state));
            QCOMPARE(config.value("device").toObject().value("identifiers").toArray().at(0).toString(),
                     QString("ostrel_rack_a_stage"));
            const QJsonArray availability = config.value("availability").toArray();
            QCOMPARE(availability.at(0).toObject().value("topic").toString(), QString("ostrel/rack.a/status"));
            QCOMPARE(availability.at(1).toObject().value("topic").toString(), QString("ostrel/rack.a/stage/link"));
            if (parts[1] == "binary_sensor") {
                ++sensors;
                QVERIFY(!config.contains("command_topic"));
                QCOMPARE(config.value("payload_on").toString(), QString("on"));
                continue;
            }
            QCOMPARE(config.value("command_topic").toString(), state + "/set");
            if (parts[1] == "number") {
                ++numbers;
                QCOMPARE(config.value("max").toInt(), state.endsWith("/gain") ? 66 : 18);
            } else {
                QCOMPARE(parts[1], QByteArray("switch"));
                ++switches;
                QCOMPARE(config.value("state_on").toString(), QString("on"));
                QCOMPARE(config.value("payload_off").toString(), QString("off"));
            }
        }
        QCOMPARE(numbers, 8);
        QCOMPARE(switches, allowPhantom ? 16 : 12);
        QCOMPARE(sensors, allowPhantom ? 0 : 4);
        QCOMPARE(removals, 4);
        QCOMPARE(uniqueIds.size(), 24);

        // A renamed channel's configs alone, the same entities by their unique ids.
        const QList<MqttMessage> renamed = mqttChannelDiscoveryMessages("rack.a", "stage", 2, "Snare", allowPhantom);
        QCOMPARE(renamed.size(), 7);
        for (const MqttMessage& message : renamed) {
            QVERIFY(message.topic.contains("/ch2_"));
            QVERIFY(std::any_of(messages.cbegin(), messages.cend(),
                                [&](const MqttMessage& first) { return first.topic == message.topic; }));
            if (!message.payload.isEmpty())
                QVERIFY2(json(message.payload).value("name").toString().startsWith("Channel 2 (Snare) "),
                         message.payload.constData());
        }

        // Removing the amplifier empties every config it may have had, in either form of phantom power.
        const QList<MqttMessage> gone = mqttDiscoveryRemovals("rack.a", "stage");
        QCOMPARE(gone.size(), 28);
        for (const MqttMessage& message : messages)
            QVERIFY(gone.contains(MqttMessage{message.topic, {}, true}));
    }
};

QTEST_GUILESS_MAIN(TestMqttTranslation)
#include "tst_mqtttranslation.moc"
