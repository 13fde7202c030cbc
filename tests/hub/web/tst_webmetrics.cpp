/*
 * Tests the hub's GET /metrics end to end over real HTTP. Each test starts a loopback amplifier
 * emulator and a full HubProgram pointed at it, then waits until the link is up. The http helper
 * makes one blocking request, and scrape parses the reply into PrometheusText, warning on a bad
 * status or Content-Type. One test checks label escaping on hand-built HubMetrics, and one follows
 * the values through a confirmed change, a lost amplifier and a refused protocol client. A
 * data-driven test checks which tokens open which paths on a separately built WebFront.
 */
#include "AmplifierServer.h"
#include "EpollTestMain.h"
#include "ExampleSettings.h"
#include "HubProgram.h"
#include "LoopbackEmulator.h"
#include "MetricsText.h"
#include "PrometheusText.h"
#include "SettingsString.h"
#include "WebFront.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {

// Milliseconds; the upper bound for every wait in this file, whether on a reply, a connection or a
// state change.
constexpr int settle = 10000;

const QString amplifierName = QStringLiteral("stage-left");
using Labels = PrometheusText::Labels;

// Left at status 0 with an empty body when the reply does not finish within settle.
struct Answer {
    int status = 0;
    QByteArray body;
    QByteArray contentType;
};

// Blocks by running a local event loop through QSignalSpy::wait. With an empty token no
// Authorization header is sent, and with an empty body no JSON Content-Type is set.
Answer http(quint16 port, const QByteArray& method, const QString& path, const QByteArray& token = {},
            const QByteArray& body = {}) {
    QNetworkAccessManager manager;
    QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path)));
    if (!token.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + token);
    if (!body.isEmpty())
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    QNetworkReply* reply = manager.sendCustomRequest(request, method, body);
    QSignalSpy finished(reply, &QNetworkReply::finished);
    Answer answer;
    // The reply may already be finished when the spy is attached, and then no further finished
    // signal would arrive; so isFinished is checked first and the wait only happens otherwise.
    if (!reply->isFinished() && !finished.wait(settle))
        return answer;
    answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    answer.body = reply->readAll();
    answer.contentType = reply->rawHeader("Content-Type");
    reply->deleteLater();
    return answer;
}

// Labels of one ostrel_amplifier_changes_total series for the test amplifier; for example,
// of("refused") gives amplifier "stage-left" and outcome "refused".
Labels of(const QString& outcome) {
    return {{"amplifier", amplifierName}, {"outcome", outcome}};
}

} // namespace

Q_DECLARE_METATYPE(PrometheusText::Labels)

// GET /metrics: the text parses strictly, its values follow the amplifier and the changes, and the tokens open it as
// they should; the whole hub with an emulator as amplifier "stage-left" behind it.
class TestWebMetrics : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void labelValuesAreEscaped();
    void valuesFollowALostAmplifierAndAChange();
    void tokensOpenTheMetrics_data();
    void tokensOpenTheMetrics();

private:
    quint16 webPort() const { return m_hub->webFront()->port(); }
    // The metrics now, parsed; a fault of the text fails the test.
    PrometheusText scrape(quint16 port, const QByteArray& token = {});

    std::unique_ptr<AmplifierServer> m_emulator;
    std::unique_ptr<HubProgram> m_hub;
};

void TestWebMetrics::init() {
    // The emulator listens first, so its port is known when the hub's amplifier list is built.
    m_emulator = std::make_unique<AmplifierServer>(loopbackEmulatorOptions());
    QVERIFY(m_emulator->listen());
    HubOptions options;
    options.amplifiers = {{amplifierName, QStringLiteral("127.0.0.1"), m_emulator->serverPort()}};
    options.frontBase = 0;
    options.quiet = true;
    // Port 0 here; webPort later reads back the port the web front actually got.
    options.web.port = 0;
    HubTimings timings;
    timings.replyTimeout = 400;
    m_hub = std::make_unique<HubProgram>(options, timings);
    m_hub->log().setWriting(false);
    QVERIFY(m_hub->start());
    // Every test starts with amplifier index 0 up, so the first scrape sees a live link.
    QTRY_COMPARE_WITH_TIMEOUT(m_hub->core().status(0).state, LinkState::Up, settle);
}

void TestWebMetrics::cleanup() {
    // The hub goes before the emulator. After valuesFollowALostAmplifierAndAChange the emulator is
    // already gone, and resetting an empty unique_ptr does nothing.
    m_hub.reset();
    m_emulator.reset();
}

// Only a 200 body is parsed; any other reply is logged and an empty text is parsed in its place.
PrometheusText TestWebMetrics::scrape(quint16 port, const QByteArray& token) {
    const Answer answer = http(port, "GET", QStringLiteral("/metrics"), token);
    if (answer.status != 200)
        qWarning("GET /metrics: %d %s", answer.status, answer.body.constData());
    PrometheusText text(answer.status == 200 ? answer.body : QByteArray());
    // A wrong Content-Type only warns; it does not fail the test by itself.
    if (answer.status == 200 && answer.contentType != metricsContentType)
        qWarning("GET /metrics: Content-Type %s", answer.contentType.constData());
    return text;
}

