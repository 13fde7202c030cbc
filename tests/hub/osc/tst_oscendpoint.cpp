/*
 * Checks parseOscEndpoint, which turns the text of --osc into an address and port, against a table
 * of accepted texts and a table of refused ones. Each accepted row compares the parsed address and
 * port. Each refused row checks that the error contains a fragment and that the endpoint's preset
 * port is left unchanged.
 */
#include "OscEndpoint.h"

#include <QtTest>

// The value of --osc: a port alone stays on 127.0.0.1; an address, IPv6 in brackets, is taken as given.
class TestOscEndpoint : public QObject {
    Q_OBJECT

private slots:
    void accepted_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("address");
        QTest::addColumn<int>("port");

        // clang-format off
        QTest::newRow("port alone")    << "9000"           << "127.0.0.1" << 9000;
        QTest::newRow("IPv4 and port") << "0.0.0.0:8000"   << "0.0.0.0"   << 8000;
        QTest::newRow("IPv6 and port") << "[::1]:9001"     << "::1"       << 9001;
        QTest::newRow("port 0")        << "127.0.0.1:0"    << "127.0.0.1" << 0;
        QTest::newRow("localhost")     << "localhost:9002" << "127.0.0.1" << 9002;
        QTest::newRow("port 65535")    << "65535"          << "127.0.0.1" << 65535;
        // clang-format on
    }
    void accepted() {
        QFETCH(QString, text);
        QFETCH(QString, address);
        QFETCH(int, port);

        OscEndpoint endpoint;
        QString error;
        QVERIFY2(parseOscEndpoint(text, endpoint, error), qPrintable(error));
        QCOMPARE(endpoint.address, QHostAddress(address));
        QCOMPARE(int(endpoint.port), port);
    }

    void refused_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("errorPart");

        // clang-format off
        QTest::newRow("empty")            << ""               << "port must be a number";
        // One past the top of quint16 is refused with the same message as a text that is not a
        // number.
        QTest::newRow("port 65536")       << "65536"          << "port must be a number";
        QTest::newRow("negative port")    << "-1"             << "port must be a number";
        QTest::newRow("address alone")    << "127.0.0.1"      << "port must be a number";
        QTest::newRow("host name")        << "stage:9000"     << "\"stage\" is not an IP address";
        // An IPv6 address needs brackets: without them, or with the bracket left open, the error
        // names the [ADDR]:PORT form.
        QTest::newRow("bare IPv6")        << "::1:9000"       << "[ADDR]:PORT";
        QTest::newRow("unclosed bracket") << "[::1:9000"      << "[ADDR]:PORT";
        QTest::newRow("empty port")       << "127.0.0.1:"     << "port must be a number";
        // clang-format on
    }
    void refused() {
        QFETCH(QString, text);
        QFETCH(QString, errorPart);

        OscEndpoint endpoint;
        // Preset so that a failed parse can be seen to leave the endpoint's port alone.
        endpoint.port = 1234;
        QString error;
        QVERIFY(!parseOscEndpoint(text, endpoint, error));
        QVERIFY2(error.contains(errorPart), qPrintable(error));
        QCOMPARE(endpoint.port, quint16(1234)); // untouched
    }
};

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestOscEndpoint)
#include "tst_oscendpoint.moc"
