#include "RepeatBudget.h"

#include <QtTest>

// The events of one kind that the hub lets through from one source, on a clock of the test's own: a budget per kind,
// source and second, the rest counted and handed over once their second is over.
class TestRepeatBudget : public QObject {
    Q_OBJECT

private slots:
    void perSourceAndSecond_data() {
        QTest::addColumn<QStringList>("events"); // "kind source" per event
        QTest::addColumn<QList<int>>("times");
        QTest::addColumn<QString>("allowed"); // y: let through, n: held back
        QTest::addColumn<QStringList>("heldBack");

        // A budget of two per second.
        // clang-format off
        QTest::newRow("within the budget") << QStringList{"a 1", "a 1"}                             << QList<int>{0, 10}                     << "yy"     << QStringList{};
        QTest::newRow("past it")           << QStringList{"a 1", "a 1", "a 1", "a 1"}               << QList<int>{0, 1, 2, 999}              << "yynn"   << QStringList{"a 1: 2"};
        QTest::newRow("each source")       << QStringList{"a 1", "a 1", "a 2", "a 1", "a 2", "a 2"} << QList<int>{0, 1, 2, 3, 4, 5}          << "yyynyn" << QStringList{"a 1: 1", "a 2: 1"};
        QTest::newRow("each kind")         << QStringList{"a 1", "a 1", "b 1", "a 1", "b 1", "b 1"} << QList<int>{0, 1, 2, 3, 4, 5}          << "yyynyn" << QStringList{"a 1: 1", "b 1: 1"};
        QTest::newRow("first held first")  << QStringList{"a 2", "a 1", "a 1", "a 1", "a 2", "a 2"} << QList<int>{0, 1, 2, 3, 4, 5}          << "yyynyn" << QStringList{"a 2: 1", "a 1: 1"};
        QTest::newRow("a new second")      << QStringList{"a 1", "a 1", "a 1", "a 1", "a 1"}        << QList<int>{0, 1, 2, 1000, 1001}       << "yynyy"  << QStringList{"a 1: 1"};
        QTest::newRow("held in two")       << QStringList{"a 1", "a 1", "a 1", "a 1", "a 1", "a 1"} << QList<int>{0, 1, 2, 1000, 1001, 1002} << "yynyyn" << QStringList{"a 1: 1", "a 1: 1"};
        // clang-format on
    }
    void perSourceAndSecond() {
        QFETCH(QStringList, events);
        QFETCH(QList<int>, times);
        QFETCH(QString, allowed);
        QFETCH(QStringList, heldBack);

        RepeatBudget budget(2, 1000);
        QString told;
        for (qsizetype i = 0; i < events.size(); ++i) {
            const QStringList event = events[i].split(' ');
            told += budget.allow(event[0], event[1], times[i]) ? u'y' : u'n';
        }
        QCOMPARE(told, allowed);

        // Nothing is handed over before its second ends; the timer is asked for only when something was held back.
        const qint64 last = times.back();
        const qint64 windowEnd = (last / 1000 + 1) * 1000;
        const bool heldInLastSecond = allowed.back() == u'n';
        QCOMPARE(budget.heldBackUntilMs(), heldInLastSecond ? std::optional<qint64>(windowEnd) : std::nullopt);
        QStringList early;
        for (const RepeatBudget::HeldBack& held : budget.endedWindow(last))
            early << QStringLiteral("%1 %2: %3").arg(held.kind, held.source).arg(held.count);
        QStringList handed;
        for (const RepeatBudget::HeldBack& held : budget.endedWindow(windowEnd))
            handed << QStringLiteral("%1 %2: %3").arg(held.kind, held.source).arg(held.count);
        QCOMPARE(early + handed, heldBack);
        QVERIFY2(!heldInLastSecond || handed.size() >= 1, "the last second's count comes only once it is over");
        QVERIFY(budget.endedWindow(windowEnd + 5000).isEmpty());
        QCOMPARE(budget.heldBackUntilMs(), std::nullopt);
    }
};

QTEST_GUILESS_MAIN(TestRepeatBudget)
#include "tst_repeatbudget.moc"
