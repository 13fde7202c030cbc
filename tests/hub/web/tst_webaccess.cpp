/*
 * Checks WebAccessRules by table: which WebAccess level a presented token earns for the API and
 * for /metrics, which Host headers are answered, and which Origin headers may make changes. Each
 * row builds the rules from a loopback flag, the operator token, an observe-open flag and port
 * 11080. The rows set and clear the loopback flag to show how the same request fares either way.
 */
#include "WebAccessRules.h"

#include <QtTest>

// Registers WebAccess with the meta-type system so it can serve as a QTest data column.
Q_DECLARE_METATYPE(WebAccess)

class TestWebAccess : public QObject {
    Q_OBJECT

private slots:
    void accessByAddressAndToken_data();
    void accessByAddressAndToken();
    void metricsAccess_data();
    void metricsAccess();
    void hostsAnsweredTo_data();
    void hostsAnsweredTo();
    void originsOfChanges_data();
    void originsOfChanges();
};

void TestWebAccess::accessByAddressAndToken_data() {
    QTest::addColumn<bool>("loopback");
    QTest::addColumn<QByteArray>("token");
    QTest::addColumn<bool>("observeOpen");
    QTest::addColumn<QByteArray>("presented");
    QTest::addColumn<WebAccess>("access");

    using A = WebAccess;
    // clang-format off
    QTest::newRow("loopback, nothing")          << true  << QByteArray()         << false << QByteArray()          << A::Control;
    QTest::newRow("network, right token")       << false << QByteArray("s3cret") << false << QByteArray("s3cret")  << A::Control;
    QTest::newRow("network, no token")          << false << QByteArray("s3cret") << false << QByteArray()          << A::None;
    // Only an exact match earns Control: a token one character off, a prefix or a longer string
    // all give None.
    QTest::newRow("network, wrong token")       << false << QByteArray("s3cret") << false << QByteArray("s3cres")  << A::None;
    QTest::newRow("network, token prefix")      << false << QByteArray("s3cret") << false << QByteArray("s3cre")   << A::None;
    QTest::newRow("network, token longer")      << false << QByteArray("s3cret") << false << QByteArray("s3cret!") << A::None;
    // With observing open, a missing or wrong token still gives Observe, and the right one lifts
    // it to Control.
    QTest::newRow("network, observe, none")     << false << QByteArray("s3cret") << true  << QByteArray()          << A::Observe;
    QTest::newRow("network, observe, wrong")    << false << QByteArray("s3cret") << true  << QByteArray("x")       << A::Observe;
    QTest::newRow("network, observe, right")    << false << QByteArray("s3cret") << true  << QByteArray("s3cret")  << A::Control;
    // With no operator token set, an empty presented token matches nothing, so the network gets
    // None.
    QTest::newRow("network, no token set")      << false << QByteArray()         << false << QByteArray()          << A::None;
    // clang-format on
}

void TestWebAccess::accessByAddressAndToken() {
    QFETCH(bool, loopback);
    QFETCH(QByteArray, token);
    QFETCH(bool, observeOpen);
    QFETCH(QByteArray, presented);
    QFETCH(WebAccess, access);

    const WebAccessRules rules{loopback, token, observeOpen, 11080};
    QCOMPARE(rules.accessWith(presented), access);
}

void TestWebAccess::metricsAccess_data() {
    QTest::addColumn<bool>("loopback");
    QTest::addColumn<bool>("observeOpen");
    QTest::addColumn<QByteArray>("metricsToken");
    QTest::addColumn<QByteArray>("presented");
    QTest::addColumn<WebAccess>("metrics"); // what /metrics gives
    QTest::addColumn<WebAccess>("api");     // what the same token gives everywhere else

    using A = WebAccess;
    // clang-format off
    QTest::newRow("loopback, nothing")             << true  << false << QByteArray("m3trics") << QByteArray()          << A::Control << A::Control;
    // The metrics token reaches Observe on /metrics and nothing anywhere else, while the operator
    // token gives Control on both.
    QTest::newRow("network, metrics token")        << false << false << QByteArray("m3trics") << QByteArray("m3trics") << A::Observe << A::None;
    QTest::newRow("network, operator token")       << false << false << QByteArray("m3trics") << QByteArray("s3cret")  << A::Control << A::Control;
    QTest::newRow("network, no token")             << false << false << QByteArray("m3trics") << QByteArray()          << A::None    << A::None;
    QTest::newRow("network, wrong token")          << false << false << QByteArray("m3trics") << QByteArray("m3tric")  << A::None    << A::None;
    // An empty metrics token, like an empty operator token, never matches an empty presented one.
    QTest::newRow("network, no metrics token set") << false << false << QByteArray()          << QByteArray()          << A::None    << A::None;
    // Open observing gives Observe to both /metrics and the API without any token.
    QTest::newRow("network, observe open")         << false << true  << QByteArray()          << QByteArray()          << A::Observe << A::Observe;
    // clang-format on
}

