/*
 * Checks the settings string codec and the reply built around it. encodeSettings turns an
 * AmplifierState and four group leads into a 28-character text, and decodeSettings reverses it or
 * reports which character is wrong. buildSettingsReply puts a 'd' and a filler in front of that
 * text to form the full reply. ReplyFiller supplies the filler and leads for each reply, either
 * fixed or varying in a sequence that repeats from run to run. The round-trip test ties encoder
 * and decoder together, so a change to one must change both.
 */
#include "ExampleSettings.h"
#include "SettingsReply.h"
#include "SettingsString.h"

#include <QtTest>

// The settings string and the settings reply, character by character.
class TestSettingsString : public QObject {
    Q_OBJECT

    // The amplifier that exampleSettings describes: channel 1 limiter and phantom on, gain 12, limit 18; channel 2 pad
    // and filter on, gain 30, limit 0; channel 3 limiter and pad on, gain 0, limit 9; channel 4 all off, gain 66,
    // limit 17.
    static AmplifierState exampleState() {
        // The braces give gain, limit, then limiter, phantom, pad and filter, matching the comment
        // above.
        AmplifierState state;
        state.channels[0] = {12, 18, true, true, false, false};
        state.channels[1] = {30, 0, false, false, true, true};
        state.channels[2] = {0, 9, true, false, true, false};
        state.channels[3] = {66, 17, false, false, false, false};
        return state;
    }

private slots:
    void encodingAndDecoding_data() {
        QTest::addColumn<AmplifierState>("state");
        QTest::addColumn<QByteArray>("leads");
        QTest::addColumn<QByteArray>("text");

        // Gain 66 and limit 18 are the highest levels, as the refused rows below show.
        AmplifierState everythingUp;
        for (ChannelSettings& channel : everythingUp.channels)
            channel = {66, 18, true, true, true, true};
        AmplifierState oneOfEach;
        oneOfEach.channels[0].limiter = true;
        oneOfEach.channels[1].phantom = true;
        oneOfEach.channels[2].pad = true;
        oneOfEach.channels[3].filter = true;
        oneOfEach.channels[0].gain = 10; // ":"
        oneOfEach.channels[3].limit = 1;

        // As the row with given leads shows, each lead starts one of four five-character groups,
        // at characters 1, 6, 11 and 16. The eight characters after the groups are not changed by
        // the leads.
        QTest::newRow("all zero") << AmplifierState{} << QByteArray("0000")
                                  << QByteArray("0000000000000000000000000000");
        QTest::newRow("worked example") << exampleState() << QByteArray("0000") << exampleSettings;
        QTest::newRow("everything at its top")
            << everythingUp << QByteArray("0000") << QByteArray("01111011110111101111rrrrBBBB");
        QTest::newRow("one flag per channel")
            << oneOfEach << QByteArray("0000") << QByteArray("01000001000001000001:0000001");
        QTest::newRow("leads are carried as given")
            << AmplifierState{} << QByteArray("aX /") << QByteArray("a0000X0000 0000/000000000000");
    }
    void encodingAndDecoding() {
        QFETCH(AmplifierState, state);
        QFETCH(QByteArray, leads);
        QFETCH(QByteArray, text);
        const GroupLeads groupLeads{leads[0], leads[1], leads[2], leads[3]};

        QCOMPARE(encodeSettings(state, groupLeads), text);
        // Decoding the encoded text must give back both the state and the leads.
        const DecodedSettings decoded = decodeSettings(text);
        QVERIFY2(decoded.ok(), qPrintable(decoded.error));
        QCOMPARE(decoded.state, state);
        QCOMPARE(decoded.leads, groupLeads);
    }

    void invalidSettingsStrings_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("reasonPart");

