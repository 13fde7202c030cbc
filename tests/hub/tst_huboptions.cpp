/*
 * Checks parseHubOptions against fixed inputs, each test building its own arguments or temporary
 * files with nothing shared between them. The amplifier rows compare a one-line rendering of each
 * parsed address. The options test reads every field of one long command line, a web setup with a
 * token file, --no-web and the defaults. The error rows expect a fragment of the message, and the
 * config test checks how file and command-line amplifiers are numbered and how a bad file line is
 * reported.
 */
#include "HubOptions.h"

#include <QTemporaryDir>
#include <QtTest>

namespace {

// "name=host:port" per amplifier, for comparing lists in one line.
QStringList described(const QList<AmplifierAddress>& amplifiers) {
    QStringList texts;
    for (const AmplifierAddress& amplifier : amplifiers)
        texts << QStringLiteral("%1=%2:%3").arg(amplifier.name, amplifier.host).arg(amplifier.port);
    return texts;
}

} // namespace

// The command line and the configuration file, as a table of what is taken and what is refused.
class TestHubOptions : public QObject {
    Q_OBJECT

private slots:
    void amplifiers_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("amplifiers");
        // clang-format off
        QTest::newRow("host only")      << QStringList{"10.0.0.5"}                 << QStringList{"1=10.0.0.5:10001"};
        QTest::newRow("host and port")  << QStringList{"amp.local:4000"}           << QStringList{"1=amp.local:4000"};
        QTest::newRow("named")          << QStringList{"stage-left=10.0.0.5:10002"} << QStringList{"stage-left=10.0.0.5:10002"};
        // Position counts named amplifiers too: "a" is first, so the unnamed "h2" and "h3" get 2
        // and 3, and only "h3:7" keeps its own port.
        QTest::newRow("numbered")       << QStringList{"a=h1", "h2", "h3:7"}      << QStringList{"a=h1:10001", "2=h2:10001", "3=h3:7"};
        QTest::newRow("ipv6 port")      << QStringList{"[::1]:10005"}              << QStringList{"1=::1:10005"};
        // Without brackets the whole IPv6 text is the host, so the final ":1" is not read as a
        // port and the default 10001 is added.
        QTest::newRow("ipv6 bare")      << QStringList{"x_1=fe80::1"}              << QStringList{"x_1=fe80::1:10001"};
        QTest::newRow("ipv6 brackets")  << QStringList{"[::1]"}                    << QStringList{"1=::1:10001"};
        // clang-format on
    }
    void amplifiers() {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, amplifiers);
        // The error is checked first: on a refused line the options would not reflect the
        // arguments, and the list comparison would point at the wrong cause.
        const HubOptionsParse parse = parseHubOptions(arguments);
        QCOMPARE(parse.error, QString());
        QCOMPARE(described(parse.options.amplifiers), amplifiers);
    }

    void options() {
        // Both "--opt value" and "--opt=value" forms appear. The trailing "h" is the one amplifier
        // that every parse needs, since without one the parse fails with "no amplifier given".
        const HubOptionsParse parse = parseHubOptions(
            {"--listen", "0.0.0.0", "--front-base=12000", "--poll", "2.5", "--queue", "8", "--quiet", "--osc",
             "[::1]:9000", "--osc-allow-phantom", "--max-clients", "50", "--max-clients-per-address=5", "--allow",
             "10.1.0.0/16, 192.168.1.7,::1", "--osc-allow", "192.168.2.0/24", "h"});
        QCOMPARE(parse.error, QString());
        QVERIFY(parse.options.osc);
        QCOMPARE(parse.options.osc->address, QHostAddress(QHostAddress::LocalHostIPv6));
        QCOMPARE(parse.options.osc->port, quint16(9000));
        QVERIFY(parse.options.oscAllowPhantom);
        QCOMPARE(parse.options.listen, QHostAddress(QStringLiteral("0.0.0.0")));
        QCOMPARE(parse.options.frontBase, quint16(12000));
        // --poll is given in seconds and kept in milliseconds: 2.5 s gives 2500.
        QCOMPARE(parse.options.pollMs, 2500);
        QCOMPARE(parse.options.queueLimit, 8);
        QVERIFY(parse.options.quiet);
        QCOMPARE(parse.options.protocolClients.total, 50);
        QCOMPARE(parse.options.protocolClients.perAddress, 5);
        using Network = QPair<QHostAddress, int>;
        // The --allow list may have spaces after its commas. A bare address becomes a network of
        // its full width: /32 for IPv4, /128 for IPv6.
        QCOMPARE(parse.options.protocolClients.allowed,
                 (QList<Network>{
                     {QHostAddress("10.1.0.0"), 16}, {QHostAddress("192.168.1.7"), 32}, {QHostAddress("::1"), 128}}));
        QCOMPARE(parse.options.oscAllowed, (QList<Network>{{QHostAddress("192.168.2.0"), 24}}));

        // A hub on the network with a token file; the page's address is its own.
        QTemporaryDir folder;
        QFile token(folder.filePath("token"));
        QVERIFY(token.open(QIODevice::WriteOnly));
        token.write("s3cret\n");
        token.close();
        // A page on "::" is off the loopback, which needs a readable --web-token-file (see the
        // "web off lo" and "web token gone" rows). The parse's error is not checked here, only its
        // options.
        const HubOptions web = parseHubOptions({"--listen", "0.0.0.0", "--web", "[::]:8080", "--web-token-file",
                                                token.fileName(), "--web-observe-open", "--page-max-step=3",
                                                "--web-max-clients", "100", "--web-max-clients-per-address=7", "h"})
                                   .options;
        QVERIFY(web.web.enabled);
        QCOMPARE(web.web.address, QHostAddress(QStringLiteral("::")));
        QCOMPARE(web.web.port, quint16(8080));
        QCOMPARE(web.web.tokenFile, token.fileName());
        QVERIFY(web.web.observeOpen);
        QCOMPARE(web.web.pageMaxStep, 3);
        QCOMPARE(web.web.maxClients, 100);
        QCOMPARE(web.web.maxClientsPerAddress, 7);
        // Without the page, nothing asks for a token, wherever --web points.
        const HubOptionsParse noWeb = parseHubOptions({"--web", "0.0.0.0:8080", "--no-web", "h"});
        QCOMPARE(noWeb.error, QString());
        QVERIFY(!noWeb.options.web.enabled);

        const HubOptions defaults = parseHubOptions({"h"}).options;
        QCOMPARE(defaults.listen, QHostAddress(QHostAddress::LocalHost));
        QCOMPARE(defaults.frontBase, quint16(11001));
        QCOMPARE(defaults.pollMs, 5000);
        QCOMPARE(defaults.queueLimit, 64);
        QVERIFY(!defaults.quiet);
        QVERIFY(defaults.web.enabled);
        QCOMPARE(defaults.web.address, QHostAddress(QHostAddress::LocalHost));
        QCOMPARE(defaults.web.port, quint16(11080));
        QVERIFY(!defaults.web.observeOpen);
        QCOMPARE(defaults.web.pageMaxStep, 6);
        QCOMPARE(defaults.web.maxClients, 1024);
        QCOMPARE(defaults.web.maxClientsPerAddress, 64);
        QVERIFY(!defaults.osc);
        QVERIFY(!defaults.oscAllowPhantom);
        QCOMPARE(defaults.protocolClients.total, 8192);
        QCOMPARE(defaults.protocolClients.perAddress, 2048);
        QVERIFY(defaults.protocolClients.allowed.isEmpty());
        // A port alone listens on 127.0.0.1.
        const std::optional<OscEndpoint> portOnly = parseHubOptions({"--osc=8000", "h"}).options.osc;
        QVERIFY(portOnly);
        QCOMPARE(portOnly->address, QHostAddress(QHostAddress::LocalHost));
        QCOMPARE(portOnly->port, quint16(8000));
        // --help is seen after an amplifier, and -v with none at all, and each still sets its
        // flag.
        QVERIFY(parseHubOptions({"h", "--help"}).helpRequested);
        QVERIFY(parseHubOptions({"-v"}).versionRequested);
    }

    // Each error cell is a fragment looked for inside the full message, not the whole message.
    void errors_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("error");
        // clang-format off
        QTest::newRow("no amplifier")   << QStringList{}                                 << "no amplifier given";
        QTest::newRow("unknown option") << QStringList{"--fast", "h"}                    << "unknown option --fast";
        QTest::newRow("switch value")   << QStringList{"--quiet=yes", "h"}               << "--quiet takes no value";
        QTest::newRow("no value")       << QStringList{"h", "--queue"}                   << "--queue wants a value";
        QTest::newRow("bad name")       << QStringList{"a b=h"}                          << "letters, digits";
        QTest::newRow("name with dot")  << QStringList{"a.b=h"}                          << "letters, digits";
        QTest::newRow("empty name")     << QStringList{"=h"}                             << "letters, digits";
        QTest::newRow("same name")      << QStringList{"x=h1", "x=h2"}                   << "two amplifiers are named \"x\"";
        // "2=h1" takes the name that the unnamed second amplifier "h2" would get from its
        // position.
        QTest::newRow("name clash")     << QStringList{"2=h1", "h2"}                     << "two amplifiers are named \"2\"";
        QTest::newRow("same amplifier") << QStringList{"a=10.0.0.5", "b=10.0.0.5:10001"} << "amplifiers \"a\" (number 1) and \"b\" (number 2) are both 10.0.0.5:10001";
        // Host names match regardless of case, and the message names both amplifiers with their
        // numbers.
        QTest::newRow("same, spelt")    << QStringList{"Amp.Local", "x=amp.local:10001"} << "amplifiers \"1\" (number 1) and \"x\" (number 2) are both";
        // IPv6 hosts are compared as addresses, so "[0:0::1]" equals "[::1]", and the message
        // quotes the later spelling.
        QTest::newRow("same ipv6")      << QStringList{"[::1]:7", "[0:0::1]:7"}        << "are both [0:0::1]:7";
        QTest::newRow("no host")        << QStringList{"a=:10001"}                       << "names no host";
        QTest::newRow("port 0")         << QStringList{"h:0"}                            << "is not a port";
        QTest::newRow("port too big")   << QStringList{"h:65536"}                        << "is not a port";
        QTest::newRow("empty port")     << QStringList{"h:"}                             << "is not a port";
        QTest::newRow("bad bracket")    << QStringList{"[::1]x"}                         << "is not HOST[:PORT]";
        // A whole number here must be at least 1: 0 is refused.
        QTest::newRow("queue 0")        << QStringList{"--queue", "0", "h"}              << "--queue wants a whole number";
        QTest::newRow("poll 0")         << QStringList{"--poll", "0", "h"}               << "--poll wants seconds";
        QTest::newRow("poll text")      << QStringList{"--poll", "soon", "h"}            << "--poll wants seconds";
        QTest::newRow("listen name")    << QStringList{"--listen", "example.org", "h"}   << "--listen wants an IP address";
        // The amplifiers take consecutive ports from --front-base: the first gets 65535, and the
        // second would need 65536.
        QTest::newRow("ports run out")  << QStringList{"--front-base", "65535", "a", "b"} << "leaves no port for amplifier 2";
        QTest::newRow("osc host name")  << QStringList{"--osc", "desk:9000", "h"}         << "\"desk\" is not an IP address";
        QTest::newRow("osc no port")    << QStringList{"--osc", "127.0.0.1", "h"}         << "--osc 127.0.0.1: the port must be";
        QTest::newRow("osc phantom=")   << QStringList{"--osc-allow-phantom=1", "h"}      << "--osc-allow-phantom takes no value";
        QTest::newRow("missing config") << QStringList{"--config", "/nonexistent/hub.conf"} << "cannot read /nonexistent/hub.conf";
        QTest::newRow("web no port")    << QStringList{"--web", "127.0.0.1", "h"}         << "--web takes ADDR:PORT";
        QTest::newRow("web off lo")     << QStringList{"--web=0.0.0.0:11080", "h"}        << "--web on 0.0.0.0 needs --web-token-file";
        QTest::newRow("web token gone") << QStringList{"--web-token-file", "/nonexistent", "h"} << "cannot read the web token file";
        QTest::newRow("max clients 0")  << QStringList{"--max-clients", "0", "h"}        << "--max-clients wants a whole number";
        QTest::newRow("per address x")  << QStringList{"--max-clients-per-address=x", "h"} << "--max-clients-per-address wants a whole number";
        QTest::newRow("allow a name")   << QStringList{"--allow", "lan", "h"}            << "--allow wants addresses or networks";
        // An IPv4 prefix beyond 32 bits is refused, and the message quotes the offending item.
        QTest::newRow("allow bad bits") << QStringList{"--allow", "10.0.0.0/33", "h"}    << "not \"10.0.0.0/33\"";
        // A trailing comma leaves an empty item, and the empty item is refused.
        QTest::newRow("allow empty")    << QStringList{"--allow", "10.0.0.0/8,", "h"}    << "--allow wants addresses";
        QTest::newRow("cert alone")     << QStringList{"--web-cert", "/nonexistent", "h"} << "--web-cert and --web-key come together";
        QTest::newRow("cert missing")   << QStringList{"--web-cert", "/nonexistent", "--web-key", "/nonexistent", "h"} << "cannot read /nonexistent";
        QTest::newRow("web clients 0")  << QStringList{"--web-max-clients", "0", "h"}    << "--web-max-clients wants a whole number";
        QTest::newRow("osc-allow name") << QStringList{"--osc-allow", "desk", "h"}        << "--osc-allow wants addresses or networks";
        QTest::newRow("no-web value")   << QStringList{"--no-web=1", "h"}                 << "--no-web takes no value";
        // The page's step is limited to whole dB from 1 to 66, so 0 is refused.
        QTest::newRow("page step 0")    << QStringList{"--page-max-step", "0", "h"}       << "--page-max-step wants whole dB from 1 to 66";
        // clang-format on
    }
    void errors() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, error);
        const HubOptionsParse parse = parseHubOptions(arguments);
        // On failure the actual message is printed, so a reworded message shows what it became.
        QVERIFY2(parse.error.contains(error), qPrintable(parse.error));
    }

    // The file's amplifiers come first and are numbered first; comments and blank lines do not count.
    void configFile() {
        QTemporaryDir folder;
        const QString path = folder.filePath("hub.conf");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("# the rack\n\nstage-left=10.0.0.5\n  10.0.0.6:10002  \n# spare\nfoh=[::1]:10003\n");
        file.close();
        const HubOptionsParse parse = parseHubOptions({"--config", path, "late=10.0.0.9"});
        QCOMPARE(parse.error, QString());
        // "late" comes from the command line and is numbered after all three of the file's
        // amplifiers.
        QCOMPARE(described(parse.options.amplifiers), QStringList({"stage-left=10.0.0.5:10001", "2=10.0.0.6:10002",
                                                                   "foh=::1:10003", "late=10.0.0.9:10001"}));

        // Opening for writing truncates the file, so the second content fully replaces the first
        // at the same path.
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("a=h1\n\nbad name=h2\n");
        file.close();
        const HubOptionsParse bad = parseHubOptions({"--config", path});
        QVERIFY2(bad.error.startsWith(path + ":3: "), qPrintable(bad.error));
    }
};

QTEST_GUILESS_MAIN(TestHubOptions)
#include "tst_huboptions.moc"
