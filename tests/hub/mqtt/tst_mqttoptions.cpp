#include "HubOptions.h"
#include "MqttOptions.h"

#include <QTemporaryDir>
#include <QtTest>

// The MQTT front's options as the hub's command line gives them, and the password file read strictly.
class TestMqttOptions : public QObject {
    Q_OBJECT

    QTemporaryDir m_folder;

    QString writeFile(const QString& name, const QByteArray& content) {
        const QString path = m_folder.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
            return {};
        return path;
    }

private slots:
    void brokers_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<bool>("tls");

        // clang-format off
        QTest::newRow("plain")         << "mqtt://broker.example"     << "broker.example" << 1883  << false;
        QTest::newRow("plain, port")   << "mqtt://127.0.0.1:18830"    << "127.0.0.1"      << 18830 << false;
        QTest::newRow("tls")           << "mqtts://broker.example"    << "broker.example" << 8883  << true;
        QTest::newRow("ipv6, port")    << "mqtt://[::1]:1884"         << "::1"            << 1884  << false;
        QTest::newRow("slash at end")  << "mqtts://10.0.0.2:8884/"    << "10.0.0.2"       << 8884  << true;
        // clang-format on
    }
    void brokers() {
        QFETCH(QString, url);
        QFETCH(QString, host);
        QFETCH(int, port);
        QFETCH(bool, tls);

        const HubOptionsParse parse = parseHubOptions({"--mqtt", url, "127.0.0.1"});
        QVERIFY2(parse.error.isEmpty(), qPrintable(parse.error));
        const MqttOptions& options = parse.options.mqtt;
        QVERIFY(options.enabled);
        QCOMPARE(options.host, host);
        QCOMPARE(options.port, port);
        QCOMPARE(options.tls, tls);
    }

    void refused_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("errorPart");

        // clang-format off
        QTest::newRow("other scheme")       << QStringList{"--mqtt", "http://broker"}                  << "mqtt://HOST[:PORT]";
        QTest::newRow("no scheme")          << QStringList{"--mqtt", "broker:1883"}                    << "mqtt://HOST[:PORT]";
        QTest::newRow("no host")            << QStringList{"--mqtt", "mqtt://:1883"}                   << "mqtt://HOST[:PORT]";
        QTest::newRow("port 0")             << QStringList{"--mqtt", "mqtt://broker:0"}                << "mqtt://HOST[:PORT]";
        QTest::newRow("a path")             << QStringList{"--mqtt", "mqtt://broker/topic"}            << "mqtt://HOST[:PORT]";
        QTest::newRow("password in URL")    << QStringList{"--mqtt", "mqtt://hub:secret@broker"}       << "--mqtt-password-file";
        QTest::newRow("id with a slash")    << QStringList{"--mqtt", "mqtt://b", "--mqtt-id", "a/b"}   << "--mqtt-id takes";
        QTest::newRow("id with a wildcard") << QStringList{"--mqtt", "mqtt://b", "--mqtt-id", "a+"}    << "--mqtt-id takes";
        QTest::newRow("id too long")        << QStringList{"--mqtt", "mqtt://b", "--mqtt-id", QString(65, 'a')} << "at most 64";
        QTest::newRow("without --mqtt")     << QStringList{"--mqtt-discovery"}                         << "need --mqtt URL";
        QTest::newRow("CA without TLS")     << QStringList{"--mqtt", "mqtt://b", "--mqtt-ca-file", "/etc/hostname"} << "mqtts:// only";
        QTest::newRow("CA file missing")    << QStringList{"--mqtt", "mqtts://b", "--mqtt-ca-file", "/nonexistent.pem"} << "does not exist";
        QTest::newRow("password, no user")  << QStringList{"--mqtt", "mqtt://b", "--mqtt-password-file", "/etc/hostname"} << "needs --mqtt-user";
        QTest::newRow("password missing")   << QStringList{"--mqtt", "mqtt://b", "--mqtt-user", "hub", "--mqtt-password-file", "/nonexistent"} << "cannot read";
        // clang-format on
    }
    void refused() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, errorPart);

        const HubOptionsParse parse = parseHubOptions(arguments << "127.0.0.1");
        QVERIFY2(parse.error.contains(errorPart), qPrintable(parse.error));
    }

    void passwordFiles_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QByteArray>("password");
        QTest::addColumn<QString>("errorPart");

        // clang-format off
        QTest::newRow("one line")          << QByteArray("s3cret\n")                  << QByteArray("s3cret")  << "";
        QTest::newRow("no line end")       << QByteArray("s3cret")                    << QByteArray("s3cret")  << "";
        QTest::newRow("CR LF")             << QByteArray("s3cret\r\n")                << QByteArray("s3cret")  << "";
        QTest::newRow("spaces are kept")   << QByteArray(" s3 cret \n")               << QByteArray(" s3 cret ") << "";
        QTest::newRow("longest")           << QByteArray(256, 'p') + '\n'             << QByteArray(256, 'p')  << "";
        QTest::newRow("empty")             << QByteArray("")                          << QByteArray()          << "holds no password";
        QTest::newRow("empty line")        << QByteArray("\n")                        << QByteArray()          << "holds no password";
        QTest::newRow("two lines")         << QByteArray("s3cret\nother\n")           << QByteArray()          << "more than one line";
        QTest::newRow("blank line after")  << QByteArray("s3cret\n\n")                << QByteArray()          << "more than one line";
        QTest::newRow("too long")          << QByteArray(257, 'p')                    << QByteArray()          << "longer than 256";
        QTest::newRow("far too long")      << QByteArray(5000, 'p')                   << QByteArray()          << "longer than 256";
        QTest::newRow("NUL")               << QByteArray("s3\0cret", 7)               << QByteArray()          << "NUL";
        // clang-format on
    }
    void passwordFiles() {
        QFETCH(QByteArray, content);
        QFETCH(QByteArray, password);
        QFETCH(QString, errorPart);

        const QString path = writeFile(QStringLiteral("password"), content);
        QVERIFY(!path.isEmpty());
        const HubOptionsParse parse =
            parseHubOptions({"--mqtt", "mqtt://b", "--mqtt-user", "hub", "--mqtt-password-file", path, "127.0.0.1"});
        QVERIFY2(errorPart.isEmpty() ? parse.error.isEmpty() : parse.error.contains(errorPart),
                 qPrintable(parse.error));
        if (errorPart.isEmpty())
            QCOMPARE(mqttSetup(parse.options.mqtt, "host").password, password);
    }

    // The hub's id: the one given, or the host name made fit for a topic.
    void hubIds_data() {
        QTest::addColumn<QString>("given");
        QTest::addColumn<QString>("hostName");
        QTest::addColumn<QString>("id");

        // clang-format off
        QTest::newRow("given")            << "rack-3"  << "studio"           << "rack-3";
        QTest::newRow("host name")        << ""        << "studio.lan"       << "studio.lan";
        QTest::newRow("odd host name")    << ""        << "studio/a+b#c"     << "studio-a-b-c";
        QTest::newRow("no host name")     << ""        << ""                 << "ostrel-hub";
        // clang-format on
    }
    void hubIds() {
        QFETCH(QString, given);
        QFETCH(QString, hostName);
        QFETCH(QString, id);

        MqttOptions options;
        QCOMPARE(applyMqttOption(options, "--mqtt", "mqtt://b"), QString());
        if (!given.isEmpty())
            QCOMPARE(applyMqttOption(options, "--mqtt-id", given), QString());
        const MqttSetup setup = mqttSetup(options, hostName);
        QVERIFY2(setup.error.isEmpty(), qPrintable(setup.error));
        QCOMPARE(setup.hubId, id);
    }

    void switchesAndHelp() {
        const HubOptionsParse parse = parseHubOptions(
            {"--mqtt", "mqtt://b", "--mqtt-allow-phantom", "--mqtt-discovery", "--mqtt-id", "r1", "127.0.0.1"});
        QVERIFY2(parse.error.isEmpty(), qPrintable(parse.error));
        QVERIFY(parse.options.mqtt.allowPhantom && parse.options.mqtt.discovery);
        QVERIFY(!parseHubOptions({"127.0.0.1"}).options.mqtt.enabled);
        for (const char* flag : {"--mqtt URL", "--mqtt-user", "--mqtt-password-file", "--mqtt-ca-file", "--mqtt-id",
                                 "--mqtt-allow-phantom", "--mqtt-discovery"})
            QVERIFY2(hubHelpText().contains(flag), flag);
    }
};

QTEST_GUILESS_MAIN(TestMqttOptions)
#include "tst_mqttoptions.moc"
