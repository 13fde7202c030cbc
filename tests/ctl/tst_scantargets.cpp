/*
 * Checks how a scan's targets are read from its command line. parseScanRange turns one RANGE into
 * a list of addresses or an error, and parsePortList does the same for a port list.
 * makeScanTargets merges several of both into a ScanTargets that numbers each address-and-port
 * try. The range and port tests compare only a prefix of the result, so error rows give just the
 * opening words of the message. The last test writes host text with hostText and reads it back
 * with parseHost.
 */
#include "HostAddress.h"
#include "ScanTargets.h"

#include <QtTest>

namespace {

// The addresses of a parse as "first..last (count)", or "error: ..." with the message.
QString described(const std::optional<std::vector<QHostAddress>>& addresses, const QString& error) {
    // Only the two ends and the count are shown, so the order inside a list is not checked by the
    // range rows.
    if (!addresses)
        return "error: " + error;
    if (addresses->empty())
        return "none";
    return QStringLiteral("%1..%2 (%3)")
        .arg(addresses->front().toString(), addresses->back().toString())
        .arg(addresses->size());
}

} // namespace

// What a scan tries: the RANGEs and port lists of its command line, with their caps.
class TestScanTargets : public QObject {
    Q_OBJECT

private slots:
    void ranges_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("parsed"); // first..last (count), or the start of the error

