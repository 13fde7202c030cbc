/*
 * Tests MainWindow built over a Panel: the captions, sizes and places of its controls at startup,
 * their focus order, and the two-way binding in which Panel changes show in the widgets and the
 * operator's actions on the widgets reach the Panel. Most tests build a Panel and a MainWindow on
 * it, drive one side and read the other. The selector tests also check when SelectorBank::clicked
 * is raised: at once for an index set in code, and for each pick by the operator. One test joins a
 * DeviceLink on a FakeSocket to check what a selector change sends. The full-screen tests check
 * that the controls placed below the fixed-size window come within reach.
 */
#include "DeviceLink.h"
#include "FakeSocket.h"
#include "Fonts.h"
#include "MainWindow.h"
#include "RecordingMessageBox.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QtTest>

Q_DECLARE_METATYPE(SelectorArray)

// The window as the operator first sees it, and its two-way binding to the Panel.
class TestMainWindow : public QObject {
    Q_OBJECT

    template <typename T> T* control(MainWindow& window, const QString& name) {
        // A missing control ends the whole run with qFatal, so no caller ever dereferences a null
        // widget.
        T* widget = window.findChild<T*>(name);
        if (!widget)
            qFatal("no control %s", qPrintable(name));
        return widget;
    }

private slots:
    void startupCaptionsAndTexts_data();
    void startupCaptionsAndTexts();
    void startupSelectors();
    void geometry_data();
    void geometry();
    void linkStatusLooks();
    void tabOrder();
    void captionReadsBackExactly();
    void clearButtonsEmptyOneBoxEach();
    void programmaticIndexRunsClickBeforeReturning();
    void operatorPickRaisesClickEvenForSameEntry();
    void operatorEditsReachThePanel();
    void selectorsFollowThePanel();
    void printedLinesGoDownOneLineEach();
    void keyboardReachesEverything();
    void wheelLeavesSelectorsAlone_data();
    void wheelLeavesSelectorsAlone();
    void updateStatusShowsWholeCaption_data();
    void updateStatusShowsWholeCaption();
    void linkStatusOnTextFieldColour();
    void wholeWindowBringsTheControlsBelowWithinReach();
    void rightClickOffersTheWholeWindow();
    void selectorTextColours_data();
    void selectorTextColours();
};

// Each row names a widget by object name and the text it shows at start; "&" in "&Connect" marks
// the access key that keyboardReachesEverything presses.
void TestMainWindow::startupCaptionsAndTexts_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    // clang-format off
    QTest::newRow("IP")                      << "IP"               << "IP address";
    QTest::newRow("txtHost")                 << "txtHost"          << "0.0.0.0";
    QTest::newRow("Label2")                  << "Label2"           << "Port";
    QTest::newRow("txtPort")                 << "txtPort"          << "10001";
    QTest::newRow("cmdConnect")              << "cmdConnect"       << "&Connect";
    QTest::newRow("Label1")                  << "Label1"           << "Status";
    QTest::newRow("Label3")                  << "Label3"           << "Not Connected";
    QTest::newRow("Command3")                << "Command3"         << "Load Remote Settings";
    QTest::newRow("Command5")                << "Command5"         << "Clear";
    QTest::newRow("Command4")                << "Command4"         << "Clear";
    QTest::newRow("Text1")                   << "Text1"            << "0";
    QTest::newRow("Text2")                   << "Text2"            << "0";
    QTest::newRow("Command1")                << "Command1"         << "Import File";
    QTest::newRow("Command2")                << "Command2"         << "Send update to device";
    QTest::newRow("MicNumberLabel_2")        << "MicNumberLabel_2" << "Mic Amp 3";
    QTest::newRow("LimitLabel_4 in strip 1") << "LimitLabel_4"     << "Gain";
    QTest::newRow("LimitLabel_0 in strip 1") << "LimitLabel_0"     << "Limit";
    QTest::newRow("Label5_7")                << "Label5_7"         << "(dBFS)";
    QTest::newRow("Label6_1")                << "Label6_1"         << "+";
    QTest::newRow("PantomLabel_3")           << "PantomLabel_3"    << "Phantom";
    QTest::newRow("PadLabel_1")              << "PadLabel_1"       << "10dB Pad";
    QTest::newRow("FilterLabel_0")           << "FilterLabel_0"    << "HP Filter";
    QTest::newRow("Label7_2")                << "Label7_2"         << "Limiter";
    // clang-format on
}

