#include "OscFeedback.h"
#include "OscTranslation.h"

#include <QtTest>

Q_DECLARE_METATYPE(OscArgument)
Q_DECLARE_METATYPE(OscRequest::Kind)
Q_DECLARE_METATYPE(SettingCommand)

// What each OSC message asks of the hub, and what the hub tells subscribers, without a network. Amplifier 3 is named
// "4", so that a name wins over a number.
class TestOscTranslation : public QObject {
    Q_OBJECT

    using Args = QList<OscArgument>;
    using Changes = QList<SettingCommand>;

    static OscRules rules(bool allowPhantom = false) {
        return {{"stage-left", "stage-right", "4", "drums"}, allowPhantom};
    }

    static OscArgument i(qint64 value) { return OscArgument::fromInt(value); }
    static OscArgument f(double value) { return OscArgument::fromFloat(value); }
    static OscArgument b(bool value) { return OscArgument::fromBool(value); }
    static OscArgument s(const char* value) { return OscArgument::fromString(value); }

    static Changes allFour(ChannelSetting setting, int value) {
        return {{1, setting, value}, {2, setting, value}, {3, setting, value}, {4, setting, value}};
    }

private slots:
    void changes_data() {
        QTest::addColumn<QByteArray>("address");
        QTest::addColumn<OscArgument>("argument");
        QTest::addColumn<int>("amplifier");
        QTest::addColumn<Changes>("changes");

        using CS = ChannelSetting;
        // clang-format off
        QTest::newRow("int gain")              << QByteArray("/ostrel/1/2/gain")        << i(30)     << 0 << Changes{{2, CS::Gain, 30}};
        QTest::newRow("gain 0")                << QByteArray("/ostrel/1/1/gain")        << i(0)      << 0 << Changes{{1, CS::Gain, 0}};
        QTest::newRow("gain 66")               << QByteArray("/ostrel/1/4/gain")        << i(66)     << 0 << Changes{{4, CS::Gain, 66}};
        QTest::newRow("int64 gain")            << QByteArray("/ostrel/1/1/gain")        << OscArgument{'h', 12, 0.0, {}} << 0 << Changes{{1, CS::Gain, 12}};
        QTest::newRow("float gain rounds up")  << QByteArray("/ostrel/1/1/gain")        << f(29.5)   << 0 << Changes{{1, CS::Gain, 30}};
        QTest::newRow("float gain rounds down") << QByteArray("/ostrel/1/1/gain")       << f(29.49)  << 0 << Changes{{1, CS::Gain, 29}};
        QTest::newRow("double limit")          << QByteArray("/ostrel/1/3/limit")       << OscArgument{'d', 0, 17.6, {}} << 0 << Changes{{3, CS::Limit, 18}};
        QTest::newRow("by name")               << QByteArray("/ostrel/stage-right/1/gain") << i(5)   << 1 << Changes{{1, CS::Gain, 5}};
        QTest::newRow("by number")             << QByteArray("/ostrel/2/1/gain")        << i(5)      << 1 << Changes{{1, CS::Gain, 5}};
        QTest::newRow("name wins over number") << QByteArray("/ostrel/4/1/gain")        << i(5)      << 2 << Changes{{1, CS::Gain, 5}};
        QTest::newRow("number of the last")    << QByteArray("/ostrel/drums/1/pad")     << i(1)      << 3 << Changes{{1, CS::Pad, 1}};
        QTest::newRow("limiter int 1")         << QByteArray("/ostrel/1/1/limiter")     << i(1)      << 0 << Changes{{1, CS::Limiter, 1}};
        QTest::newRow("pad float 1.0")         << QByteArray("/ostrel/1/2/pad")         << f(1.0)    << 0 << Changes{{2, CS::Pad, 1}};
        QTest::newRow("pad float 0.0")         << QByteArray("/ostrel/1/2/pad")         << f(0.0)    << 0 << Changes{{2, CS::Pad, 0}};
        QTest::newRow("filter true")           << QByteArray("/ostrel/1/3/filter")      << b(true)   << 0 << Changes{{3, CS::Filter, 1}};
        QTest::newRow("filter false")          << QByteArray("/ostrel/1/3/filter")      << b(false)  << 0 << Changes{{3, CS::Filter, 0}};
        QTest::newRow("limiter \"on\"")        << QByteArray("/ostrel/1/4/limiter")     << s("on")   << 0 << Changes{{4, CS::Limiter, 1}};
        QTest::newRow("pad \"off\"")           << QByteArray("/ostrel/1/4/pad")         << s("off")  << 0 << Changes{{4, CS::Pad, 0}};
        QTest::newRow("filter \"ON\"")         << QByteArray("/ostrel/1/4/filter")      << s("ON")   << 0 << Changes{{4, CS::Filter, 1}};
        QTest::newRow("all channels gain")     << QByteArray("/ostrel/1/*/gain")        << i(40)     << 0 << allFour(CS::Gain, 40);
        QTest::newRow("all channels pad")      << QByteArray("/ostrel/drums/*/pad")     << s("on")   << 3 << allFour(CS::Pad, 1);
        QTest::newRow("gain norm 0")           << QByteArray("/ostrel/1/1/gain/norm")   << f(0.0)    << 0 << Changes{{1, CS::Gain, 0}};
        QTest::newRow("gain norm 1")           << QByteArray("/ostrel/1/1/gain/norm")   << f(1.0)    << 0 << Changes{{1, CS::Gain, 66}};
        QTest::newRow("gain norm 0.5")         << QByteArray("/ostrel/1/1/gain/norm")   << f(0.5)    << 0 << Changes{{1, CS::Gain, 33}};
        QTest::newRow("gain norm int 1")       << QByteArray("/ostrel/1/1/gain/norm")   << i(1)      << 0 << Changes{{1, CS::Gain, 66}};
        QTest::newRow("limit norm 0.5")        << QByteArray("/ostrel/1/1/limit/norm")  << f(0.5)    << 0 << Changes{{1, CS::Limit, 9}};
        QTest::newRow("all channels norm")     << QByteArray("/ostrel/1/*/gain/norm")   << f(0.25)   << 0 << allFour(CS::Gain, 17);
        // clang-format on
    }
    void changes() {
        QFETCH(QByteArray, address);
        QFETCH(OscArgument, argument);
        QFETCH(int, amplifier);
        QFETCH(Changes, changes);

        const OscRequest request = translateOscMessage({address, {argument}}, rules());
        QVERIFY2(request.kind == OscRequest::Kind::Change, qPrintable(request.reason));
        QCOMPARE(request.amplifier, amplifier);
        QCOMPARE(request.changes, changes);
    }

