/*
 * Drives ConnectionGate through scripted arrivals and departures and checks the verdict for each
 * arrival. The gate is built from ConnectionLimits (a total, a per-address cap, and an allow list
 * filled by parseAllowList). admit() takes a place or names the limit that refused it, release()
 * gives a place back, and count() and countOf() report what is held. The rows show that an
 * IPv4-mapped IPv6 address counts as its IPv4 form and that a link-local scope id does not make a
 * separate address.
 */
#include "ConnectionGate.h"

#include <QtTest>

// Which accepted connections a front keeps: per address, in total, and by the allow list.
class TestConnectionGate : public QObject {
    Q_OBJECT

private slots:
    void verdicts_data() {
        QTest::addColumn<QString>("allow");     // the allow list as --allow takes it; empty: any address
        QTest::addColumn<QStringList>("steps"); // "+ADDR" a connection arrives, "-ADDR" an admitted one ends
        QTest::addColumn<QString>("verdicts");  // per arrival: a admitted, n not allowed, p address full, f front full

        // A total of 3 and 2 per address in every row.
        // clang-format off
        QTest::newRow("per address")       << "" << QStringList{"+10.0.0.1", "+10.0.0.1", "+10.0.0.1", "+10.0.0.2"}                            << "aapa";
        // Three different addresses fill the total of 3, so the fourth is refused on the total,
        // not on its address.
        QTest::newRow("front full")        << "" << QStringList{"+10.0.0.1", "+10.0.0.2", "+10.0.0.3", "+10.0.0.4"}                            << "aaaf";
        QTest::newRow("place given back")  << "" << QStringList{"+10.0.0.1", "+10.0.0.1", "-10.0.0.1", "+10.0.0.1", "+10.0.0.1"}             << "aaap";
        QTest::newRow("front place back")  << "" << QStringList{"+10.0.0.1", "+10.0.0.2", "+10.0.0.3", "-10.0.0.2", "+10.0.0.4", "+10.0.0.5"} << "aaaaf";
        QTest::newRow("mapped is ipv4")    << "" << QStringList{"+10.0.0.1", "+::ffff:10.0.0.1", "+10.0.0.1"}                                 << "aap";
        // fe80::1 with scope 1, with scope 2 and with none all count as one address, so the third
        // is refused; fe80::2 is separate.
        QTest::newRow("ipv6 per address")  << "" << QStringList{"+fe80::1%1", "+fe80::1%2", "+fe80::1", "+fe80::2"}                           << "aapa";
        QTest::newRow("refused holds none")<< "" << QStringList{"+10.0.0.1", "+10.0.0.1", "+10.0.0.1", "+10.0.0.2", "+10.0.0.3"}              << "aapaf";
        // The allow list takes CIDR ranges and single addresses, separated by commas.
        QTest::newRow("allow list")        << "10.1.0.0/16,192.168.1.7" << QStringList{"+10.1.200.3", "+10.2.0.1", "+192.168.1.7", "+192.168.1.8"} << "anan";
        // A mapped address is matched against an IPv4 range; ::1 falls outside it.
        QTest::newRow("allow mapped")      << "10.1.0.0/16" << QStringList{"+::ffff:10.1.0.9", "+::1"}                                        << "an";
        // fd00::/8 admits fd12::1, while a plain IPv4 address never matches an IPv6 range.
        QTest::newRow("allow ipv6")        << "fd00::/8"    << QStringList{"+fd12::1", "+fe80::1", "+10.0.0.1"}                               << "ann";
        QTest::newRow("allow mapped list") << "::ffff:10.0.0.0/104" << QStringList{"+10.9.9.9", "+11.0.0.1"}                                  << "an";
        // clang-format on
    }
    void verdicts() {
        QFETCH(QString, allow);
        QFETCH(QStringList, steps);
        QFETCH(QString, verdicts);
        ConnectionLimits limits;
        limits.total = 3;
        limits.perAddress = 2;
        // An empty row leaves limits.allowed at its default, which admits any address.
        if (!allow.isEmpty()) {
            QString error;
            QVERIFY2(parseAllowList("--allow", allow, limits.allowed, error), qPrintable(error));
        }
        ConnectionGate gate(limits);
        QString got;
        for (const QString& step : steps) {
            // The first character is the step's sign and the rest must parse as an address. The
            // check just below stops a mistyped row from running with a null address.
            const QHostAddress address(step.mid(1));
            QVERIFY2(!address.isNull(), qPrintable(step));
            if (step.startsWith('-')) {
                gate.release(address);
                continue;
            }
            switch (gate.admit(address)) {
            case ConnectionGate::Verdict::Admitted:
                got += 'a';
                break;
            case ConnectionGate::Verdict::NotAllowed:
                got += 'n';
                break;
            case ConnectionGate::Verdict::AddressFull:
                got += 'p';
                break;
            case ConnectionGate::Verdict::FrontFull:
                got += 'f';
                break;
            }
        }
        QCOMPARE(got, verdicts);
        // Places held must equal admissions minus releases. In the front place back row, 4
        // admissions minus 1 release leaves 3, the full total.
        QCOMPARE(gate.count(), int(got.count('a')) - int(steps.filter(QRegularExpression("^-")).size()));
    }

    // Every admitted connection given back leaves the gate as it began, and the refusals say which limit it was.
    void releaseAllAndReasons() {
        // Total 2, one per address, empty allow list; the refusal texts below show these two
        // numbers.
        ConnectionGate gate({2, 1, {}});
        QCOMPARE(gate.admit(QHostAddress("10.0.0.1")), ConnectionGate::Verdict::Admitted);
        QCOMPARE(gate.admit(QHostAddress("10.0.0.1")), ConnectionGate::Verdict::AddressFull);
        QCOMPARE(gate.admit(QHostAddress("10.0.0.2")), ConnectionGate::Verdict::Admitted);
        // The place is counted under the IPv4 form, so the mapped spelling finds it.
        QCOMPARE(gate.countOf(QHostAddress("::ffff:10.0.0.1")), 1);
        gate.release(QHostAddress("10.0.0.1"));
        gate.release(QHostAddress("10.0.0.2"));
        gate.release(QHostAddress("10.0.0.3")); // never admitted: nothing to give back
        QCOMPARE(gate.count(), 0);
        QCOMPARE(gate.countOf(QHostAddress("10.0.0.1")), 0);
        // Each refusal text carries the limit it refers to, taken from the gate's limits.
        QCOMPARE(gate.refusalText(ConnectionGate::Verdict::AddressFull),
                 QStringLiteral("its address already holds 1 connections"));
        QCOMPARE(gate.refusalText(ConnectionGate::Verdict::FrontFull),
                 QStringLiteral("the front already holds 2 connections"));
        QCOMPARE(gate.refusalText(ConnectionGate::Verdict::NotAllowed),
                 QStringLiteral("its address is not in the allow list"));
    }
};

QTEST_GUILESS_MAIN(TestConnectionGate)
#include "tst_connectiongate.moc"