void TestMainWindow::startupCaptionsAndTexts() {
    QFETCH(QString, name);
    QFETCH(QString, text);
    Panel panel;
    MainWindow window(panel);
    // The leading space is part of the expected title.
    QCOMPARE(window.windowTitle(), QStringLiteral(" Vaq Ostrel Quad Mic Amp Ethernet Controller"));
    QWidget* widget = window.findChild<QWidget*>(name);
    QVERIFY2(widget, qPrintable(name));
    QString shown;
    // Reads the text of whichever of the four widget types it is; a widget of any other type
    // leaves `shown` empty, so its row fails.
    if (auto* label = qobject_cast<QLabel*>(widget))
        shown = label->text();
    else if (auto* edit = qobject_cast<QLineEdit*>(widget))
        shown = edit->text();
    else if (auto* monitor = qobject_cast<QPlainTextEdit*>(widget))
        shown = monitor->toPlainText();
    else if (auto* button = qobject_cast<QPushButton*>(widget))
        shown = button->text();
    QCOMPARE(shown, text);
}

void TestMainWindow::startupSelectors() {
    Panel panel;
    MainWindow window(panel);
    for (SelectorArray array : allSelectorArrays) {
        // Gain runs 0 to 66, which is 67 entries, Limit 0 to 18, which is 19, and each other array
        // has Off and On.
        const int entries = array == SelectorArray::Gain ? 67 : array == SelectorArray::Limit ? 19 : 2;
        for (int member = 0; member < channelCount; ++member) {
            QComboBox* combo = window.selector(array, member);
            QCOMPARE(combo->objectName(), QStringLiteral("%1_%2").arg(selectorArrayName(array)).arg(member));
            QVERIFY(!combo->isEnabled());
            // -1 means nothing chosen at start, and the Panel's selector agrees.
            QCOMPARE(combo->currentIndex(), -1);
            QCOMPARE(combo->count(), entries);
            QCOMPARE(combo->itemText(entries - 1), array == SelectorArray::Gain    ? "66"
                                                   : array == SelectorArray::Limit ? "18"
                                                                                   : "On");
            QCOMPARE(combo->itemText(0), array == SelectorArray::Gain || array == SelectorArray::Limit ? "0" : "Off");
            QCOMPARE(panel.selectors.at(array, member).index(), -1);
        }
    }
    // Accessible names count strips from 1: member 1 is "Mic Amp 2".
    QCOMPARE(window.selector(SelectorArray::Phantom, 1)->accessibleName(), QStringLiteral("Mic Amp 2 Phantom"));
    QCOMPARE(window.selector(SelectorArray::Pad, 3)->accessibleName(), QStringLiteral("Mic Amp 4 10dB Pad"));
}

void TestMainWindow::geometry_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("rect");
    // clang-format off
    QTest::newRow("IP")                             << "IP"               << QRect(28, 20, 81, 17);
    QTest::newRow("txtHost")                        << "txtHost"          << QRect(116, 20, 97, 19);
    QTest::newRow("cmdConnect")                     << "cmdConnect"       << QRect(360, 12, 81, 33);
    QTest::newRow("Label3")                         << "Label3"           << QRect(524, 20, 101, 21);
    QTest::newRow("Command3")                       << "Command3"         << QRect(284, 320, 97, 37);
    QTest::newRow("Text2 below the client area")    << "Text2"            << QRect(284, 468, 191, 91);
    QTest::newRow("Command2 below the client area") << "Command2"         << QRect(584, 464, 81, 33);
    QTest::newRow("Gain_0")                         << "Gain_0"           << QRect(120, 120, 47, 21);
    QTest::newRow("Filter_3")                       << "Filter_3"         << QRect(600, 280, 47, 21);
    QTest::newRow("LimitLabel_4")                   << "LimitLabel_4"     << QRect(40, 120, 37, 21);
    QTest::newRow("PantomLabel_3")                  << "PantomLabel_3"    << QRect(520, 214, 65, 25);
    QTest::newRow("PadLabel_1")                     << "PadLabel_1"       << QRect(196, 244, 73, 25);
    QTest::newRow("MicNumberLabel_0")               << "MicNumberLabel_0" << QRect(56, 80, 87, 20);
    // clang-format on
}

