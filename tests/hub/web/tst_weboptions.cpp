/*
 * Tests the web front's option handling. applyWebOption reads one flag's value into a WebOptions
 * and returns an error text, or an empty one when the value is taken. webFlag sorts a flag name
 * into one that takes a value, a switch, or not a web flag. webSetup turns finished options into
 * access rules, reading the token files from disk at that moment. The tests therefore set fields
 * or apply flags first, write any token files, and only then call webSetup. Every webSetup check
 * also requires that the error text never contains the operator token's text.
 */
#include "WebOptions.h"

#include <QTemporaryDir>
#include <QtTest>

class TestWebOptions : public QObject {
    Q_OBJECT

private slots:
    void readsTheAddress_data();
    void readsTheAddress();
    void flagsOfTheFront();
    void readsThePageMaxStep_data();
    void readsThePageMaxStep();
    void setup_data();
    void setup();
    void readsTheMetricsToken_data();
    void readsTheMetricsToken();
};

void TestWebOptions::readsTheAddress_data() {
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("port");

    // clang-format off
    QTest::newRow("ipv4")          << "192.168.1.5:8080" << "192.168.1.5" << 8080;
    QTest::newRow("ipv6")          << "[::1]:11080"      << "::1"         << 11080;
    // Port 0 is accepted and kept as 0, unlike the refused rows, whose port column of -1 means
    // "expect an error".
    QTest::newRow("any port")      << "127.0.0.1:0"      << "127.0.0.1"   << 0;
    QTest::newRow("no port")       << "127.0.0.1"        << ""            << -1;
    // 65536 is one past the largest 16-bit port, so it is refused rather than wrapped.
    QTest::newRow("port too big")  << "127.0.0.1:65536"  << ""            << -1;
    // Only numeric addresses pass; a host name is refused with the same usage error as a malformed
    // value.
    QTest::newRow("name")          << "hub.lan:11080"    << ""            << -1;
    QTest::newRow("empty port")    << "127.0.0.1:"       << ""            << -1;
    QTest::newRow("negative port") << "127.0.0.1:-1"     << ""            << -1;
    // clang-format on
}

void TestWebOptions::readsTheAddress() {
    QFETCH(QString, value);
    QFETCH(QString, address);
    QFETCH(int, port);

    WebOptions options;
    const QString error = applyWebOption(options, QStringLiteral("--web"), value);
    // A refused row must leave the options untouched: the address stays LocalHost and the port
    // stays defaultPort, so a bad value is never half-applied.
    if (port < 0) {
        QVERIFY2(error.startsWith(QStringLiteral("--web takes ADDR:PORT")), qPrintable(error));
        QCOMPARE(options.address, QHostAddress(QHostAddress::LocalHost));
        QCOMPARE(options.port, WebOptions::defaultPort);
        return;
    }
    QCOMPARE(error, QString());
    QCOMPARE(options.address, QHostAddress(address));
    // The port is cast to int to compare it with the table's int column.
    QCOMPARE(int(options.port), port);
}

void TestWebOptions::flagsOfTheFront() {
    // webFlag matches whole names only: "--webb" below is not taken as "--web" with extra letters.
    QCOMPARE(webFlag(QStringLiteral("--web")), WebFlag::WithValue);
    QCOMPARE(webFlag(QStringLiteral("--web-token-file")), WebFlag::WithValue);
    QCOMPARE(webFlag(QStringLiteral("--no-web")), WebFlag::Switch);
    QCOMPARE(webFlag(QStringLiteral("--web-observe-open")), WebFlag::Switch);
    QCOMPARE(webFlag(QStringLiteral("--webb")), WebFlag::NotWeb);
    WebOptions options;
    // Switches are applied with an empty value; --no-web clears enabled and --web-observe-open
    // sets observeOpen, as the two checks below confirm.
    QCOMPARE(applyWebOption(options, QStringLiteral("--no-web"), {}), QString());
    QCOMPARE(applyWebOption(options, QStringLiteral("--web-observe-open"), {}), QString());
    QVERIFY(!options.enabled);
    QVERIFY(options.observeOpen);
}