        // The length must be exactly 28, and the message names the length found, which is 0 for an
        // empty string.
        QTest::newRow("27 characters") << QByteArray(27, '0') << "not 27";
        QTest::newRow("29 characters") << QByteArray(29, '0') << "not 29";
        QTest::newRow("empty") << QByteArray() << "not 0";
        // Characters are counted from 1, so the '2' at index 1 is character 2. Characters 21 to 28
        // are levels: gains in 21 to 24, then limits in 25 to 28.
        QTest::newRow("flag 2") << QByteArray("0200000000000000000000000000") << "character 2 is a flag";
        QTest::newRow("flag letter") << QByteArray("0000000000000000000A00000000") << "character 20 is a flag";
        QTest::newRow("gain 67") << QByteArray("00000000000000000000s0000000") << "character 21 is a level";
        QTest::newRow("gain -1") << QByteArray("000000000000000000000/000000") << "character 22 is a level";
        QTest::newRow("limit 19") << QByteArray("000000000000000000000000000C") << "character 28 is a level";
    }
    void invalidSettingsStrings() {
        QFETCH(QByteArray, text);
        QFETCH(QString, reasonPart);

        const DecodedSettings decoded = decodeSettings(text);
        QVERIFY(!decoded.ok());
        QVERIFY2(decoded.error.contains(reasonPart), qPrintable(decoded.error));
        // A failed decode leaves the state at its default.
        QCOMPARE(decoded.state, AmplifierState{});
    }

    void replyIsDFillerThenSettings() {
        // The reply is 'd', the three-byte filler and the 28-character string, 32 bytes in all.
        const QByteArray reply = buildSettingsReply(exampleState(), {"abc", zeroGroupLeads});
        QCOMPARE(reply, "dabc" + exampleSettings);
        QCOMPARE(reply.size(), settingsReplyLength);
    }

    void fixedFillerRepeats() {
        // A given filler and given leads come back unchanged on every call.
        ReplyFiller filler("xyz", {'1', '2', '3', '4'});
        for (int i = 0; i < 3; ++i) {
            const ReplyPadding padding = filler.next();
            QCOMPARE(padding.filler, QByteArray("xyz"));
            QCOMPARE(padding.leads, (GroupLeads{'1', '2', '3', '4'}));
        }
    }

    // Without a fixed filler the unread characters change from reply to reply, so that a program reading them
    // sees different settings each time; the sequence is the same in every run.
    void unreadCharactersVaryRepeatably() {
        ReplyFiller filler({}, zeroGroupLeads);
        // Two fillers made alike must give the same sequence, which shows it is fixed by how the
        // filler is constructed.
        ReplyFiller again({}, zeroGroupLeads);
        QSet<QByteArray> fillers;
        QSet<char> leadsSeen;
        for (int i = 0; i < 20; ++i) {
            const ReplyPadding padding = filler.next();
            const ReplyPadding repeated = again.next();
            QCOMPARE(padding.filler, repeated.filler);
            QCOMPARE(padding.leads, repeated.leads);
            QCOMPARE(padding.filler.size(), 3);
            fillers << padding.filler;
            for (char lead : padding.leads) {
                // Leads are printable ASCII other than the blank, that is, 33 to 126.
                QVERIFY(lead > ' ' && lead < 127);
                leadsSeen << lead;
            }
            const QByteArray reply = buildSettingsReply(exampleState(), padding);
            QCOMPARE(reply.size(), settingsReplyLength);
            QCOMPARE(reply[0], 'd');
            // Skipping the 'd' and the filler leaves the settings string, which decodes to the
            // same state whatever leads were chosen.
            const DecodedSettings decoded = decodeSettings(reply.sliced(4));
            QCOMPARE(decoded.state, exampleState());
        }
        // Of 20 fillers, more than 15 must differ, and of the 80 leads, more than 20 distinct
        // characters must appear.
        QVERIFY(fillers.size() > 15);
        QVERIFY(leadsSeen.size() > 20);
    }
};

QTEST_GUILESS_MAIN(TestSettingsString)
#include "tst_settingsstring.moc"