void TestMainWindow::geometry() {
    QFETCH(QString, name);
    QFETCH(QRect, rect);
    Panel panel;
    MainWindow window(panel);
    QCOMPARE(window.size(), QSize(675, 364));
    // Equal minimum and maximum sizes fix the window at 675 by 364.
    QCOMPARE(window.minimumSize(), window.maximumSize()); // the edges cannot be dragged
    QWidget* widget = window.findChild<QWidget*>(name);
    QVERIFY2(widget, qPrintable(name));
    QCOMPARE(widget->geometry(), rect);
}

// Label3 shows the link state centred in a one-pixel box, on the text-field background that it fills itself.
void TestMainWindow::linkStatusLooks() {
    Panel panel;
    MainWindow window(panel);
    auto* label3 = control<QLabel>(window, "Label3");
    QCOMPARE(label3->alignment(), Qt::AlignCenter);
    QCOMPARE(label3->frameShape(), QFrame::Box);
    QCOMPARE(label3->frameWidth(), 1);
    QVERIFY(label3->autoFillBackground());
    QCOMPARE(label3->backgroundRole(), QPalette::Base);
}

void TestMainWindow::tabOrder() {
    Panel panel;
    MainWindow window(panel);
    // Disabled selectors are skipped by the tab key, so all are enabled first to see the whole
    // chain.
    for (SelectorArray array : allSelectorArrays)
        for (int member = 0; member < channelCount; ++member)
            panel.selectors.at(array, member).setEnabled(true);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    // Strip 0's five selectors come first, then the other strips array by array, with the
    // LimitOnOff ones last, not in the order the strips stand on screen.
    const QStringList expected{
        "txtHost",      "txtPort",      "cmdConnect",   "Command1", "Command2",  "Text1",     "Text2",
        "Limit_0",      "Gain_0",       "Phantom_0",    "Pad_0",    "Filter_0",  "Gain_1",    "Gain_2",
        "Gain_3",       "Limit_1",      "Limit_2",      "Limit_3",  "Phantom_1", "Phantom_2", "Phantom_3",
        "Pad_1",        "Pad_2",        "Pad_3",        "Filter_1", "Filter_2",  "Filter_3",  "LimitOnOff_0",
        "LimitOnOff_1", "LimitOnOff_2", "LimitOnOff_3", "Command3", "Command4",  "Command5"};
    QStringList visited;
    QWidget* widget = control<QWidget>(window, "txtHost");
    // The walk skips widgets that take no focus, are disabled or have no object name, so only
    // named controls are compared against the list.
    for (int i = 0; i < expected.size(); ++i) {
        visited << widget->objectName();
        widget = widget->nextInFocusChain();
        while (widget->focusPolicy() == Qt::NoFocus || !widget->isEnabled() || widget->objectName().isEmpty())
            widget = widget->nextInFocusChain();
    }
    QCOMPARE(visited, expected);

    // Disabled selectors are skipped: from Text2 the tab key goes straight to Command3.
    for (SelectorArray array : allSelectorArrays)
        for (int member = 0; member < channelCount; ++member)
            panel.selectors.at(array, member).setEnabled(false);
    // Text2 comes right before the selectors in the chain, so with all of them disabled the next
    // stop must be Command3.
    control<QPlainTextEdit>(window, "Text2")->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("Command3"));
}

void TestMainWindow::captionReadsBackExactly() {
    Panel panel;
    MainWindow window(panel);
    // The caption is kept and shown exactly, case included, since "Not connected" and "Not
    // Connected" are different states in the link tests.
    panel.label3.setText(QStringLiteral("Not connected"));
    QCOMPARE(panel.label3.text(), QStringLiteral("Not connected"));
    QCOMPARE(control<QLabel>(window, "Label3")->text(), QStringLiteral("Not connected"));
}

void TestMainWindow::clearButtonsEmptyOneBoxEach() {
    Panel panel;
    MainWindow window(panel);
    // The Panel's "\r\n" shows as "\n" in the box; the widget may follow the Panel later, hence
    // QTRY.
    panel.text1.setText(QStringLiteral("g1=5\r\n"));
    panel.text2.setText(QStringLiteral("X"));

    QTRY_COMPARE(control<QPlainTextEdit>(window, "Text1")->toPlainText(), QStringLiteral("g1=5\n"));
    // Command5 empties Text1 only; Text2 keeps its "X" until Command4.
    control<QPushButton>(window, "Command5")->click();
    QCOMPARE(panel.text1.text(), QString());
    QTRY_COMPARE(control<QPlainTextEdit>(window, "Text1")->toPlainText(), QString());
    QCOMPARE(panel.text2.text(), QStringLiteral("X"));

    control<QPushButton>(window, "Command4")->click();
    QCOMPARE(panel.text2.text(), QString());
    // Text1 stays empty: Command4 touches only Text2.
    QCOMPARE(panel.text1.text(), QString());
}