void TestWebOptions::readsThePageMaxStep_data() {
    QTest::addColumn<QString>("value");
    QTest::addColumn<int>("step"); // -1: refused, the default kept

    // clang-format off
    QTest::newRow("smallest")   << "1"   << 1;
    QTest::newRow("whole gain") << "66"  << 66;
    // The accepted range is whole numbers from 1 to 66; zero, 67, fractions, negatives and an
    // empty value all fall outside it.
    QTest::newRow("zero")       << "0"   << -1;
    QTest::newRow("too large")  << "67"  << -1;
    QTest::newRow("fraction")   << "2.5" << -1;
    QTest::newRow("negative")   << "-3"  << -1;
    QTest::newRow("empty")      << ""    << -1;
    // clang-format on
}

void TestWebOptions::readsThePageMaxStep() {
    QFETCH(QString, value);
    QFETCH(int, step);

    QCOMPARE(webFlag(QStringLiteral("--page-max-step")), WebFlag::WithValue);
    WebOptions options;
    // A fresh WebOptions starts at 6, and a refused value must leave it at defaultPageMaxStep.
    QCOMPARE(options.pageMaxStep, 6);
    const QString error = applyWebOption(options, QStringLiteral("--page-max-step"), value);
    if (step < 0) {
        QVERIFY2(error.startsWith(QStringLiteral("--page-max-step wants whole dB from 1 to 66")), qPrintable(error));
        QCOMPARE(options.pageMaxStep, WebOptions::defaultPageMaxStep);
        return;
    }
    QCOMPARE(error, QString());
    QCOMPARE(options.pageMaxStep, step);
}

void TestWebOptions::setup_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<QByteArray>("tokenFileContent"); // "-": no --web-token-file; "missing": a file that is not there
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QByteArray>("token");
    QTest::addColumn<QString>("error");

    // clang-format off
    QTest::newRow("loopback, no token")   << "127.0.0.1" << QByteArray("-")              << true  << QByteArray()         << "";
    QTest::newRow("ipv6 loopback")        << "::1"       << QByteArray("-")              << true  << QByteArray()         << "";
    // A non-loopback address with the web front enabled must name a token file; the next row
    // passes only because the front is off.
    QTest::newRow("network, no token")    << "0.0.0.0"   << QByteArray("-")              << true  << QByteArray()         << "--web on 0.0.0.0 needs --web-token-file";
    QTest::newRow("network, no web")      << "0.0.0.0"   << QByteArray("-")              << false << QByteArray()         << "";
    // Only the first line counts, with its surrounding spaces trimmed, so "  s3cret \nx\n" yields
    // the six-byte token and ignores "x".
    QTest::newRow("network, token")       << "0.0.0.0"   << QByteArray("  s3cret \nx\n") << true  << QByteArray("s3cret") << "";
    // A first line holding only whitespace trims to nothing and is refused.
    QTest::newRow("network, empty token") << "0.0.0.0"   << QByteArray(" \n")            << true  << QByteArray()         << "the web token file";
    // 256 bytes is the longest token taken; the next two rows, 257 and 5000 bytes, are refused.
    QTest::newRow("longest token")        << "0.0.0.0"   << QByteArray(256, 'k') + "\n"   << true  << QByteArray(256, 'k') << "";
    QTest::newRow("token a byte too long") << "0.0.0.0"  << QByteArray(257, 'k') + "\n"   << true  << QByteArray()         << "the web token file";
    QTest::newRow("token of 5000 bytes")  << "0.0.0.0"   << QByteArray(5000, 'k')          << true  << QByteArray()         << "the web token file";
    // A token file that cannot be read fails even on loopback, where no token is needed.
    QTest::newRow("token file missing")   << "127.0.0.1" << QByteArray("missing")        << true  << QByteArray()         << "cannot read the web token file";
    // clang-format on
}

