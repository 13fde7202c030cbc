#include "OscReplyPorts.h"
#include "OscStateAnswers.h"
#include "OscSubscriptions.h"

#include <QtTest>

// The subscribers' leases and the senders' reply ports on a clock of the test's own: a lease runs for its length from
// the last subscribe (or reply), a renewal does not add a second entry, and the tables are bounded.
class TestOscSubscriptions : public QObject {
    Q_OBJECT

    static OscPeer peer(quint16 port) { return {QHostAddress::LocalHost, port}; }

private slots:
    void leaseRunsFromTheLastSubscribe() {
        OscSubscriptions subscriptions(10'000);
        QVERIFY(!subscriptions.nextExpiryMs());
        QCOMPARE(subscriptions.subscribe(peer(9000), 1'000), OscSubscriptions::Outcome::Added);
        QCOMPARE(subscriptions.current(10'999), QList<OscPeer>{peer(9000)});
        QCOMPARE(subscriptions.nextExpiryMs(), 11'000);
        QVERIFY(subscriptions.current(11'000).isEmpty());
        // Expired, so it counts as new again.
        QCOMPARE(subscriptions.subscribe(peer(9000), 12'000), OscSubscriptions::Outcome::Added);
        QCOMPARE(subscriptions.subscribe(peer(9000), 20'000), OscSubscriptions::Outcome::Renewed);
        QCOMPARE(subscriptions.current(29'999), QList<OscPeer>{peer(9000)});
        QVERIFY(subscriptions.current(30'000).isEmpty());
    }

    // A lease is judged against the moment by which the front had read everything that arrived: a renewal read after
    // the lease's end renews if it was waiting before that end, and counts as new if it came after it.
    void renewalJudgedByWhatWasRead_data() {
        QTest::addColumn<qint64>("readAtMs");
        QTest::addColumn<qint64>("heardUntilMs");
        QTest::addColumn<OscSubscriptions::Outcome>("outcome");
        // clang-format off
        QTest::newRow("read in time")                  <<  9'000LL <<  9'000LL << OscSubscriptions::Outcome::Renewed;
        QTest::newRow("waited unread past the end")    << 25'000LL << 10'999LL << OscSubscriptions::Outcome::Renewed;
        QTest::newRow("came after the end, read late") << 25'000LL << 11'000LL << OscSubscriptions::Outcome::Added;
        // clang-format on
    }
    void renewalJudgedByWhatWasRead() {
        QFETCH(qint64, readAtMs);
        QFETCH(qint64, heardUntilMs);
        QFETCH(OscSubscriptions::Outcome, outcome);
        OscSubscriptions subscriptions(10'000);
        QCOMPARE(subscriptions.subscribe(peer(9000), 1'000), OscSubscriptions::Outcome::Added);
        QCOMPARE(subscriptions.current(heardUntilMs).isEmpty(), outcome == OscSubscriptions::Outcome::Added);
        QCOMPARE(subscriptions.subscribe(peer(9000), readAtMs, heardUntilMs), outcome);
        // Either way the lease runs from the reading.
        QCOMPARE(subscriptions.nextExpiryMs(), readAtMs + 10'000);
    }

    void peersAreAddressAndPort() {
        OscSubscriptions subscriptions(10'000);
        subscriptions.subscribe(peer(9000), 0);
        subscriptions.subscribe(peer(9001), 5'000);
        subscriptions.subscribe({QHostAddress::LocalHostIPv6, 9000}, 6'000);
        QCOMPARE(subscriptions.subscribe(peer(9000), 7'000), OscSubscriptions::Outcome::Renewed);
        const QList<OscPeer> all{peer(9000), peer(9001), {QHostAddress::LocalHostIPv6, 9000}};
        QCOMPARE(subscriptions.current(7'000), all);
        QCOMPARE(subscriptions.nextExpiryMs(), 15'000);
        const QList<OscPeer> later{peer(9000), {QHostAddress::LocalHostIPv6, 9000}};
        QCOMPARE(subscriptions.current(15'000), later);
    }

    void boundedButRenewable() {
        OscSubscriptions subscriptions(10'000, 2);
        QCOMPARE(subscriptions.subscribe(peer(1), 0), OscSubscriptions::Outcome::Added);
        QCOMPARE(subscriptions.subscribe(peer(2), 1'000), OscSubscriptions::Outcome::Added);
        QCOMPARE(subscriptions.subscribe(peer(3), 2'000), OscSubscriptions::Outcome::Full);
        QCOMPARE(subscriptions.subscribe(peer(1), 3'000), OscSubscriptions::Outcome::Renewed);
        // Once a lease has run out, its place is free.
        QCOMPARE(subscriptions.subscribe(peer(3), 11'000), OscSubscriptions::Outcome::Added);
        const QList<OscPeer> now{peer(1), peer(3)};
        QCOMPARE(subscriptions.current(11'000), now);
    }

    void boundedPerAddress() {
        OscSubscriptions subscriptions(10'000, 64, 2);
        QCOMPARE(subscriptions.subscribe(peer(1), 0), OscSubscriptions::Outcome::Added);
        QCOMPARE(subscriptions.subscribe(peer(2), 0), OscSubscriptions::Outcome::Added);
        QCOMPARE(subscriptions.subscribe(peer(3), 0), OscSubscriptions::Outcome::AddressFull);
        QCOMPARE(subscriptions.subscribe(peer(2), 1'000), OscSubscriptions::Outcome::Renewed);
        // Another address has places of its own.
        QCOMPARE(subscriptions.subscribe({QHostAddress(QStringLiteral("2001:db8::1")), 3}, 1'000),
                 OscSubscriptions::Outcome::Added);
        QCOMPARE(subscriptions.subscribe(peer(3), 10'000), OscSubscriptions::Outcome::Added);
    }

    // The whole state goes to one address once per period, whatever its port, for each kind of answer.
    void wholeStateOncePerPeriodAndAddress() {
        OscStateAnswers answers(10'000);
        const QHostAddress one(QStringLiteral("10.0.0.9"));
        QVERIFY(answers.allow(one, OscStateAnswers::subscription, 0));
        QVERIFY(!answers.allow(one, OscStateAnswers::subscription, 9'999));
        QVERIFY(!answers.allow(QHostAddress(QStringLiteral("::ffff:10.0.0.9")), OscStateAnswers::subscription, 5'000));
        QVERIFY(answers.allow(one, 0, 5'000));
        QVERIFY(!answers.allow(one, 0, 6'000));
        QVERIFY(answers.allow(one, 1, 6'000));
        QVERIFY(answers.allow(QHostAddress(QStringLiteral("10.0.0.10")), OscStateAnswers::subscription, 6'000));
        QVERIFY(answers.allow(one, OscStateAnswers::subscription, 10'000));
    }

    // A sender's answers go to the port it named while the lease runs, renewed by naming it again; another sender,
    // the same address at another source port included, keeps its own port; a full table takes no new sender.
    void replyPortsRunForALease() {
        OscReplyPorts ports(10'000, 2);
        QCOMPARE(ports.replyTo(peer(5000), 0), peer(5000));
        QVERIFY(ports.name(peer(5000), 9000, 1'000));
        QCOMPARE(ports.replyTo(peer(5000), 10'999), peer(9000));
        QCOMPARE(ports.replyTo(peer(5001), 10'999), peer(5001));
        QCOMPARE(ports.replyTo({QHostAddress::LocalHostIPv6, 5000}, 10'999),
                 (OscPeer{QHostAddress::LocalHostIPv6, 5000}));
        QCOMPARE(ports.replyTo(peer(5000), 11'000), peer(5000));
        QVERIFY(ports.name(peer(5000), 9000, 12'000));
        QVERIFY(ports.name(peer(5000), 9001, 20'000)); // renewed, at another port
        QCOMPARE(ports.replyTo(peer(5000), 29'999), peer(9001));
        QVERIFY(ports.name(peer(5002), 9002, 20'000));
        QVERIFY(!ports.name(peer(5003), 9003, 21'000));
        QCOMPARE(ports.replyTo(peer(5003), 21'000), peer(5003));
        QVERIFY(ports.name(peer(5003), 9003, 30'000)); // the first lease ran out
    }
};

QTEST_GUILESS_MAIN(TestOscSubscriptions)
#include "tst_oscsubscriptions.moc"