void TestMainWindow::programmaticIndexRunsClickBeforeReturning() {
    Panel panel;
    MainWindow window(panel);
    QList<std::pair<SelectorArray, int>> clicks;
    // -2 can be told apart from every index a selector holds, -1 included, so a handler that never
    // ran shows.
    int indexSeenInHandler = -2;
    QObject::connect(&panel.selectors, &SelectorBank::clicked, [&](SelectorArray array, int member) {
        clicks.append({array, member});
        indexSeenInHandler = panel.selectors.at(array, member).index();
    });

    // Setting an index in code raises clicked before setIndex returns, with the new index already
    // readable in the handler and shown in the combo.
    panel.selectors.at(SelectorArray::Limit, 3).setIndex(18);
    QCOMPARE(clicks.size(), 1); // before the setter returned, no event loop in between
    QCOMPARE(clicks.first(), std::make_pair(SelectorArray::Limit, 3));
    QCOMPARE(indexSeenInHandler, 18);
    QCOMPARE(window.selector(SelectorArray::Limit, 3)->currentIndex(), 18);

    // Setting -1, no choice, also counts as a click.
    panel.selectors.at(SelectorArray::Gain, 0).setIndex(-1);
    QCOMPARE(clicks.size(), 2);
    QCOMPARE(window.selector(SelectorArray::Gain, 0)->currentIndex(), -1);
}

void TestMainWindow::operatorPickRaisesClickEvenForSameEntry() {
    Panel panel;
    MainWindow window(panel);
    panel.selectors.at(SelectorArray::Pad, 2).setEnabled(true);
    QSignalSpy clicks(&panel.selectors, &SelectorBank::clicked);
    QComboBox* combo = window.selector(SelectorArray::Pad, 2);
    QVERIFY(combo->isEnabled());

    // Emitting activated stands for the operator's pick without opening the list. Picking the same
    // entry again still raises clicked, where QComboBox's currentIndexChanged would stay silent.
    emit combo->activated(1); // what QComboBox raises when the operator picks "On"
    QCOMPARE(panel.selectors.at(SelectorArray::Pad, 2).index(), 1);
    emit combo->activated(1);
    QCOMPARE(clicks.size(), 2);
    // The signal's second argument is the member, here 2.
    QCOMPARE(clicks.at(1).at(1).toInt(), 2);
}

void TestMainWindow::operatorEditsReachThePanel() {
    Panel panel;
    MainWindow window(panel);
    auto* host = control<QLineEdit>(window, "txtHost");
    host->selectAll();
    QTest::keyClicks(host, "::1");
    QCOMPARE(panel.txtHost.text(), QStringLiteral("::1"));
    control<QPlainTextEdit>(window, "Text2")->setPlainText(QStringLiteral("typed"));
    QCOMPARE(panel.text2.text(), QStringLiteral("typed"));

    // Typing into a monitor box goes on where the cursor is; the box is not rewritten under the operator's hands.
    auto* text1 = control<QPlainTextEdit>(window, "Text1");
    // Text1 starts as "0", so two keys typed at its end give "0ab". The waits let any
    // Panel-to-widget update run between the keys; an update that rewrote the box would lose a key
    // or move the cursor.
    text1->moveCursor(QTextCursor::End);
    QTest::keyClick(text1, Qt::Key_A);
    QTest::qWait(10);
    QTest::keyClick(text1, Qt::Key_B);
    QTest::qWait(10);
    QCOMPARE(text1->toPlainText(), QStringLiteral("0ab"));
    QCOMPARE(panel.text1.text(), QStringLiteral("0ab"));
}

void TestMainWindow::selectorsFollowThePanel() {
    Panel panel;
    MainWindow window(panel);
    panel.selectors.at(SelectorArray::Filter, 1).setEnabled(true);
    QVERIFY(window.selector(SelectorArray::Filter, 1)->isEnabled());
    QVERIFY(!window.selector(SelectorArray::Filter, 0)->isEnabled());
}

