/*
 * Checks, without a network, the parsing done on the amplifier side. parseDeviceCommand classifies
 * one complete received line as a setting, the dump request, or a refusal with a reason, and
 * applySettingCommand writes a parsed setting into an AmplifierState. LineCollector splits a byte
 * stream into lines, overlong lines and update headers, one byte at a time. The collector tests
 * feed bytes singly and record only results other than Nothing, so each row lists exactly what the
 * collector reports and in what order.
 */
#include "ByteText.h"
#include "DeviceCommand.h"
#include "LineCollector.h"

#include <QtTest>

// The lines the program sends, and the ones the amplifier must refuse, read without a network.
class TestDeviceCommand : public QObject {
    Q_OBJECT

    static QString describe(const CollectedInput& input) {
        // Renders a collector result as text for comparison. Lines and headers show their bytes
        // through printableBytes, which in these rows writes CR and LF as backslash-r and
        // backslash-n, while an overlong line shows only its size.
        switch (input.kind) {
        case CollectedInput::Kind::Nothing:
            return QStringLiteral("nothing");
        case CollectedInput::Kind::Line:
            return QStringLiteral("line ") + printableBytes(input.bytes);
        case CollectedInput::Kind::OverlongLine:
            return QStringLiteral("overlong %1 bytes").arg(input.bytes.size());
        case CollectedInput::Kind::UpdateHeader:
            return QStringLiteral("header ") + printableBytes(input.bytes);
        }
        // Reached only for a kind value outside the enumeration.
        return {};
    }

private slots:
    void acceptedCommands_data() {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<int>("channel");
        QTest::addColumn<ChannelSetting>("setting");
        QTest::addColumn<int>("value");

        // Lines end in CR LF. The channel digit is 1-based and passes through unchanged, and on
        // and off become 1 and 0.
        QTest::newRow("gain 0, channel 1") << QByteArray("g1=0\r\n") << 1 << ChannelSetting::Gain << 0;
        QTest::newRow("gain 66, channel 4") << QByteArray("g4=66\r\n") << 4 << ChannelSetting::Gain << 66;
        QTest::newRow("gain 10") << QByteArray("g2=10\r\n") << 2 << ChannelSetting::Gain << 10;
        QTest::newRow("limit 0") << QByteArray("l1=0\r\n") << 1 << ChannelSetting::Limit << 0;
        QTest::newRow("limit 18") << QByteArray("l4=18\r\n") << 4 << ChannelSetting::Limit << 18;
        QTest::newRow("limiter on") << QByteArray("l3=on\r\n") << 3 << ChannelSetting::Limiter << 1;
        QTest::newRow("limiter off") << QByteArray("l4=off\r\n") << 4 << ChannelSetting::Limiter << 0;
        QTest::newRow("phantom on") << QByteArray("ph1=on\r\n") << 1 << ChannelSetting::Phantom << 1;
        // At nine bytes, this is the longest accepted line in these rows.
        QTest::newRow("phantom off, 9 bytes") << QByteArray("ph1=off\r\n") << 1 << ChannelSetting::Phantom << 0;
        QTest::newRow("pad on") << QByteArray("p2=on\r\n") << 2 << ChannelSetting::Pad << 1;
        QTest::newRow("pad off") << QByteArray("p4=off\r\n") << 4 << ChannelSetting::Pad << 0;
        QTest::newRow("filter on") << QByteArray("f1=on\r\n") << 1 << ChannelSetting::Filter << 1;
        QTest::newRow("filter off") << QByteArray("f3=off\r\n") << 3 << ChannelSetting::Filter << 0;
    }
    void acceptedCommands() {
        QFETCH(QByteArray, line);
        QFETCH(int, channel);
        QFETCH(ChannelSetting, setting);
        QFETCH(int, value);

        // The whole line, CR LF included, is handed to the parser.
        const DeviceCommand command = parseDeviceCommand(line);
        QCOMPARE(command.kind, DeviceCommand::Kind::Setting);
        QCOMPARE(command.setting, (SettingCommand{channel, setting, value}));
    }

    // Only the exact lowercase word followed by CR LF is the dump request; upper case and a
    // trailing blank are refused below.
    void dumpIsTheSettingsRequest() { QCOMPARE(parseDeviceCommand("dump\r\n").kind, DeviceCommand::Kind::Dump); }