// Needs no server: metricsText formats the metrics directly. The name carries a backslash, a quote
// and a newline, and the lookups use the raw name, so the round trip through escaping and parsing
// must give back the same string.
void TestWebMetrics::labelValuesAreEscaped() {
    HubMetrics metrics;
    metrics.version = QStringLiteral("1.0 \"test\"");
    metrics.linkStates = {QStringLiteral("up"), QStringLiteral("down")};
    AmplifierMetrics odd;
    odd.name = QStringLiteral("a\\b\"c\nd");
    odd.state = QStringLiteral("down");
    metrics.amplifiers << odd;
    const PrometheusText text(metricsText(metrics));
    QVERIFY2(text.error().isEmpty(), qPrintable(text.error()));
    QCOMPARE(text.value("ostrel_hub_build_info", {{"version", metrics.version}}), 1.0);
    QCOMPARE(text.value("ostrel_amplifier_link_state", {{"amplifier", odd.name}, {"state", "down"}}), 1.0);
    // Each entry of linkStates gets its own series: 1 for the current state and 0 for the others.
    QCOMPARE(text.value("ostrel_amplifier_link_state", {{"amplifier", odd.name}, {"state", "up"}}), 0.0);
    // Before the first read the age is left out, never made up.
    QCOMPARE(text.seriesOf("ostrel_amplifier_last_read_age_seconds").size(), 0);
    // The TYPE line is still written even though there is no sample.
    QVERIFY(text.hasType("ostrel_amplifier_last_read_age_seconds"));
}

void TestWebMetrics::valuesFollowALostAmplifierAndAChange() {
    PrometheusText text = scrape(webPort());
    QVERIFY2(text.error().isEmpty(), qPrintable(text.error()));
    QCOMPARE(text.value("ostrel_hub_build_info", {{"version", OSTREL_VERSION}}), 1.0);
    const Labels amplifier{{"amplifier", amplifierName}};
    QCOMPARE(text.value("ostrel_amplifier_up", amplifier), 1.0);
    QCOMPARE(text.value("ostrel_amplifier_link_state", {{"amplifier", amplifierName}, {"state", "up"}}), 1.0);
    QCOMPARE(text.value("ostrel_amplifier_link_state", {{"amplifier", amplifierName}, {"state", "down"}}), 0.0);
    QCOMPARE(text.value("ostrel_amplifier_queue_depth", amplifier), 0.0);
    QCOMPARE(text.value("ostrel_amplifier_changes_total", of("confirmed")), 0.0);
    QCOMPARE(text.typeOf("ostrel_amplifier_changes_total"), QStringLiteral("counter"));
    QCOMPARE(text.typeOf("ostrel_amplifier_up"), QStringLiteral("gauge"));
    QVERIFY(text.value("ostrel_amplifier_last_read_age_seconds", amplifier) >= 0.0);
    QCOMPARE(text.value("ostrel_front_clients", {{"front", "protocol"}}), 0.0);
    // Only the presence of the web refusal counter is checked, not its value.
    QVERIFY(text.value("ostrel_front_refusals_total", {{"front", "web"}}).has_value());

    // A change confirmed, and one a protocol client holds the connection of.
    QTcpSocket client;
    // port(0) is the protocol front of amplifier index 0, the only one configured.
    client.connectToHost(QHostAddress::LocalHost, m_hub->protocolFront().port(0));
    QVERIFY(client.waitForConnected(settle));
    // No token is needed on the hub's own web front, and the change is confirmed with 200.
    QCOMPARE(http(webPort(), "POST", "/api/amplifiers/stage-left", {}, R"({"set":["gain2=40"]})").status, 200);
    // Waits until the client is counted, so the next scrape reads a settled gauge.
    QTRY_COMPARE_WITH_TIMEOUT(m_hub->protocolFront().clientCount(), 1, settle);
    text = scrape(webPort());
    QVERIFY2(text.error().isEmpty(), qPrintable(text.error()));
    QCOMPARE(text.value("ostrel_amplifier_changes_total", of("confirmed")), 1.0);
    QCOMPARE(text.value("ostrel_amplifier_changes_total", of("refused")), 0.0);
    QCOMPARE(text.value("ostrel_front_clients", {{"front", "protocol"}}), 1.0);
    client.abort();

    // The amplifier goes away: down, once reached, its last read growing older; a change now is refused.
    m_emulator.reset();
    QTRY_COMPARE_WITH_TIMEOUT(m_hub->core().status(0).state, LinkState::Down, settle);
    // While the link is down, a change answers 503 and is counted under outcome "refused".
    QCOMPARE(http(webPort(), "POST", "/api/amplifiers/stage-left", {}, R"({"set":["gain2=41"]})").status, 503);
    text = scrape(webPort());
    QVERIFY2(text.error().isEmpty(), qPrintable(text.error()));
    QCOMPARE(text.value("ostrel_amplifier_up", amplifier), 0.0);
    QCOMPARE(text.value("ostrel_amplifier_link_state", {{"amplifier", amplifierName}, {"state", "down"}}), 1.0);
    QCOMPARE(text.value("ostrel_amplifier_link_state", {{"amplifier", amplifierName}, {"state", "up"}}), 0.0);
    // Stays 1 after the link is lost, since the amplifier was reached once.
    QCOMPARE(text.value("ostrel_amplifier_reached", amplifier), 1.0);
    QCOMPARE(text.value("ostrel_amplifier_changes_total", of("refused")), 1.0);
    QCOMPARE(text.value("ostrel_amplifier_changes_total", of("confirmed")), 1.0);
    // value_or(-1) turns a missing series into a failed check instead of a crash.
    const double age = text.value("ostrel_amplifier_last_read_age_seconds", amplifier).value_or(-1);
    QVERIFY(age >= 0);
    // The 50 ms pause guarantees the second scrape sees a strictly larger age.
    QTest::qWait(50);
    const PrometheusText later = scrape(webPort());
    QVERIFY(later.value("ostrel_amplifier_last_read_age_seconds", amplifier).value_or(-1) > age);
    // A protocol client is turned away while the amplifier cannot be reached, and counted.
    QTcpSocket refused;
    refused.connectToHost(QHostAddress::LocalHost, m_hub->protocolFront().port(0));
    QVERIFY(refused.waitForConnected(settle));
    // The connection is first accepted and then turned away; the test waits until the refusal is
    // counted before scraping.
    QTRY_COMPARE_WITH_TIMEOUT(m_hub->protocolFront().refusalCount(), quint64(1), settle);
    QCOMPARE(scrape(webPort()).value("ostrel_front_refusals_total", {{"front", "protocol"}}), 1.0);
}

