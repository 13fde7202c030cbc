/*
 * Tests the link's byte-level functions directly, with no socket or event loop. It checks
 * settingCommand's bytes per selector, and decodeRemoteSettings on exampleSettings and on copies
 * with one character replaced. It also checks receiveChunk on a buffer plus one arriving chunk,
 * and portFromText on typed port text. indexesOf flattens decoded settings into one array-major
 * list, with keep for every selector the string leaves alone. That makes each decoding case a
 * single list comparison against exampleIndexes with at most one entry altered.
 */
#include "ExampleSettings.h"
#include "Protocol.h"

#include <QtTest>

// Lets SelectorArray and Arrival values sit in QTest data columns.
Q_DECLARE_METATYPE(SelectorArray)
Q_DECLARE_METATYPE(Arrival)

namespace {

// Stands for "no value: the selector keeps its entry" in the expected columns.
constexpr int keep = -100;

// Position of a selector in indexesOf's list, with arrays laid end to end, channelCount entries
// each. It matches only while allSelectorArrays lists the arrays in their enum order. If
// channelCount is 4, enum value 1 with member 1 gives slot 5.
int slotOf(SelectorArray array, int member) {
    return static_cast<int>(array) * channelCount + member;
}

// Walks arrays in allSelectorArrays order, then channels; a nullopt index becomes keep.
QList<int> indexesOf(const RemoteSettings& settings) {
    QList<int> indexes;
    for (SelectorArray array : allSelectorArrays) {
        for (int member = 0; member < channelCount; ++member)
            indexes << settings.index(array, member).value_or(keep);
    }
    return indexes;
}

// Takes the text by value, so exampleSettings itself is never changed; position is 0-based.
QByteArray withCharacter(QByteArray text, int position, char ch) {
    text[position] = ch;
    return text;
}

} // namespace

// The byte-level pieces of the link: setting commands, the settings string, the receive step and the port text.
class TestLinkProtocol : public QObject {
    Q_OBJECT

private slots:
    void settingCommandBytes_data() {
        QTest::addColumn<SelectorArray>("array");
        QTest::addColumn<int>("member");
        QTest::addColumn<int>("listIndex");
        QTest::addColumn<QByteArray>("bytes");
        // The first three rows are the amplifier's documented byte examples.
        QTest::newRow("Phantom ch4 On") << SelectorArray::Phantom << 3 << 1 << QByteArray::fromHex("7068343D6F6E0D0A");
        QTest::newRow("Gain ch2 66") << SelectorArray::Gain << 1 << 66 << QByteArray::fromHex("67323D36360D0A");
        QTest::newRow("LimitOnOff ch3 Off")
            << SelectorArray::LimitOnOff << 2 << 0 << QByteArray::fromHex("6C333D6F66660D0A");
        QTest::newRow("Gain ch1 0, shortest") << SelectorArray::Gain << 0 << 0 << QByteArray("g1=0\r\n");
        QTest::newRow("Limit ch4 18") << SelectorArray::Limit << 3 << 18 << QByteArray("l4=18\r\n");
        QTest::newRow("LimitOnOff ch4 Off") << SelectorArray::LimitOnOff << 3 << 0 << QByteArray("l4=off\r\n");
        QTest::newRow("LimitOnOff ch1 On") << SelectorArray::LimitOnOff << 0 << 1 << QByteArray("l1=on\r\n");
        QTest::newRow("Phantom ch1 On") << SelectorArray::Phantom << 0 << 1 << QByteArray("ph1=on\r\n");
        QTest::newRow("Phantom ch1 Off, longest") << SelectorArray::Phantom << 0 << 0 << QByteArray("ph1=off\r\n");
        QTest::newRow("Pad ch2 On") << SelectorArray::Pad << 1 << 1 << QByteArray("p2=on\r\n");
        QTest::newRow("Filter ch3 Off") << SelectorArray::Filter << 2 << 0 << QByteArray("f3=off\r\n");
        QTest::newRow("Filter ch1 On") << SelectorArray::Filter << 0 << 1 << QByteArray("f1=on\r\n");
        // No entry chosen: an on/off value is anything but 0, a level is the index as it stands.
        QTest::newRow("Pad no entry") << SelectorArray::Pad << 0 << -1 << QByteArray("p1=on\r\n");
        // A level with -1 is written as the number itself.
        QTest::newRow("Gain no entry") << SelectorArray::Gain << 0 << -1 << QByteArray("g1=-1\r\n");
    }
    void settingCommandBytes() {
        QFETCH(SelectorArray, array);
        QFETCH(int, member);
        QFETCH(int, listIndex);
        QFETCH(QByteArray, bytes);
        QCOMPARE(settingCommand(array, member, listIndex), bytes);
    }

    // The reference decode that every single-character case alters.
    void knownSettingsDecode() { QCOMPARE(indexesOf(decodeRemoteSettings(exampleSettings)), exampleIndexes); }