    void refusedLines_data() {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QString>("reasonPart");

        // Gain takes 0 to 66 and limit takes 0 to 18. Values are plain decimal digits with no
        // sign, blank or leading zero, so "0" is accepted but "05" and "00" are not.
        QTest::newRow("gain 67") << QByteArray("g1=67\r\n") << "out of range 0 to 66";
        QTest::newRow("gain 1000") << QByteArray("g1=1000\r\n") << "out of range 0 to 66";
        QTest::newRow("limit 19") << QByteArray("l1=19\r\n") << "out of range 0 to 18";
        QTest::newRow("leading zero") << QByteArray("g1=05\r\n") << "leading zero";
        QTest::newRow("double zero") << QByteArray("l2=00\r\n") << "leading zero";
        QTest::newRow("sign") << QByteArray("g1=+5\r\n") << "not a decimal number";
        QTest::newRow("negative") << QByteArray("g1=-1\r\n") << "not a decimal number";
        QTest::newRow("space before value") << QByteArray("g1= 5\r\n") << "not a decimal number";
        QTest::newRow("space after value") << QByteArray("g1=5 \r\n") << "not a decimal number";
        QTest::newRow("gain takes no switch") << QByteArray("g1=on\r\n") << "not a decimal number";
        QTest::newRow("empty value") << QByteArray("g1=\r\n") << "not a decimal number";
        // "l" serves both limit and limiter, so its value may be a number or on or off, and the
        // message names both.
        QTest::newRow("limit word") << QByteArray("l1=of\r\n") << "not a decimal number, on or off";
        QTest::newRow("phantom takes no number") << QByteArray("ph1=1\r\n") << "not on or off";
        QTest::newRow("upper-case switch") << QByteArray("p1=ON\r\n") << "not on or off";
        QTest::newRow("filter empty") << QByteArray("f2=\r\n") << "not on or off";
        // The channel is one digit from 1 to 4; "01" and "12" are refused as whole channel texts.
        QTest::newRow("channel 0") << QByteArray("g0=5\r\n") << "channel \"0\"";
        QTest::newRow("channel 5") << QByteArray("ph5=on\r\n") << "channel \"5\"";
        QTest::newRow("channel 12") << QByteArray("g12=5\r\n") << "channel \"12\"";
        QTest::newRow("channel 01") << QByteArray("g01=5\r\n") << "channel \"01\"";
        QTest::newRow("no channel") << QByteArray("g=5\r\n") << "no channel";
        QTest::newRow("no equals") << QByteArray("g1 5\r\n") << "no \"=\"";
        QTest::newRow("upper-case prefix") << QByteArray("G1=5\r\n") << "unknown command";
        QTest::newRow("unknown prefix") << QByteArray("x1=on\r\n") << "unknown command";
        QTest::newRow("upper-case dump") << QByteArray("DUMP\r\n") << "unknown command";
        QTest::newRow("dump and a space") << QByteArray("dump \r\n") << "unknown command";
        // LF alone is refused here even though LineCollector ends a line at LF. Such a line
        // therefore reaches the parser and is refused with a reason naming CR LF.
        QTest::newRow("LF without CR") << QByteArray("g1=5\n") << "CR LF";
        // The extra CR stays in the value, so the error is about the number.
        QTest::newRow("CR twice") << QByteArray("g1=5\r\r\n") << "not a decimal number";
        QTest::newRow("empty line") << QByteArray("\r\n") << "empty line";
        // The explicit length of 8 keeps the NUL byte inside the array instead of ending the
        // literal there.
        QTest::newRow("NUL in value") << QByteArray("f1=o\0n\r\n", 8) << "not on or off";
    }
    void refusedLines() {
        QFETCH(QByteArray, line);
        QFETCH(QString, reasonPart);

        const DeviceCommand command = parseDeviceCommand(line);
        QCOMPARE(command.kind, DeviceCommand::Kind::Refused);
        QVERIFY2(command.refusal.contains(reasonPart), qPrintable(command.refusal));
    }