// The metrics token opens only /metrics, and the operator token opens /metrics and the API. A
// token one character short is refused, and the metrics token gets 401 on both API GET and POST.
void TestWebMetrics::tokensOpenTheMetrics_data() {
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("token");
    QTest::addColumn<int>("status");

    // clang-format off
    QTest::newRow("metrics, no token")           << QByteArray("GET")  << "/metrics"                  << QByteArray()          << 401;
    QTest::newRow("metrics, metrics token")      << QByteArray("GET")  << "/metrics"                  << QByteArray("m3trics") << 200;
    QTest::newRow("metrics, operator token")     << QByteArray("GET")  << "/metrics"                  << QByteArray("s3cret")  << 200;
    QTest::newRow("metrics, wrong token")        << QByteArray("GET")  << "/metrics"                  << QByteArray("m3tric")  << 401;
    QTest::newRow("rack, metrics token")         << QByteArray("GET")  << "/api/rack"                 << QByteArray("m3trics") << 401;
    QTest::newRow("amplifier, metrics token")    << QByteArray("GET")  << "/api/amplifiers/stage-left" << QByteArray("m3trics") << 401;
    QTest::newRow("change, metrics token")       << QByteArray("POST") << "/api/amplifiers/stage-left" << QByteArray("m3trics") << 401;
    QTest::newRow("rack, operator token")        << QByteArray("GET")  << "/api/rack"                 << QByteArray("s3cret")  << 200;
    // clang-format on
}

void TestWebMetrics::tokensOpenTheMetrics() {
    QFETCH(QByteArray, method);
    QFETCH(QString, path);
    QFETCH(QByteArray, token);
    QFETCH(int, status);

    // The rules of a hub on a network address, served on 127.0.0.1 so that the test stays on this machine.
    WebAccessRules rules{false, "s3cret", false, 0};
    rules.metricsToken = "m3trics";
    WebFront front(m_hub->core(), m_hub->log(), rules);
    // A fixed HubMetrics, so the 200 bodies parse the same way whatever the hub's state.
    front.setMetricsSource([this] { return HubMetrics{QStringLiteral("x"), {}, {}, {}, {}}; });
    QString error;
    QVERIFY2(front.listenOn(QHostAddress::LocalHost, 0, error), qPrintable(error));
    // A change body is sent only on POST rows.
    const Answer answer = http(front.port(), method, path, token, method == "POST" ? R"({"set":["gain2=40"]})" : "");
    QCOMPARE(answer.status, status);
    if (path == QLatin1String("/metrics") && status == 200)
        QVERIFY2(PrometheusText(answer.body).error().isEmpty(), answer.body.constData());
    // Whatever the row, channel 1's gain on the emulator still equals the example settings, so the
    // POST refused with the metrics token never reached the amplifier.
    QCOMPARE(m_emulator->state().channels[1].gain, decodeSettings(exampleSettings).state.channels[1].gain);
}

OSTREL_EPOLL_TEST_MAIN(TestWebMetrics)
#include "tst_webmetrics.moc"