    void refusals_data() {
        QTest::addColumn<QByteArray>("address");
        QTest::addColumn<Args>("arguments");
        QTest::addColumn<QString>("reasonPart");

        // clang-format off
        QTest::newRow("other root")            << QByteArray("/mixer/1/1/gain")     << Args{i(1)}       << "unknown address /mixer/1/1/gain";
        QTest::newRow("no slash")              << QByteArray("ostrel/1/1/gain")     << Args{i(1)}       << "unknown address";
        QTest::newRow("root alone")            << QByteArray("/ostrel")             << Args{}           << "unknown address";
        QTest::newRow("unknown top word")      << QByteArray("/ostrel/ping")        << Args{}           << "unknown address";
        QTest::newRow("too deep")              << QByteArray("/ostrel/1/1/gain/norm/x") << Args{f(0.5)} << "unknown address";
        QTest::newRow("norm misspelt")         << QByteArray("/ostrel/1/1/gain/normal") << Args{f(0.5)} << "unknown address";
        QTest::newRow("amplifier 5 of 4")      << QByteArray("/ostrel/5/1/gain")    << Args{i(1)}       << "no amplifier \"5\"";
        QTest::newRow("amplifier 0")           << QByteArray("/ostrel/0/1/gain")    << Args{i(1)}       << "no amplifier \"0\"";
        QTest::newRow("amplifier 01")          << QByteArray("/ostrel/01/1/gain")   << Args{i(1)}       << "no amplifier \"01\"";
        QTest::newRow("unknown name")          << QByteArray("/ostrel/bass/1/gain") << Args{i(1)}       << "1 to 4";
        QTest::newRow("name in other case")    << QByteArray("/ostrel/Drums/1/gain") << Args{i(1)}      << "no amplifier \"Drums\"";
        QTest::newRow("channel 0")             << QByteArray("/ostrel/1/0/gain")    << Args{i(1)}       << "no channel \"0\"";
        QTest::newRow("channel 5")             << QByteArray("/ostrel/1/5/gain")    << Args{i(1)}       << "no channel \"5\"";
        QTest::newRow("channel 12")            << QByteArray("/ostrel/1/12/gain")   << Args{i(1)}       << "no channel \"12\"";
        QTest::newRow("channel pattern")       << QByteArray("/ostrel/1/[1-2]/gain") << Args{i(1)}      << "no channel";
        QTest::newRow("unknown row")           << QByteArray("/ostrel/1/1/volume")  << Args{i(1)}       << "no row \"volume\"";
        QTest::newRow("norm of a switch")      << QByteArray("/ostrel/1/1/pad/norm") << Args{f(1.0)}    << "no norm";
        QTest::newRow("no value")              << QByteArray("/ostrel/1/1/gain")    << Args{}           << "one value, not 0";
        QTest::newRow("two values")            << QByteArray("/ostrel/1/1/pad")     << Args{i(1), i(0)} << "one value, not 2";
        QTest::newRow("gain 67")               << QByteArray("/ostrel/1/1/gain")    << Args{i(67)}      << "67 is out of range 0 to 66";
        QTest::newRow("gain -1")               << QByteArray("/ostrel/1/1/gain")    << Args{i(-1)}      << "out of range 0 to 66";
        QTest::newRow("gain 66.5 rounds to 67") << QByteArray("/ostrel/1/1/gain")   << Args{f(66.5)}    << "out of range";
        QTest::newRow("gain -0.6")             << QByteArray("/ostrel/1/1/gain")    << Args{f(-0.6)}    << "out of range";
        QTest::newRow("gain huge float")       << QByteArray("/ostrel/1/1/gain")    << Args{f(1e30)}    << "out of range";
        QTest::newRow("gain huge int")         << QByteArray("/ostrel/1/1/gain")    << Args{OscArgument{'h', 1LL << 40, 0.0, {}}} << "out of range";
        QTest::newRow("gain NaN")              << QByteArray("/ostrel/1/1/gain")    << Args{f(qQNaN())} << "takes a number";
        QTest::newRow("gain infinity")         << QByteArray("/ostrel/1/1/gain")    << Args{f(qInf())}  << "takes a number";
        QTest::newRow("limit 19")              << QByteArray("/ostrel/1/1/limit")   << Args{i(19)}      << "out of range 0 to 18";
        QTest::newRow("gain boolean")          << QByteArray("/ostrel/1/1/gain")    << Args{b(true)}    << "takes a number, not a boolean";
        QTest::newRow("gain string")           << QByteArray("/ostrel/1/1/gain")    << Args{s("30")}    << "takes a number, not a string";
        QTest::newRow("gain nil")              << QByteArray("/ostrel/1/1/gain")    << Args{OscArgument{}} << "type 'N'";
        QTest::newRow("norm 1.01")             << QByteArray("/ostrel/1/1/gain/norm") << Args{f(1.01)}  << "out of range 0.0 to 1.0";
        QTest::newRow("norm -0.1")             << QByteArray("/ostrel/1/1/gain/norm") << Args{f(-0.1)}  << "out of range 0.0 to 1.0";
        QTest::newRow("norm int 2")            << QByteArray("/ostrel/1/1/gain/norm") << Args{i(2)}     << "out of range 0.0 to 1.0";
        QTest::newRow("switch 2")              << QByteArray("/ostrel/1/1/pad")     << Args{i(2)}       << "out of range";
        QTest::newRow("switch -1")             << QByteArray("/ostrel/1/1/pad")     << Args{i(-1)}      << "out of range";
        QTest::newRow("switch 1.6")            << QByteArray("/ostrel/1/1/filter")  << Args{f(1.6)}     << "out of range";
        QTest::newRow("switch word")           << QByteArray("/ostrel/1/1/limiter") << Args{s("yes")}   << "\"on\" or \"off\", not \"yes\"";
        QTest::newRow("switch nil")            << QByteArray("/ostrel/1/1/limiter") << Args{OscArgument{}} << "type 'N'";
        QTest::newRow("phantom on")            << QByteArray("/ostrel/1/1/phantom") << Args{i(1)}       << "--osc-allow-phantom";
        QTest::newRow("phantom off")           << QByteArray("/ostrel/1/1/phantom") << Args{s("off")}   << "--osc-allow-phantom";
        QTest::newRow("phantom on all")        << QByteArray("/ostrel/1/*/phantom") << Args{b(true)}    << "--osc-allow-phantom";
        QTest::newRow("subscribe port 0")      << QByteArray("/ostrel/subscribe")   << Args{i(0)}       << "port 0 is out of range";
        QTest::newRow("reply without port")    << QByteArray("/ostrel/reply")       << Args{}           << "/ostrel/reply takes one int";
        QTest::newRow("reply port 0")          << QByteArray("/ostrel/reply")       << Args{i(0)}       << "/ostrel/reply takes one int";
        QTest::newRow("reply port 65536")      << QByteArray("/ostrel/reply")       << Args{i(65536)}   << "/ostrel/reply takes one int";
        QTest::newRow("reply port as text")    << QByteArray("/ostrel/reply")       << Args{s("9000")}  << "/ostrel/reply takes one int";
        QTest::newRow("subscribe port 65536")  << QByteArray("/ostrel/subscribe")   << Args{i(65536)}   << "out of range 1 to 65535";
        QTest::newRow("get of no amplifier")   << QByteArray("/ostrel/9/get")       << Args{}           << "no amplifier \"9\"";
        QTest::newRow("get with more")         << QByteArray("/ostrel/1/get/now")   << Args{}           << "no channel \"get\"";
        // clang-format on
    }
    void refusals() {
        QFETCH(QByteArray, address);
        QFETCH(Args, arguments);
        QFETCH(QString, reasonPart);

        const OscRequest request = translateOscMessage({address, arguments}, rules());
        QCOMPARE(request.kind, OscRequest::Kind::Refused);
        QVERIFY2(request.reason.contains(reasonPart), qPrintable(request.reason));
        QVERIFY(request.changes.isEmpty());
    }