    // Limit and limiter share the prefix "l"; each command must change its own setting and nothing else.
    void applyingChangesOnlyTheNamedSetting() {
        AmplifierState state;
        // "l2=on" sets the limiter and "l2=18" the limit of the same channel. The line's channel 2
        // is channels[1].
        applySettingCommand(state, parseDeviceCommand("l2=on\r\n").setting);
        applySettingCommand(state, parseDeviceCommand("l2=18\r\n").setting);
        applySettingCommand(state, parseDeviceCommand("ph4=on\r\n").setting);
        applySettingCommand(state, parseDeviceCommand("g1=66\r\n").setting);

        AmplifierState expected;
        expected.channels[1].limiter = true;
        expected.channels[1].limit = 18;
        expected.channels[3].phantom = true;
        expected.channels[0].gain = 66;
        QCOMPARE(state, expected);

        // Switching the limiter off leaves the limit at 18.
        applySettingCommand(state, parseDeviceCommand("l2=off\r\n").setting);
        QCOMPARE(state.channels[1].limiter, false);
        QCOMPARE(state.channels[1].limit, 18);
    }

    void collectingLines_data() {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QStringList>("found");

        QTest::newRow("two lines in one piece")
            << QByteArray("g1=1\r\ndump\r\n") << QStringList{"line \"g1=1\\r\\n\"", "line \"dump\\r\\n\""};
        // The trailing "x" has no LF yet, so it is held and nothing more is reported.
        QTest::newRow("a line ends at LF even without CR") << QByteArray("g1=1\nx") << QStringList{"line \"g1=1\\n\""};
        QTest::newRow("header frame") << QByteArray("Vaq Systems Kavri2 1.2.3.4")
                                      << QStringList{"header \"Vaq Systems Kavri2 1.2.3.4\""};
        // A header is taken at a fixed 26 bytes counted from its known prefix, CR and LF included.
        // Here the CR LF after "456" is therefore left to form a line of its own.
        QTest::newRow("line ends inside the header belong to it")
            << QByteArray("Vaq Systems Kavri2 12\r\n456\r\n")
            << QStringList{"header \"Vaq Systems Kavri2 12\\r\\n456\"", "line \"\\r\\n\""};
        QTest::newRow("header after a line")
            << QByteArray("dump\r\nVaq Systems Kavri2 abcdefg")
            << QStringList{"line \"dump\\r\\n\"", "header \"Vaq Systems Kavri2 abcdefg\""};
        // The header prefix is only recognised at the start of a line.
        QTest::newRow("a header in mid-line is no header") << QByteArray("gVaq Systems Kavri2 abcdefg\r\n")
                                                           << QStringList{"line \"gVaq Systems Kavri2 abcdefg\\r\\n\""};
        QTest::newRow("a short start of the header is a line")
            << QByteArray("Vaq Systems\r\n") << QStringList{"line \"Vaq Systems\\r\\n\""};
        // A line may hold 65 bytes including its LF. 64 bytes plus CR fill 65 without an LF, so
        // those 65 are reported once as overlong, and the bytes up to the next LF are dropped,
        // even a thousand of them.
        QTest::newRow("65 bytes with CR LF is still a line") << QByteArray(63, 'a') + "\r\n"
                                                             << QStringList{"line \"" + QString(63, 'a') + "\\r\\n\""};
        QTest::newRow("past 64 bytes the line is dropped up to its LF")
            << QByteArray(64, 'a') + "\r\n" + "g1=1\r\n"
            << QStringList{"overlong 65 bytes", "line \"g1=1\\r\\n\""};
        QTest::newRow("a long run is dropped once") << QByteArray(1000, 'z') + "\n" + "dump\r\n"
                                                    << QStringList{"overlong 65 bytes", "line \"dump\\r\\n\""};
    }
    void collectingLines() {
        QFETCH(QByteArray, input);
        QFETCH(QStringList, found);

        LineCollector collector;
        QStringList seen;
        for (char byte : input) {
            const CollectedInput taken = collector.take(byte);
            if (taken.kind != CollectedInput::Kind::Nothing)
                seen << describe(taken);
        }
        QCOMPARE(seen, found);
    }

    void resetForgetsAHalfLine() {
        LineCollector collector;
        // A QByteArray built from a string literal stops at the NUL, so only the four characters
        // are fed.
        for (char byte : QByteArray("g1=6"))
            collector.take(byte);
        // Reset drops the held "g1=6", so the next line comes out as "6\r\n" and not "g1=66\r\n".
        collector.reset();
        // last keeps the result of the final byte, which is the LF that completes the line.
        CollectedInput last;
        for (char byte : QByteArray("6\r\n"))
            last = collector.take(byte);
        QCOMPARE(last.bytes, QByteArray("6\r\n"));
    }
};

QTEST_GUILESS_MAIN(TestDeviceCommand)
#include "tst_devicecommand.moc"