void TestMainWindow::printedLinesGoDownOneLineEach() {
    Panel panel;
    MainWindow window(panel);
    panel.printed.printLine(QStringLiteral("first"));
    // A 5000-character line is cut to PrintedText::maxLineLength.
    panel.printed.printLine(QString(5000, QLatin1Char('x')));
    QCOMPARE(panel.printed.lines().size(), 2);
    QCOMPARE(panel.printed.lines().first(), QStringLiteral("first"));
    QCOMPARE(panel.printed.lines().at(1).size(), PrintedText::maxLineLength);

    // The first line is drawn at the top-left corner: some ink appears in the first text line's band at the left,
    // where the window has no control, and the window repaints it after being covered.
    Panel blank;
    MainWindow plain(blank);
    // The 28 by 12 corner lies left of the IP label at x 28 and above its top at y 20, so any
    // change there is ink from printLine.
    const QImage before = plain.grab(QRect(0, 0, 28, 12)).toImage();
    blank.printed.printLine(QStringLiteral("WWWW"));
    const QImage after = plain.grab(QRect(0, 0, 28, 12)).toImage();
    QVERIFY(before != after);
}

void TestMainWindow::keyboardReachesEverything() {
    Panel panel;
    MainWindow window(panel);
    QSignalSpy connectClicks(&window, &MainWindow::connectClicked);
    QSignalSpy selectorClicks(&panel.selectors, &SelectorBank::clicked);
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));

    // Alt+C is the access key of "&Connect", delivered as the platform would, so that shortcuts see it.
    // The button answers its access key with an animated click, so the click comes a moment later.
    QTest::keyClick(window.windowHandle(), Qt::Key_C, Qt::AltModifier);
    QTRY_COMPARE(connectClicks.size(), 1);
    // The access key only clicks Connect: no "c" reaches the host field, which keeps its startup
    // text.
    QCOMPARE(panel.txtHost.text(), QStringLiteral("0.0.0.0"));

    // An enabled selector with the focus changes with the arrow keys, and each change is a click of that selector.
    panel.selectors.at(SelectorArray::Gain, 2).setEnabled(true);
    panel.selectors.at(SelectorArray::Gain, 2).setIndex(10);
    selectorClicks.clear();
    QComboBox* gain = window.selector(SelectorArray::Gain, 2);
    gain->setFocus();
    // Down moves 10 to 11 and two Ups move it to 9; each step is one click, three in all after the
    // clear.
    QTest::keyClick(gain, Qt::Key_Down);
    QCOMPARE(panel.selectors.at(SelectorArray::Gain, 2).index(), 11);
    QCOMPARE(selectorClicks.size(), 1);
    QTest::keyClick(gain, Qt::Key_Up);
    QTest::keyClick(gain, Qt::Key_Up);
    QCOMPARE(panel.selectors.at(SelectorArray::Gain, 2).index(), 9);
    QCOMPARE(selectorClicks.size(), 3);

    // The update buttons below the visible area take the focus from the tab key and are pressed with Space.
    QSignalSpy importClicks(&window, &MainWindow::importFileClicked);
    // Tab from cmdConnect reaches Command1, which lies below the window at y 464, and Space
    // presses it without the mouse.
    window.findChild<QWidget*>("cmdConnect")->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("Command1"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    QCOMPARE(importClicks.size(), 1);
}

