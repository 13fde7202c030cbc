#include "OscRefusalBudget.h"

#include <QtTest>

// The refusals the OSC front tells a sender, on a clock of the test's own: a budget per sender and second, the rest
// counted and handed over once their second is over.
class TestOscRefusalBudget : public QObject {
    Q_OBJECT

private slots:
    void perSenderAndSecond_data() {
        QTest::addColumn<QList<int>>("ports");
        QTest::addColumn<QList<int>>("times");
        QTest::addColumn<QString>("allowed"); // y: told, n: held back
        QTest::addColumn<QStringList>("heldBack");

        // A budget of two per second; each row's refusals are to the ports on 127.0.0.1 at the times given.
        // clang-format off
        QTest::newRow("within the budget") << QList<int>{1, 1}             << QList<int>{0, 10}               << "yy"     << QStringList{};
        QTest::newRow("past it")           << QList<int>{1, 1, 1, 1}       << QList<int>{0, 1, 2, 999}        << "yynn"   << QStringList{"1: 2"};
        QTest::newRow("each sender")       << QList<int>{1, 1, 2, 1, 2, 2} << QList<int>{0, 1, 2, 3, 4, 5}    << "yyynyn" << QStringList{"1: 1", "2: 1"};
        QTest::newRow("first held first")  << QList<int>{2, 1, 1, 1, 2, 2} << QList<int>{0, 1, 2, 3, 4, 5}    << "yyynyn" << QStringList{"2: 1", "1: 1"};
        QTest::newRow("a new second")      << QList<int>{1, 1, 1, 1, 1}    << QList<int>{0, 1, 2, 1000, 1001} << "yynyy"  << QStringList{"1: 1"};
        QTest::newRow("held in two")       << QList<int>{1, 1, 1, 1, 1, 1} << QList<int>{0, 1, 2, 1000, 1001, 1002} << "yynyyn" << QStringList{"1: 1", "1: 1"};
        // clang-format on
    }
    void perSenderAndSecond() {
        QFETCH(QList<int>, ports);
        QFETCH(QList<int>, times);
        QFETCH(QString, allowed);
        QFETCH(QStringList, heldBack);

        OscRefusalBudget budget(2, 1000);
        QString told;
        for (qsizetype i = 0; i < ports.size(); ++i)
            told += budget.allow({QHostAddress::LocalHost, quint16(ports[i])}, times[i]) ? u'y' : u'n';
        QCOMPARE(told, allowed);

        // Nothing is handed over before its second ends; the timer is asked for only when something was held back.
        const qint64 last = times.back();
        const qint64 windowEnd = (last / 1000 + 1) * 1000;
        const bool heldInLastSecond = allowed.back() == u'n';
        QCOMPARE(budget.heldBackUntilMs(), heldInLastSecond ? std::optional<qint64>(windowEnd) : std::nullopt);
        QStringList early;
        for (const OscRefusalBudget::HeldBack& held : budget.endedWindow(last))
            early << QStringLiteral("%1: %2").arg(held.peer.port).arg(held.count);
        QStringList handed;
        for (const OscRefusalBudget::HeldBack& held : budget.endedWindow(windowEnd)) {
            QCOMPARE(held.peer.address, QHostAddress(QHostAddress::LocalHost));
            handed << QStringLiteral("%1: %2").arg(held.peer.port).arg(held.count);
        }
        QCOMPARE(early + handed, heldBack);
        QVERIFY2(!heldInLastSecond || handed.size() >= 1, "the last second's count comes only once it is over");
        QVERIFY(budget.endedWindow(windowEnd + 5000).isEmpty());
        QCOMPARE(budget.heldBackUntilMs(), std::nullopt);
    }
};

QTEST_GUILESS_MAIN(TestOscRefusalBudget)
#include "tst_oscrefusalbudget.moc"