void TestWebOptions::setup() {
    QFETCH(QString, address);
    QFETCH(QByteArray, tokenFileContent);
    QFETCH(bool, enabled);
    QFETCH(QByteArray, token);
    QFETCH(QString, error);

    // Each row gets its own temporary folder, removed when the test function returns.
    QTemporaryDir folder;
    WebOptions options;
    options.address = QHostAddress(address);
    options.enabled = enabled;
    // "-" leaves tokenFile unset, and "missing" sets the path without writing the file.
    if (tokenFileContent != "-") {
        options.tokenFile = folder.filePath(QStringLiteral("token"));
        if (tokenFileContent != "missing") {
            QFile file(options.tokenFile);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // The QFile closes when it leaves this block, so the content is on disk before
            // webSetup reads it.
            file.write(tokenFileContent);
        }
    }
    const WebSetup setup = webSetup(options);
    // The expected error is a prefix only, so the rest of the message, such as a file path, may
    // vary.
    QVERIFY2(error.isEmpty() ? setup.error.isEmpty() : setup.error.startsWith(error), qPrintable(setup.error));
    if (error.isEmpty()) {
        QCOMPARE(setup.rules.token, token);
        QCOMPARE(setup.rules.loopback, QHostAddress(address).isLoopback());
    }
    // This check runs for every row, including refusals, so no error text may echo the file's
    // content.
    QVERIFY(!setup.error.contains(QLatin1String("s3cret")));
}

void TestWebOptions::readsTheMetricsToken_data() {
    QTest::addColumn<QByteArray>("content"); // "missing": a file that is not there
    QTest::addColumn<QByteArray>("token");
    QTest::addColumn<QString>("error");

    // clang-format off
    QTest::newRow("token")                 << QByteArray(" m3trics \n")        << QByteArray("m3trics")   << "";
    // The same limits as the operator token apply: trimmed first line, at most 256 bytes, not
    // empty.
    QTest::newRow("longest token")         << QByteArray(256, 'm') + "\n"      << QByteArray(256, 'm')    << "";
    QTest::newRow("token a byte too long") << QByteArray(257, 'm') + "\n"      << QByteArray()            << "the metrics token file";
    QTest::newRow("empty")                 << QByteArray("\n")                 << QByteArray()            << "the metrics token file";
    QTest::newRow("missing")               << QByteArray("missing")            << QByteArray()            << "cannot read the metrics token file";
    // A metrics token equal to the operator token is refused, because the operator file in this
    // test holds the same line.
    QTest::newRow("the operator's token")  << QByteArray("s3cret\n")           << QByteArray()            << "the metrics token file";
    // clang-format on
}

void TestWebOptions::readsTheMetricsToken() {
    QFETCH(QByteArray, content);
    QFETCH(QByteArray, token);
    QFETCH(QString, error);

    QTemporaryDir folder;
    WebOptions options;
    // A non-loopback address makes the operator token required, so both files are read by
    // webSetup.
    options.address = QHostAddress(QStringLiteral("0.0.0.0"));
    // The paths are given before the files exist; applyWebOption still returns no error, so it
    // does not read them.
    QVERIFY(applyWebOption(options, QStringLiteral("--web-token-file"), folder.filePath(QStringLiteral("operator")))
                .isEmpty());
    QCOMPARE(webFlag(QStringLiteral("--metrics-token-file")), WebFlag::WithValue);
    QVERIFY(applyWebOption(options, QStringLiteral("--metrics-token-file"), folder.filePath(QStringLiteral("metrics")))
                .isEmpty());
    QFile operatorFile(options.tokenFile);
    QVERIFY(operatorFile.open(QIODevice::WriteOnly));
    // The operator token file is written for every row, so webSetup reaches the metrics file with
    // the operator token already read.
    operatorFile.write("s3cret\n");
    operatorFile.close();
    if (content != "missing") {
        QFile file(options.metricsTokenFile);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    const WebSetup setup = webSetup(options);
    QVERIFY2(error.isEmpty() ? setup.error.isEmpty() : setup.error.startsWith(error), qPrintable(setup.error));
    if (error.isEmpty()) {
        QCOMPARE(setup.rules.metricsToken, token);
        // A metrics token that is accepted leaves the operator token read as before.
        QCOMPARE(setup.rules.token, QByteArray("s3cret"));
    }
    QVERIFY(!setup.error.contains(QLatin1String("s3cret")));
}

QTEST_GUILESS_MAIN(TestWebOptions)
#include "tst_weboptions.moc"