void TestMainWindow::wheelLeavesSelectorsAlone_data() {
    QTest::addColumn<SelectorArray>("array");
    QTest::addColumn<bool>("focused");
    // Member 1 is strip 2 in the command, so each row's second entry, index 1, sends "=1" or "=on"
    // for strip 2.
    QTest::addColumn<QByteArray>("pickSecondEntry"); // what picking the list's second entry sends
    // clang-format off
    QTest::newRow("Gain")                << SelectorArray::Gain       << false << QByteArray("g2=1\r\n");
    QTest::newRow("Gain, focused")       << SelectorArray::Gain       << true  << QByteArray("g2=1\r\n");
    QTest::newRow("Limit")               << SelectorArray::Limit      << false << QByteArray("l2=1\r\n");
    QTest::newRow("Limit, focused")      << SelectorArray::Limit      << true  << QByteArray("l2=1\r\n");
    QTest::newRow("LimitOnOff")          << SelectorArray::LimitOnOff << false << QByteArray("l2=on\r\n");
    QTest::newRow("LimitOnOff, focused") << SelectorArray::LimitOnOff << true  << QByteArray("l2=on\r\n");
    QTest::newRow("Phantom")             << SelectorArray::Phantom    << false << QByteArray("ph2=on\r\n");
    QTest::newRow("Phantom, focused")    << SelectorArray::Phantom    << true  << QByteArray("ph2=on\r\n");
    QTest::newRow("Pad")                 << SelectorArray::Pad        << false << QByteArray("p2=on\r\n");
    QTest::newRow("Pad, focused")        << SelectorArray::Pad        << true  << QByteArray("p2=on\r\n");
    QTest::newRow("Filter")              << SelectorArray::Filter     << false << QByteArray("f2=on\r\n");
    QTest::newRow("Filter, focused")     << SelectorArray::Filter     << true  << QByteArray("f2=on\r\n");
    // clang-format on
}

// A stray turn of the wheel over a closed list must not change the amplifier (phantom power switched on by a scroll
// can damage equipment); opening the list and picking an entry sends that one setting.
void TestMainWindow::wheelLeavesSelectorsAlone() {
    QFETCH(SelectorArray, array);
    QFETCH(bool, focused);
    QFETCH(QByteArray, pickSecondEntry);
    Panel panel;
    MainWindow window(panel);
    FakeSocket socket;
    RecordingMessageBox messages;
    DeviceLink link(panel, socket, messages);
    socket.setState(Socket::Connected);
    Selector& selector = panel.selectors.at(array, 1);
    selector.setEnabled(true);
    // Setting index 0 is a click too and may already send, so the record is cleared afterwards and
    // only what the wheel or the pick sends is compared.
    selector.setIndex(0);
    socket.sent.clear();
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));

    QComboBox* combo = window.selector(array, 1);
    QWidget* elsewhere = control<QWidget>(window, "txtHost");
    (focused ? static_cast<QWidget*>(combo) : elsewhere)->setFocus();
    QTRY_VERIFY(focused ? combo->hasFocus() : elsewhere->hasFocus());

    // Three notches towards the next entries, delivered through the application.
    const QPointF inside = QRectF(combo->rect()).center();
    for (int notch = 0; notch < 3; ++notch) {
        // An angle delta of -120 is one notch turned down, towards later entries.
        QWheelEvent wheel(inside, combo->mapToGlobal(inside), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(combo, &wheel);
    }
    // Lets anything the wheel events queued run before the checks.
    QCoreApplication::processEvents();
    QCOMPARE(socket.sent, QByteArrayList());
    QCOMPARE(selector.index(), 0);
    QCOMPARE(combo->currentIndex(), 0);

    combo->showPopup();
    QAbstractItemView* list = combo->view();
    QTRY_VERIFY(list->isVisible());
    const QModelIndex second = list->model()->index(1, 0);
    // The centre of the second entry's visible part, in case the popup clips it.
    const QPoint onSecond = list->visualRect(second).intersected(list->viewport()->rect()).center();
    QTest::mouseMove(list->viewport(), onSecond);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, onSecond);
    QTRY_VERIFY(!list->isVisible());
    QCOMPARE(socket.sent, QByteArrayList{pickSecondEntry});
    QCOMPARE(selector.index(), 1);
    // A single pick shows no message box.
    QVERIFY(messages.messages.isEmpty());
}

void TestMainWindow::updateStatusShowsWholeCaption_data() {
    QTest::addColumn<QString>("caption");
    QTest::newRow("at start") << "Status";
    QTest::newRow("after a good import") << "Update imported ok";
    QTest::newRow("after a failed import") << "Import failed";
}