void TestWebAccess::metricsAccess() {
    QFETCH(bool, loopback);
    QFETCH(bool, observeOpen);
    QFETCH(QByteArray, metricsToken);
    QFETCH(QByteArray, presented);
    QFETCH(WebAccess, metrics);
    QFETCH(WebAccess, api);

    // The operator token is fixed, so each row presents either it, the separate metrics token or
    // something else.
    WebAccessRules rules{loopback, "s3cret", observeOpen, 11080};
    rules.metricsToken = metricsToken;
    QCOMPARE(rules.metricsAccessWith(presented), metrics);
    QCOMPARE(rules.accessWith(presented), api);
}

void TestWebAccess::hostsAnsweredTo_data() {
    QTest::addColumn<bool>("loopback");
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<bool>("allowed");

    // clang-format off
    QTest::newRow("127.0.0.1")             << true  << QByteArray("127.0.0.1:11080")     << true;
    QTest::newRow("::1")                   << true  << QByteArray("[::1]:11080")         << true;
    QTest::newRow("localhost")             << true  << QByteArray("LocalHost:11080")     << true;
    QTest::newRow("other port")            << true  << QByteArray("127.0.0.1:11081")     << false;
    // A Host without a port is refused even though it names the loopback address.
    QTest::newRow("no port")               << true  << QByteArray("127.0.0.1")           << false;
    // Any other name is refused on loopback, even with the right port.
    QTest::newRow("rebound name")          << true  << QByteArray("evil.example:11080")  << false;
    QTest::newRow("missing")               << true  << QByteArray()                      << false;
    // On the network a named host with the port is answered, and only a missing Host is refused.
    QTest::newRow("network, any name")     << false << QByteArray("hub.venue.lan:11080") << true;
    QTest::newRow("network, missing")      << false << QByteArray()                      << false;
    // clang-format on
}

void TestWebAccess::hostsAnsweredTo() {
    QFETCH(bool, loopback);
    QFETCH(QByteArray, host);
    QFETCH(bool, allowed);

    const WebAccessRules rules{loopback, QByteArray("t"), false, 11080};
    QCOMPARE(rules.hostAllowed(host), allowed);
}

void TestWebAccess::originsOfChanges_data() {
    QTest::addColumn<bool>("loopback");
    QTest::addColumn<QByteArray>("origin");
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<bool>("allowed");

    // clang-format off
    QTest::newRow("own page")              << true  << QByteArray("http://127.0.0.1:11080")     << QByteArray("127.0.0.1:11080")     << true;
    QTest::newRow("own page as localhost") << true  << QByteArray("http://localhost:11080")     << QByteArray("localhost:11080")     << true;
    // A request with no Origin, as from a client that is not a browser, is allowed.
    QTest::newRow("no browser")            << true  << QByteArray()                             << QByteArray("127.0.0.1:11080")     << true;
    QTest::newRow("foreign site")          << true  << QByteArray("http://evil.example")        << QByteArray("127.0.0.1:11080")     << false;
    QTest::newRow("other local port")      << true  << QByteArray("http://127.0.0.1:8000")      << QByteArray("127.0.0.1:11080")     << false;
    // The opaque origin null, an https scheme and another port all differ from the page's own
    // origin and are refused.
    QTest::newRow("sandboxed frame")       << true  << QByteArray("null")                       << QByteArray("127.0.0.1:11080")     << false;
    QTest::newRow("https variant")         << true  << QByteArray("https://127.0.0.1:11080")    << QByteArray("127.0.0.1:11080")     << false;
    // On loopback an Origin that matches a non-loopback Host is still refused, so the host rule
    // holds for changes too.
    QTest::newRow("rebound, matching")     << true  << QByteArray("http://evil.example:11080")  << QByteArray("evil.example:11080")  << false;
    // On the network an Origin equal to the Host is allowed and a different one is refused.
    QTest::newRow("network, own page")     << false << QByteArray("http://hub.venue.lan:11080") << QByteArray("hub.venue.lan:11080") << true;
    QTest::newRow("network, foreign")      << false << QByteArray("http://evil.example")        << QByteArray("hub.venue.lan:11080") << false;
    // clang-format on
}

void TestWebAccess::originsOfChanges() {
    QFETCH(bool, loopback);
    QFETCH(QByteArray, origin);
    QFETCH(QByteArray, host);
    QFETCH(bool, allowed);

    const WebAccessRules rules{loopback, QByteArray("t"), false, 11080};
    QCOMPARE(rules.originAllowed(origin, host), allowed);
}

QTEST_GUILESS_MAIN(TestWebAccess)
#include "tst_webaccess.moc"