        // clang-format off
        QTest::newRow("one address")          << "10.9.0.7"                 << "10.9.0.7..10.9.0.7 (1)";
        // An IPv4 block drops its network and broadcast addresses: a /24 holds 256, leaving 254.
        // The host bits of the given address make no difference to the result.
        QTest::newRow("/24 without net, bc")  << "192.168.1.0/24"           << "192.168.1.1..192.168.1.254 (254)";
        QTest::newRow("host bits ignored")    << "192.168.1.77/24"          << "192.168.1.1..192.168.1.254 (254)";
        // A /16 holds 65536 and keeps 65534, while a /15 holds 131072 and is refused, so the cap
        // is checked against the whole block.
        QTest::newRow("/16, the largest")     << "10.9.0.0/16"              << "10.9.0.1..10.9.255.254 (65534)";
        QTest::newRow("/15 refused")          << "10.8.0.0/15"              << "error: \"10.8.0.0/15\" holds 131072 addresses; a scan covers at most 65536";
        QTest::newRow("/0 refused")           << "0.0.0.0/0"                << "error: \"0.0.0.0/0\" holds 4294967296 addresses";
        // A /30 holds four addresses and keeps the middle two, a /31 holds only two and keeps
        // both, and a /32 is the one address.
        QTest::newRow("/30 keeps two hosts")  << "10.0.0.4/30"              << "10.0.0.5..10.0.0.6 (2)";
        QTest::newRow("/31 keeps both")       << "10.0.0.4/31"              << "10.0.0.4..10.0.0.5 (2)";
        QTest::newRow("/32")                  << "10.0.0.4/32"              << "10.0.0.4..10.0.0.4 (1)";
        QTest::newRow("prefix 33")            << "10.0.0.4/33"              << "error: \"10.0.0.4/33\" is not a block";
        QTest::newRow("prefix not a number")  << "10.0.0.4/x"               << "error: \"10.0.0.4/x\" is not a block";
        QTest::newRow("empty prefix")         << "10.0.0.4/"                << "error: \"10.0.0.4/\" is not a block";
        // IPv6 blocks keep every address, the all-zero host included: a /112 holds 2^16 = 65536,
        // exactly at the cap.
        QTest::newRow("IPv6 /112, the largest") << "fd00::/112"             << "fd00::..fd00::ffff (65536)";
        QTest::newRow("IPv6 /126 keeps all")  << "fd00::1:0/126"            << "fd00::1:0..fd00::1:3 (4)";
        QTest::newRow("IPv6 /111 refused")    << "fd00::/111"               << "error: \"fd00::/111\" holds 131072 addresses";
        // The count of a /64 is one past the largest 64-bit unsigned value, and the message writes
        // it as a power.
        QTest::newRow("IPv6 /64 refused")     << "fd00::/64"                << "error: \"fd00::/64\" holds 2^64 addresses";
        // The low 64 bits roll over here: ...ffff:fffe and ...ffff:ffff, then fd00:0:0:1::0 and
        // fd00:0:0:1::1, four addresses in all.
        QTest::newRow("IPv6 carry into high") << "fd00::ffff:ffff:ffff:fffe-fd00::1:0:0:0:1" << "fd00::ffff:ffff:ffff:fffe..fd00:0:0:1::1 (4)";
        // Ranges include both ends, so 80 - 20 + 1 = 61. The short form gives only the last IPv4
        // part of the end address.
        QTest::newRow("first-last")           << "10.0.0.20-10.0.0.80"      << "10.0.0.20..10.0.0.80 (61)";
        QTest::newRow("first-last short")     << "10.0.0.20-80"             << "10.0.0.20..10.0.0.80 (61)";
        // 250 to 255 is six addresses and 0 to 3 is four, ten in all.
        QTest::newRow("across a /24")         << "10.0.0.250-10.0.1.3"      << "10.0.0.250..10.0.1.3 (10)";
        QTest::newRow("one-address range")    << "10.0.0.20-20"             << "10.0.0.20..10.0.0.20 (1)";
        QTest::newRow("last before first")    << "10.0.0.80-10.0.0.20"      << "error: \"10.0.0.80-10.0.0.20\" is not a range: its last";
        QTest::newRow("range beyond the cap") << "10.0.0.0-10.1.0.0"        << "error: \"10.0.0.0-10.1.0.0\" holds 65537 addresses";
        QTest::newRow("range at the cap")     << "10.0.0.0-10.0.255.255"    << "10.0.0.0..10.0.255.255 (65536)";
        QTest::newRow("mixed families")       << "10.0.0.1-::1"             << "error: \"10.0.0.1-::1\" is not a range";
        QTest::newRow("IPv6 range")           << "fe80::1-fe80::3"          << "fe80::1..fe80::3 (3)";
        QTest::newRow("short last past 255")  << "10.0.0.20-300"            << "error: \"10.0.0.20-300\" is not a range";
        // Only literal addresses in full form are read: no names, no short or whole-number IPv4
        // forms, and no port.
        QTest::newRow("host name")            << "amp.local"                << "error: \"amp.local\" is not an address, a block";
        QTest::newRow("short IPv4 form")      << "10.1"                     << "error: \"10.1\" is not an address";
        QTest::newRow("a whole number")       << "167772161"                << "error: \"167772161\" is not an address";
        QTest::newRow("with a port")          << "10.0.0.1:10001"           << "error: \"10.0.0.1:10001\" is not an address";
        QTest::newRow("empty")                << ""                         << "error: \"\" is not an address";
        // clang-format on
    }
    void ranges() {
        QFETCH(QString, text);
        QFETCH(QString, parsed);
        QString error;
        const QString got = described(parseScanRange(text, error), error);
        // On failure, the message shown is the text actually produced.
        QVERIFY2(got.startsWith(parsed), qPrintable(got));
    }

    void ports_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("parsed"); // the ports joined by blanks, or "error"

        // clang-format off
        QTest::newRow("one")           << "10001"         << "10001";
        QTest::newRow("list")          << "10001,10002,7" << "10001 10002 7";
        QTest::newRow("edges")         << "1,65535"       << "1 65535";
        QTest::newRow("zero")          << "0"             << "error";
        QTest::newRow("too large")     << "65536"         << "error";
        QTest::newRow("empty element") << "10001,"        << "error";
        QTest::newRow("blank inside")  << "10001, 10002"  << "error";
        QTest::newRow("range form")    << "10001-10004"   << "error";
        // clang-format on
    }
    void ports() {
        QFETCH(QString, text);
        QFETCH(QString, parsed);
        QString error;
        const std::optional<QList<quint16>> ports = parsePortList(text, error);
        QStringList texts;
        // On failure the list is empty, and the comparison uses "error" instead.
        for (quint16 port : ports.value_or(QList<quint16>{}))
            texts << QString::number(port);
        QCOMPARE(ports ? texts.join(' ') : QStringLiteral("error"), parsed);
        // A refused list must name the text it was given.
        if (!ports)
            QVERIFY2(error.contains(text), qPrintable(error));
    }

    // Several ranges and port lists become one ordered list of tries: addresses ascending (IPv4 first), each once,
    // every address on every port.
    void targetsPutTogether() {
        QString error;
        const std::optional<ScanTargets> targets = makeScanTargets(
            {"10.0.0.9", "::1", "10.0.0.2-10.0.0.3", "10.0.0.3", "9.255.255.255"}, {"10002,10001", "10002"}, error);
        QVERIFY2(targets, qPrintable(error));
        QCOMPARE(targets->ports, (QList<quint16>{10002, 10001}));
        QStringList tries;
        // Five distinct addresses on two ports make ten tries. The port changes fastest, so here
        // try i is address i / 2 on port i % 2.
        for (qsizetype i = 0; i < targets->probeCount(); ++i)
            tries << hostText(targets->address(i), targets->port(i));
        QCOMPARE(tries, (QStringList{"9.255.255.255:10002", "9.255.255.255:10001", "10.0.0.2:10002", "10.0.0.2:10001",
                                     "10.0.0.3:10002", "10.0.0.3:10001", "10.0.0.9:10002", "10.0.0.9:10001",
                                     "[::1]:10002", "[::1]:10001"}));

        // With no port list, the default is 10001 alone.
        const std::optional<ScanTargets> plain = makeScanTargets({"10.0.0.1"}, {}, error);
        QVERIFY(plain);
        QCOMPARE(plain->ports, QList<quint16>{10001});
    }

    // Overlapping blocks count once, but blocks that together pass the cap are refused, as are no ranges at all.
    void targetsCapped() {
        QString error;
        // The /24 lies inside the /16, so the union is still 65534. A /24 outside it adds 254 for
        // 65788, which is past the cap.
        QVERIFY(makeScanTargets({"10.0.0.0/16", "10.0.5.0/24"}, {}, error));
        QVERIFY(!makeScanTargets({"10.0.0.0/16", "10.1.0.0/24"}, {}, error));
        QVERIFY2(error.contains("more than 65536 addresses"), qPrintable(error));
        QVERIFY(!makeScanTargets({}, {}, error));
        QVERIFY2(error.contains("at least one RANGE"), qPrintable(error));
        // A bad port list fails the whole set, with an error that names the --port option.
        QVERIFY(!makeScanTargets({"10.0.0.1"}, {"x"}, error));
        QVERIFY2(error.startsWith("--port"), qPrintable(error));
    }

    // The host texts a scan writes are HOSTs as every other command reads them.
    void hostTextsAreHosts_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("text");

        // clang-format off
        QTest::newRow("IPv4") << "10.9.0.1"    << 10001 << "10.9.0.1:10001";
        // IPv6 addresses are bracketed so that the colon before the port stays unambiguous.
        QTest::newRow("IPv6") << "fd00::1:2"   << 7     << "[fd00::1:2]:7";
        // clang-format on
    }
    void hostTextsAreHosts() {
        QFETCH(QString, address);
        QFETCH(int, port);
        QFETCH(QString, text);
        QCOMPARE(hostText(QHostAddress(address), quint16(port)), text);
        QString error;
        const std::optional<HostAddress> host = parseHost(text, error);
        QVERIFY2(host, qPrintable(error));
        // Addresses are compared as QHostAddress values, so the text parseHost keeps need not
        // match the spelling given.
        QCOMPARE(QHostAddress(host->host), QHostAddress(address));
        QCOMPARE(host->port, port);
    }
};

QTEST_GUILESS_MAIN(TestScanTargets)
#include "tst_scantargets.moc"