void TestMainWindow::updateStatusShowsWholeCaption() {
    QFETCH(QString, caption);
    Panel panel;
    MainWindow window(panel);
    panel.label1.setText(caption);
    auto* label = control<QLabel>(window, "Label1");
    QCOMPARE(label->text(), caption);
    QCOMPARE(label->toolTip(), caption);
    // Label1 is fixed at 53 pixels wide, so captions such as "Update imported ok" must wrap to
    // fit.
    QCOMPARE(label->pos(), QPoint(472, 20));
    QCOMPARE(label->width(), 53);

    // The label's own alignment plus word wrap, so boundingRect measures the text as the label
    // lays it out.
    const int flags = Qt::TextWordWrap | label->alignment();
    auto wrapped = [&](const QFont& font) {
        return QFontMetrics(font).boundingRect(label->contentsRect(), flags, caption);
    };
    const QRect text = wrapped(label->font());
    QVERIFY2(label->contentsRect().contains(text),
             qPrintable(QStringLiteral("%1 needs %2x%3").arg(caption).arg(text.width()).arg(text.height())));
    // A smaller font only where the caption needs it: a quarter point more would not fit the room there is.
    if (label->font().pointSizeF() < labelFontSize) {
        QFont larger = label->font();
        larger.setPointSizeF(larger.pointSizeF() + 0.25);
        // 52 pixels is the room from the label's top at y 20 down to the strip frames at y 72.
        const QRect room(label->contentsRect().topLeft(), QSize(label->contentsRect().width(), 52));
        QVERIFY(!room.contains(wrapped(larger)));
    }

    QVERIFY(label->geometry().bottom() < 72); // the strip frames begin at y 72
    const QRect textInWindow = text.translated(label->pos());
    for (QWidget* other : window.findChildren<QWidget*>()) {
        // Unnamed and hidden widgets are no controls the caption could cover, so they are skipped.
        if (other == label || other->objectName().isEmpty() || !other->isVisibleTo(&window))
            continue;
        const QRect place(other->mapTo(&window, QPoint(0, 0)), other->size());
        QVERIFY2(!textInWindow.intersects(place), qPrintable(other->objectName()));
        // Label3 begins one pixel before Label1 ends, as placed in the design; nothing else is shared.
        const QRect shared = label->geometry().intersected(place);
        QVERIFY2(shared.isEmpty() || (other->objectName() == QStringLiteral("Label3") && shared.width() == 1),
                 qPrintable(other->objectName()));
    }
}

void TestMainWindow::linkStatusOnTextFieldColour() {
    Panel panel;
    MainWindow window(panel);
    QPalette palette = window.palette();
    // Window and Base get distinct colours, so the pixel shows which role fills Label3.
    palette.setColor(QPalette::Window, Qt::darkGray);
    palette.setColor(QPalette::Base, Qt::yellow);
    window.setPalette(palette);
    auto* label3 = control<QLabel>(window, "Label3");
    // Inside the border, away from the centred caption.
    QCOMPARE(label3->grab().toImage().pixelColor(3, 3), QColor(Qt::yellow));
}

void TestMainWindow::wholeWindowBringsTheControlsBelowWithinReach() {
    Panel panel;
    MainWindow window(panel);
    QSignalSpy importClicks(&window, &MainWindow::importFileClicked);
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    auto* import = control<QPushButton>(window, "Command1");
    // Command1 starts at y 464, below the 364-pixel window.
    const QRect importPlace(488, 464, 81, 33);
    QCOMPARE(import->geometry(), importPlace);

    // At the design's size the button lies below the window, where the mouse cannot reach it.
    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, importPlace.center());
    QCOMPARE(importClicks.size(), 0);

    // F11 switches full screen on and off, as the second press below shows.
    QTest::keyClick(window.windowHandle(), Qt::Key_F11);
    QTRY_VERIFY(window.isFullScreen());
    QTRY_VERIFY(window.rect().contains(importPlace));
    QCOMPARE(import->geometry(), importPlace); // every control keeps its place
    // A window manager holds a window to the size limits it is given, also on its way to full screen.
    const QSize screen = window.screen()->size();
    QVERIFY(window.maximumWidth() >= screen.width() && window.maximumHeight() >= screen.height());
    QCOMPARE(window.wholeWindowAction()->text(), QStringLiteral("Back to normal size"));
    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, importPlace.center());
    QCOMPARE(importClicks.size(), 1);

    QTest::keyClick(window.windowHandle(), Qt::Key_F11);
    QTRY_VERIFY(!window.isFullScreen());
    // Back at the fixed size of 364 high, Command1 is again out of reach.
    QTRY_COMPARE(window.size(), QSize(675, 364));
    QCOMPARE(window.minimumSize(), window.maximumSize()); // the edges cannot be dragged again
    QCOMPARE(window.wholeWindowAction()->text(), QStringLiteral("Show the whole window"));
}