    // One character of exampleSettings replaced: only the selector it codes changes, to the value given.
    void settingsCharacter_data() {
        QTest::addColumn<int>("position"); // 0-based in the 28 characters
        QTest::addColumn<char>("character");
        QTest::addColumn<SelectorArray>("array");
        QTest::addColumn<int>("member");
        QTest::addColumn<int>("expected");
        // Positions 20-23 hold the gains of channels 1-4, and 24-27 the limits. A level character
        // is '0' plus the value, so 'r' is 66, ':' is 10, 'B' is 18 and '/' is -1, no entry.
        // Characters past 66 or 18, or below '/', leave the selector as it was.
        QTest::newRow("gain r is 66") << 20 << 'r' << SelectorArray::Gain << 0 << 66;
        QTest::newRow("gain : is 10") << 21 << ':' << SelectorArray::Gain << 1 << 10;
        QTest::newRow("gain / is no entry") << 22 << '/' << SelectorArray::Gain << 2 << -1;
        QTest::newRow("gain s above 66 keeps") << 23 << 's' << SelectorArray::Gain << 3 << keep;
        QTest::newRow("gain . below / keeps") << 20 << '.' << SelectorArray::Gain << 0 << keep;
        QTest::newRow("gain byte 255 keeps") << 20 << '\xff' << SelectorArray::Gain << 0 << keep;
        QTest::newRow("limit B is 18") << 25 << 'B' << SelectorArray::Limit << 1 << 18;
        QTest::newRow("limit C above 18 keeps") << 24 << 'C' << SelectorArray::Limit << 0 << keep;
        QTest::newRow("limit / is no entry") << 27 << '/' << SelectorArray::Limit << 3 << -1;
        // Flags sit five to a channel in positions 0-19: offsets 1 to 4 are limit on/off, phantom,
        // pad and filter, and offset 0 is not read. '1' is on, '2' to '9' keep the selector, and
        // the other characters here read as off.
        QTest::newRow("flag 1 is On") << 16 << '1' << SelectorArray::LimitOnOff << 3 << 1;
        QTest::newRow("flag 0 is Off") << 2 << '0' << SelectorArray::Phantom << 0 << 0;
        QTest::newRow("flag A is Off") << 1 << 'A' << SelectorArray::LimitOnOff << 0 << 0;
        QTest::newRow("flag blank is Off") << 8 << ' ' << SelectorArray::Pad << 1 << 0;
        QTest::newRow("flag byte 177 is Off") << 9 << '\xb1' << SelectorArray::Filter << 1 << 0;
        QTest::newRow("flag 2 keeps") << 3 << '2' << SelectorArray::Pad << 0 << keep;
        QTest::newRow("flag 9 keeps") << 14 << '9' << SelectorArray::Filter << 2 << keep;
    }
    void settingsCharacter() {
        QFETCH(int, position);
        QFETCH(char, character);
        QFETCH(SelectorArray, array);
        QFETCH(int, member);
        QFETCH(int, expected);
        QList<int> indexes = exampleIndexes;
        // Only the altered selector's slot differs from the example's list.
        indexes[slotOf(array, member)] = expected;
        QCOMPARE(indexesOf(decodeRemoteSettings(withCharacter(exampleSettings, position, character))), indexes);
    }

    void unreadCharactersChangeNothing_data() {
        QTest::addColumn<int>("position");
        // The flag positions no selector reads, one per channel.
        for (int position : {0, 5, 10, 15})
            QTest::addRow("position %d", position) << position;
    }
    void unreadCharactersChangeNothing() {
        QFETCH(int, position);
        // Characters that would change a read flag or level, and a NUL, still have no effect at
        // these positions.
        for (char ch : {'/', '9', 'r', '\0', '\xff'})
            QCOMPARE(indexesOf(decodeRemoteSettings(withCharacter(exampleSettings, position, ch))), exampleIndexes);
    }