    void phantomWithTheOption() {
        const OscRequest request = translateOscMessage({"/ostrel/2/*/phantom", {s("on")}}, rules(true));
        QVERIFY2(request.kind == OscRequest::Kind::Change, qPrintable(request.reason));
        QCOMPARE(request.amplifier, 1);
        QCOMPARE(request.changes, allFour(ChannelSetting::Phantom, 1));
        // The option opens phantom power only; ranges still hold.
        QCOMPARE(translateOscMessage({"/ostrel/2/1/phantom", {i(2)}}, rules(true)).kind, OscRequest::Kind::Refused);
    }

    void queries_data() {
        QTest::addColumn<QByteArray>("address");
        QTest::addColumn<Args>("arguments");
        QTest::addColumn<OscRequest::Kind>("kind");
        QTest::addColumn<int>("amplifier");
        QTest::addColumn<int>("replyPort");

        using K = OscRequest::Kind;
        // clang-format off
        QTest::newRow("get")                   << QByteArray("/ostrel/2/get")         << Args{}        << K::Get       << 1  << -1;
        QTest::newRow("get by a button press") << QByteArray("/ostrel/drums/get")     << Args{f(1.0)}  << K::Get       << 3  << -1;
        QTest::newRow("link")                  << QByteArray("/ostrel/stage-left/link") << Args{}      << K::Link      << 0  << -1;
        QTest::newRow("retry by a button")     << QByteArray("/ostrel/drums/retry")   << Args{i(1)}    << K::Retry     << 3  << -1;
        QTest::newRow("subscribe")             << QByteArray("/ostrel/subscribe")     << Args{}        << K::Subscribe << -1 << -1;
        QTest::newRow("reply")                 << QByteArray("/ostrel/reply")         << Args{i(9000)} << K::Reply     << -1 << 9000;
        QTest::newRow("subscribe with port")   << QByteArray("/ostrel/subscribe")     << Args{i(9000)} << K::Subscribe << -1 << 9000;
        QTest::newRow("subscribe by a button") << QByteArray("/ostrel/subscribe")     << Args{f(1.0)}  << K::Subscribe << -1 << -1;
        // clang-format on
    }
    void queries() {
        QFETCH(QByteArray, address);
        QFETCH(Args, arguments);
        QFETCH(OscRequest::Kind, kind);
        QFETCH(int, amplifier);
        QFETCH(int, replyPort);

        const OscRequest request = translateOscMessage({address, arguments}, rules());
        QVERIFY2(request.kind == kind, qPrintable(request.reason));
        QCOMPARE(request.amplifier, amplifier);
        QCOMPARE(request.replyPort ? int(*request.replyPort) : -1, replyPort);
        QVERIFY(request.changes.isEmpty());
    }