void TestMainWindow::rightClickOffersTheWholeWindow() {
    Panel panel;
    MainWindow window(panel);
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));

    // The menu runs its own event loop: read it and pick the entry from inside.
    QStringList entries;
    // The shot fires inside the menu's own loop, reads its entries and triggers the first one.
    // With no popup open it returns at once, leaving `entries` empty, so the comparison below
    // fails.
    QTimer::singleShot(0, &window, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu)
            return;
        for (QAction* action : menu->actions())
            entries << action->text();
        menu->actions().constFirst()->trigger();
        menu->close();
    });
    // A right click on the window's surface, in the empty band above the strips.
    QTest::mouseClick(window.windowHandle(), Qt::RightButton, {}, QPoint(300, 60));
    QCOMPARE(entries, QStringList{QStringLiteral("Show the whole window")});
    QTRY_VERIFY(window.isFullScreen());
}

// The text colour a selector should show: the palette's own, the window's placeholder colour, or a
// red.
enum class Shade { Normal, Subdued, Red };
Q_DECLARE_METATYPE(Shade)

void TestMainWindow::selectorTextColours_data() {
    QTest::addColumn<SelectorArray>("array");
    QTest::addColumn<int>("index");
    QTest::addColumn<bool>("awaitingAnswer");
    QTest::addColumn<Shade>("shade");
    // clang-format off
    QTest::newRow("phantom on")            << SelectorArray::Phantom    <<  1 << false << Shade::Red;
    QTest::newRow("phantom off")           << SelectorArray::Phantom    <<  0 << false << Shade::Normal;
    QTest::newRow("phantom not chosen")    << SelectorArray::Phantom    << -1 << false << Shade::Normal;
    QTest::newRow("pad on is not red")     << SelectorArray::Pad        <<  1 << false << Shade::Normal;
    QTest::newRow("limiter on is not red") << SelectorArray::LimitOnOff <<  1 << false << Shade::Normal;
    QTest::newRow("gain 1 is not red")     << SelectorArray::Gain       <<  1 << false << Shade::Normal;
    QTest::newRow("gain awaiting its X")   << SelectorArray::Gain       << 30 << true  << Shade::Subdued;
    QTest::newRow("phantom on awaiting")   << SelectorArray::Phantom    <<  1 << true  << Shade::Subdued;
    // clang-format on
}

void TestMainWindow::selectorTextColours() {
    QFETCH(SelectorArray, array);
    QFETCH(int, index);
    QFETCH(bool, awaitingAnswer);
    QFETCH(Shade, shade);
    Panel panel;
    MainWindow window(panel);
    QComboBox* combo = window.selector(array, 2);
    auto textColour = [combo](QPalette::ColorRole role) {
        return combo->palette().color(QPalette::Active, role);
    };
    const QColor normal = textColour(QPalette::ButtonText);
    // The subdued shade is the window's PlaceholderText colour; it must differ from the normal
    // colour, or the Subdued rows would prove nothing.
    const QColor subdued = window.palette().color(QPalette::Active, QPalette::PlaceholderText);
    QVERIFY(normal != subdued);

    Selector& selector = panel.selectors.at(array, 2);
    selector.setEnabled(true);
    selector.setIndex(index);
    selector.setAwaitingAnswer(awaitingAnswer);
    // Both ButtonText and Text are checked, so the shade holds whichever role draws the text.
    for (QPalette::ColorRole role : {QPalette::ButtonText, QPalette::Text}) {
        const QColor colour = textColour(role);
        switch (shade) {
        case Shade::Normal:
            QCOMPARE(colour, window.palette().color(QPalette::Active, role));
            break;
        case Shade::Subdued:
            QCOMPARE(colour, subdued);
            break;
        case Shade::Red:
            // Red is checked by range, not by one exact colour.
            QVERIFY2(colour.red() >= 160 && colour.green() < 64 && colour.blue() < 64, qPrintable(colour.name()));
            break;
        }
    }
    // The answer restores the colour the entry itself calls for.
    selector.setAwaitingAnswer(false);
    // Index 0 is off for the on/off arrays, so the normal colour must come back in every row.
    selector.setIndex(0);
    QCOMPARE(textColour(QPalette::ButtonText), normal);
    // Only strip 3 changed.
    QCOMPARE(window.selector(array, 1)->palette().color(QPalette::Active, QPalette::ButtonText), normal);
}

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