    void receiveStep_data() {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QByteArray>("chunk");
        QTest::addColumn<Arrival>("arrival");
        QTest::addColumn<QByteArray>("after");
        QTest::addColumn<QByteArray>("settings");
        // A full reply: 'd', three bytes the decoder skips, then the 28 settings characters, 32
        // bytes in all.
        const QByteArray reply = "d???" + exampleSettings;
        // A chunk that is exactly X is an acknowledgement and is appended to the buffer.
        QTest::newRow("lone X") << QByteArray() << QByteArray("X") << Arrival::Acknowledged << QByteArray("X")
                                << QByteArray();
        QTest::newRow("X behind two X") << QByteArray("XX") << QByteArray("X") << Arrival::Acknowledged
                                        << QByteArray("XXX") << QByteArray();
        // Even an X that brings the buffer to 32 bytes is not read as a finished reply.
        QTest::newRow("X completing 32 skips the length tests")
            << reply.left(31) << QByteArray("X") << Arrival::Acknowledged << reply.left(31) + 'X' << QByteArray();
        QTest::newRow("X beyond 32 skips the length tests")
            << reply << QByteArray("X") << Arrival::Acknowledged << reply + 'X' << QByteArray();
        // Only one character past a reply is kept: the next other chunk clears the buffer whatever its length.
        QTest::newRow("X past 33 is not kept")
            << reply + 'X' << QByteArray("X") << Arrival::Acknowledged << reply + 'X' << QByteArray();
        // Acknowledgements do not grow the buffer past 33 bytes: the X is reported but not added.
        QTest::newRow("acks alone stay bounded")
            << QByteArray(33, 'X') << QByteArray("X") << Arrival::Acknowledged << QByteArray(33, 'X') << QByteArray();
        // Other chunks that start no reply are discarded: two X together, an X with a line end, a
        // lower-case x.
        QTest::newRow("XX") << QByteArray() << QByteArray("XX") << Arrival::Discarded << QByteArray() << QByteArray();
        QTest::newRow("X CR LF") << QByteArray() << QByteArray("X\r\n") << Arrival::Discarded << QByteArray()
                                 << QByteArray();
        QTest::newRow("lower-case x") << QByteArray() << QByteArray("x") << Arrival::Discarded << QByteArray()
                                      << QByteArray();
        // A reply on top of three X makes 35 bytes, so it is discarded and the buffer cleared.
        QTest::newRow("reply behind acks")
            << QByteArray("XXX") << reply << Arrival::Discarded << QByteArray() << QByteArray();
        QTest::newRow("reply in one chunk")
            << QByteArray() << reply << Arrival::SettingsComplete << QByteArray() << exampleSettings;
        // Half a reply waits in the buffer; the second half completes it, which clears the buffer
        // and hands back the 28 settings characters.
        QTest::newRow("first 16") << QByteArray() << reply.left(16) << Arrival::Waiting << reply.left(16)
                                  << QByteArray();
        QTest::newRow("second 16") << reply.left(16) << reply.mid(16) << Arrival::SettingsComplete << QByteArray()
                                   << exampleSettings;
        // 20 plus 14 bytes overshoots 32, so everything is dropped.
        QTest::newRow("20 then 14") << reply.left(20) << reply.mid(20) + "!!" << Arrival::Discarded << QByteArray()
                                    << QByteArray();
        // 34 bytes, two too many, so the whole reply is lost.
        QTest::newRow("reply and line end") << QByteArray() << reply + "\r\n"
                                            << Arrival::Discarded << QByteArray() << QByteArray();
        QTest::newRow("line end after reply")
            << QByteArray() << QByteArray("\r\n") << Arrival::Discarded << QByteArray() << QByteArray();
        // A reply must begin with lower-case d.
        QTest::newRow("upper-case D") << QByteArray() << "D" + reply.mid(1) << Arrival::Discarded << QByteArray()
                                      << QByteArray();
        // An empty chunk leaves a begun reply waiting and unchanged.
        QTest::newRow("empty chunk on a begun reply")
            << reply.left(5) << QByteArray() << Arrival::Waiting << reply.left(5) << QByteArray();
    }
    void receiveStep() {
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, chunk);
        QFETCH(Arrival, arrival);
        QFETCH(QByteArray, after);
        QFETCH(QByteArray, settings);
        // receiveChunk changes the buffer it is given, so a copy of the row's starting buffer is
        // passed in.
        QByteArray rxBuffer = before;
        const ReceiveOutcome outcome = receiveChunk(rxBuffer, chunk);
        QCOMPARE(outcome.arrival, arrival);
        QCOMPARE(rxBuffer, after);
        QCOMPARE(outcome.settings, settings);
    }

    void portText_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("port"); // 0: refused
        // Accepted are plain decimals from 1 to 65535, with leading zeros or blanks around them
        // allowed.
        QTest::newRow("default") << "10001" << 10001;
        QTest::newRow("lowest") << "1" << 1;
        QTest::newRow("highest") << "65535" << 65535;
        QTest::newRow("leading zeros") << "00080" << 80;
        QTest::newRow("blanks around") << " 10001 " << 10001;
        // Refused are 0, values out of range (one far too long for any integer type), signs,
        // fractions, letters, hex, inner blanks, empty text and non-ASCII digits.
        QTest::newRow("zero") << "0" << 0;
        QTest::newRow("one too high") << "65536" << 0;
        QTest::newRow("far too high") << "99999999999999999999" << 0;
        QTest::newRow("negative") << "-1" << 0;
        QTest::newRow("plus sign") << "+1" << 0;
        QTest::newRow("fraction") << "12.5" << 0;
        QTest::newRow("letters") << "abc" << 0;
        QTest::newRow("hex") << "0x50" << 0;
        QTest::newRow("inner blank") << "100 01" << 0;
        QTest::newRow("empty") << "" << 0;
        QTest::newRow("Arabic-Indic digits") << QString::fromUtf8("\u0661\u0662") << 0;
    }
    void portText() {
        QFETCH(QString, text);
        QFETCH(int, port);
        // value_or(0) turns a refusal into 0, which the rows use because 0 is never an accepted
        // port.
        QCOMPARE(portFromText(text).value_or(0), port);
    }
};

// Runs the tests with a QCoreApplication and no GUI.
QTEST_GUILESS_MAIN(TestLinkProtocol)
#include "tst_linkprotocol.moc"