    // The whole state goes out as the addresses a client sends, so that a surface's controls follow.
    void wholeStateAsAddresses() {
        AmplifierState state;
        state.channels[1] = {33, 9, true, false, true, false};
        const QList<OscMessage> messages = settingsMessages("stage-left", state);
        QCOMPARE(messages.size(), 4 * 8);
        // clang-format off
        const QList<OscMessage> channel2{
            {"/ostrel/stage-left/2/gain",       {i(33)}},
            {"/ostrel/stage-left/2/gain/norm",  {f(0.5)}},
            {"/ostrel/stage-left/2/limit",      {i(9)}},
            {"/ostrel/stage-left/2/limit/norm", {f(0.5)}},
            {"/ostrel/stage-left/2/limiter",    {i(1)}},
            {"/ostrel/stage-left/2/phantom",    {i(0)}},
            {"/ostrel/stage-left/2/pad",        {i(1)}},
            {"/ostrel/stage-left/2/filter",     {i(0)}},
        };
        // clang-format on
        QCOMPARE(messages.mid(8, 8), channel2);
        // What the hub sends back is what it takes: each message read back asks for the value it reports.
        for (const OscMessage& message : messages) {
            const OscRequest request = translateOscMessage(message, rules(true));
            QVERIFY2(request.kind == OscRequest::Kind::Change, qPrintable(request.reason));
            const SettingCommand& change = request.changes.front();
            AmplifierState changed = state;
            applySettingCommand(changed, change);
            QVERIFY2(changed == state, message.address.constData());
        }
    }

    void onlyChangesAfterAChange() {
        AmplifierState before;
        AmplifierState after = before;
        after.channels[3].gain = 66;
        after.channels[0].phantom = true;
        const QList<OscMessage> expected{{"/ostrel/drums/1/phantom", {i(1)}},
                                         {"/ostrel/drums/4/gain", {i(66)}},
                                         {"/ostrel/drums/4/gain/norm", {f(1.0)}}};
        QCOMPARE(changedSettingsMessages("drums", before, after), expected);
        QVERIFY(changedSettingsMessages("drums", after, after).isEmpty());
    }

    // A step for an encoder or a button: a whole number either way, rounded, within the level's top, not 0.
    void steps_data() {
        QTest::addColumn<QByteArray>("address");
        QTest::addColumn<OscArgument>("argument");
        QTest::addColumn<Changes>("changes");
        QTest::addColumn<QString>("refusal");

        using CS = ChannelSetting;
        // clang-format off
        QTest::newRow("gain up")         << QByteArray("/ostrel/1/2/gain/step")  << i(3)     << Changes{{2, CS::Gain, 3}}       << QString();
        QTest::newRow("gain down float") << QByteArray("/ostrel/1/2/gain/step")  << f(-2.6)  << Changes{{2, CS::Gain, -3}}      << QString();
        QTest::newRow("limit, all")      << QByteArray("/ostrel/1/*/limit/step") << i(-18)   << allFour(CS::Limit, -18)         << QString();
        QTest::newRow("gain 67")         << QByteArray("/ostrel/1/2/gain/step")  << i(67)    << Changes{}                       << "a step is -66 to 66, not 0";
        QTest::newRow("limit 19")        << QByteArray("/ostrel/1/2/limit/step") << i(-19)   << Changes{}                       << "a step is -18 to 18, not 0";
        QTest::newRow("zero")            << QByteArray("/ostrel/1/2/gain/step")  << f(0.4)   << Changes{}                       << "not 0";
        QTest::newRow("string")          << QByteArray("/ostrel/1/2/gain/step")  << s("up")  << Changes{}                       << "takes a number, not a string";
        QTest::newRow("switch")          << QByteArray("/ostrel/1/2/pad/step")   << i(1)     << Changes{}                       << "pad is a switch and has no step";
        // clang-format on
    }
    void steps() {
        QFETCH(QByteArray, address);
        QFETCH(OscArgument, argument);
        QFETCH(Changes, changes);
        QFETCH(QString, refusal);

        const OscRequest request = translateOscMessage({address, {argument}}, rules());
        if (!refusal.isEmpty()) {
            QCOMPARE(request.kind, OscRequest::Kind::Refused);
            QVERIFY2(request.reason.contains(refusal), qPrintable(request.reason));
            return;
        }
        QVERIFY2(request.kind == OscRequest::Kind::Change, qPrintable(request.reason));
        QVERIFY(request.step);
        QCOMPARE(request.changes, changes);
        QVERIFY(!translateOscMessage({"/ostrel/1/2/gain", {i(3)}}, rules()).step);
    }

    // Links as text, both ways: what the hub tells subscribers is what it takes.
    void channelLinks_data() {
        QTest::addColumn<Args>("arguments");
        QTest::addColumn<QList<QList<int>>>("links");
        QTest::addColumn<QString>("told");

        using L = QList<QList<int>>;
        // clang-format off
        QTest::newRow("pairs")         << Args{s("1-2,3-4")}   << L{{1, 2}, {3, 4}}  << "1-2,3-4";
        QTest::newRow("one pair")      << Args{s("3-4")}       << L{{3, 4}}          << "3-4";
        QTest::newRow("spaced")        << Args{s(" 1-2, 3-4")} << L{{1, 2}, {3, 4}}  << "1-2,3-4";
        QTest::newRow("range of four") << Args{s("1-4")}       << L{{1, 2, 3, 4}}    << "all";
        QTest::newRow("all")           << Args{s("ALL")}       << L{{1, 2, 3, 4}}    << "all";
        QTest::newRow("none")          << Args{s("none")}      << L{}                << "none";
        QTest::newRow("middle pair")   << Args{s("2-3")}       << L{{2, 3}}          << "2-3";
        QTest::newRow("one channel")   << Args{s("2")}         << L{}                << QString();
        QTest::newRow("backwards")     << Args{s("2-1")}       << L{}                << QString();
        QTest::newRow("channel 5")     << Args{s("4-5")}       << L{}                << QString();
        QTest::newRow("empty group")   << Args{s("1-2,")}      << L{}                << QString();
        QTest::newRow("an int")        << Args{i(12)}          << L{}                << QString();
        QTest::newRow("nothing")       << Args{}               << L{}                << QString();
        // clang-format on
    }
    void channelLinks() {
        QFETCH(Args, arguments);
        QFETCH(QList<QList<int>>, links);
        QFETCH(QString, told);

        const OscRequest request = translateOscMessage({"/ostrel/drums/links", arguments}, rules());
        if (told.isEmpty()) {
            QCOMPARE(request.kind, OscRequest::Kind::Refused);
            QVERIFY2(request.reason.contains("\"1-2,3-4\""), qPrintable(request.reason));
            return;
        }
        QVERIFY2(request.kind == OscRequest::Kind::Links, qPrintable(request.reason));
        QCOMPARE(request.amplifier, 3);
        QCOMPARE(request.links, links);
        QCOMPARE(linksMessage("drums", links), (OscMessage{"/ostrel/drums/links", {s(told.toUtf8().constData())}}));
        QCOMPARE(translateOscMessage(linksMessage("drums", links), rules()).links, links);
    }

    void linkAndError() {
        QCOMPARE(linkMessage("drums", OscLink::Up), (OscMessage{"/ostrel/drums/link", {s("up")}}));
        QCOMPARE(linkMessage("drums", OscLink::Down), (OscMessage{"/ostrel/drums/link", {s("down")}}));
        QCOMPARE(linkMessage("drums", OscLink::Updating), (OscMessage{"/ostrel/drums/link", {s("updating")}}));
        QCOMPARE(changedWhileAwayMessage("drums", 3), (OscMessage{"/ostrel/drums/changed", {i(3)}}));
        QCOMPARE(errorMessage("/ostrel/9/1/gain", "there is no amplifier"),
                 (OscMessage{"/ostrel/error", {s("/ostrel/9/1/gain"), s("there is no amplifier")}}));
    }
};

QTEST_GUILESS_MAIN(TestOscTranslation)
#include "tst_osctranslation.moc"
