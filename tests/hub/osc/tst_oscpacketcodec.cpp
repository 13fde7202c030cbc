/*
 * Checks the OSC codec against the liblo library in both directions. Datagrams built and
 * serialised by liblo go through decodeOscPacket, and a message built by encodeOscMessage is read
 * back by liblo and decoded again. The serialising helpers take ownership of the liblo objects
 * passed to them and free them once the bytes are copied. Hand-corrupted copies of valid datagrams
 * check that decoding fails, names the problem in its error text and returns no messages.
 */
#include "OscPacketCodec.h"

#include <lo/lo_lowlevel.h>

#include <QtEndian>
#include <QtTest>

#include <cstdlib>
#include <cstring>

// Registers OscMessage with Qt's meta-type system so it can be held in a QVariant.
Q_DECLARE_METATYPE(OscMessage)

// Datagrams made by the OSC library itself, read by the front's codec: every argument type a control surface sends,
// bundles in order, nested bundles, and broken datagrams refused whole.
class TestOscPacketCodec : public QObject {
    Q_OBJECT

    // A library message with one argument of each kind a surface or a cue program sends.
    static lo_message mixedMessage() {
        lo_message message = lo_message_new();
        lo_message_add_int32(message, -7);
        lo_message_add_float(message, 0.25f);
        lo_message_add_true(message);
        lo_message_add_false(message);
        lo_message_add_string(message, "on");
        lo_message_add_int64(message, 1LL << 40);
        lo_message_add_double(message, 29.5);
        lo_message_add_symbol(message, "off");
        lo_message_add_nil(message);
        return message;
    }

    // Passing nullptr makes liblo allocate the buffer itself, which is released with free once
    // copied into the QByteArray. The message is freed here too, so a caller must not touch it
    // afterwards.
    static QByteArray serialised(lo_message message, const char* address) {
        size_t size = 0;
        void* bytes = lo_message_serialise(message, address, nullptr, &size);
        QByteArray datagram(static_cast<const char*>(bytes), qsizetype(size));
        std::free(bytes);
        lo_message_free(message);
        return datagram;
    }

    static lo_message intMessage(int value) {
        lo_message message = lo_message_new();
        lo_message_add_int32(message, value);
        return message;
    }

    // Frees the bundle recursively, so nested bundles and the messages added to them are released
    // with it; the messages from intMessage need no separate free.
    static QByteArray serialised(lo_bundle bundle) {
        size_t size = 0;
        void* bytes = lo_bundle_serialise(bundle, nullptr, &size);
        QByteArray datagram(static_cast<const char*>(bytes), qsizetype(size));
        std::free(bytes);
        lo_bundle_free_recursive(bundle);
        return datagram;
    }

    // /a 1, then a nested bundle with /b 2 and /c 3, then /d 4.
    static QByteArray nestedBundle() {
        // Both bundles carry liblo's immediate time tag.
        lo_bundle inner = lo_bundle_new(LO_TT_IMMEDIATE);
        lo_bundle_add_message(inner, "/b", intMessage(2));
        lo_bundle_add_message(inner, "/c", intMessage(3));
        lo_bundle outer = lo_bundle_new(LO_TT_IMMEDIATE);
        lo_bundle_add_message(outer, "/a", intMessage(1));
        // The order of these calls is the order readsBundlesInOrder expects after decoding.
        lo_bundle_add_bundle(outer, inner);
        lo_bundle_add_message(outer, "/d", intMessage(4));
        return serialised(outer);
    }

    static OscMessage intOscMessage(const QByteArray& address, int value) {
        return {address, {OscArgument::fromInt(value)}};
    }

private slots:
    void readsEveryArgumentType() {
        const OscPacket packet = decodeOscPacket(serialised(mixedMessage(), "/ostrel/1/2/gain"));
        QVERIFY2(packet.ok(), qPrintable(packet.error));
        QCOMPARE(packet.messages.size(), 1);
        const OscMessage& message = packet.messages.front();
        QCOMPARE(message.address, QByteArray("/ostrel/1/2/gain"));
        // The last four arguments are built field by field as type tag, integer, real and text,
        // with unused fields zero or empty.
        const QList<OscArgument> expected{
            OscArgument::fromInt(-7),     OscArgument::fromFloat(0.25),  OscArgument::fromBool(true),
            OscArgument::fromBool(false), OscArgument::fromString("on"), {'h', 1LL << 40, 0.0, {}},
            {'d', 0, 29.5, {}},           {'S', 0, 0.0, "off"},          {'N', 0, 0.0, {}},
        };
        QCOMPARE(message.arguments, expected);
    }

    void readsBundlesInOrder() {
        const OscPacket packet = decodeOscPacket(nestedBundle());
        QVERIFY2(packet.ok(), qPrintable(packet.error));
        const QList<OscMessage> expected{intOscMessage("/a", 1), intOscMessage("/b", 2), intOscMessage("/c", 3),
                                         intOscMessage("/d", 4)};
        // The nested bundle is flattened in place, so its /b and /c land between /a and /d.
        QCOMPARE(packet.messages, expected);
    }

    void encodesWhatTheLibraryReads() {
        const OscMessage message{"/ostrel/error",
                                 {OscArgument::fromString("/ostrel/9/1/gain"), OscArgument::fromString("no amplifier"),
                                  OscArgument::fromInt(66), OscArgument::fromFloat(0.5), OscArgument::fromBool(true)}};
        QByteArray datagram = encodeOscMessage(message);
        // OSC pads every part of a datagram to a multiple of 4 bytes.
        QCOMPARE(datagram.size() % 4, 0);
        int result = 0;
        lo_message decoded = lo_message_deserialise(datagram.data(), size_t(datagram.size()), &result);
        QVERIFY(decoded);
        QCOMPARE(QByteArray(lo_get_path(datagram.data(), datagram.size())), QByteArray("/ostrel/error"));
        // True is carried only by its T tag, with no data bytes, so there is no fifth value to
        // read.
        QCOMPARE(QByteArray(lo_message_get_types(decoded)), QByteArray("ssifT"));
        lo_arg** values = lo_message_get_argv(decoded);
        // The library's arguments are only 4-byte aligned: copied out, not read through lo_arg.
        qint32 gain = 0;
        float norm = 0;
        std::memcpy(&gain, values[2], sizeof gain);
        std::memcpy(&norm, values[3], sizeof norm);
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(values[1])), QByteArray("no amplifier"));
        QCOMPARE(gain, 66);
        QCOMPARE(norm, 0.5f);
        lo_message_free(decoded);
        // Round trip: the codec's own encoding must decode to the same message.
        QCOMPARE(decodeOscPacket(datagram).messages, QList<OscMessage>{message});
    }

    void refusesBrokenDatagrams_data() {
        QTest::addColumn<QByteArray>("datagram");
        QTest::addColumn<QString>("reasonPart");

        const QByteArray message = serialised(intMessage(5), "/ostrel/1/1/gain");
        const QByteArray bundle = nestedBundle();
        QByteArray oversizedElement = bundle;
        // A bundle starts with the 8-byte "#bundle" header and an 8-byte time tag, so the first
        // element's size field sits at offset 16. Writing the whole bundle's length there makes
        // the element claim more bytes than follow it.
        qToBigEndian<quint32>(quint32(bundle.size()), oversizedElement.data() + 16);
        QByteArray oddElement = bundle;
        // One less than the real size is no longer a multiple of 4.
        qToBigEndian<quint32>(qFromBigEndian<quint32>(bundle.constData() + 16) - 1, oddElement.data() + 16);
        QByteArray brokenInside = bundle;
        // 16 bytes of bundle header, 4 of element size, then 4 of the padded address "/a", which
        // puts offset 24 at the type tag string.
        brokenInside[16 + 4 + 4] = 'x'; // the first element's type tags no longer begin with ','
        QByteArray deep = message;
        // Each pass wraps the datagram in one more bundle: header, zero time tag, and the
        // big-endian size of what it encloses. After nine passes the row expects a refusal
        // mentioning nesting.
        for (int level = 0; level < 9; ++level) {
            QByteArray size(4, '\0');
            qToBigEndian<quint32>(quint32(deep.size()), size.data());
            deep = QByteArray("#bundle\0", 8) + QByteArray(8, '\0') + size + deep;
        }

        // clang-format off
        QTest::newRow("empty")                       << QByteArray()               << "empty";
        // Dropping the last 4 bytes removes the int32 that the type tags still announce.
        QTest::newRow("message cut short")           << message.first(message.size() - 4) << "arguments";
        // Only a padded address, with nothing after it.
        QTest::newRow("message without type tags")   << QByteArray("/a\0\0", 4)    << "type tags";
        QTest::newRow("unknown type tag")            << QByteArray("/a\0\0,q\0\0", 8) << "type";
        // 12 bytes hold the header but only half of the 8-byte time tag.
        QTest::newRow("bundle without time tag")     << bundle.first(12)           << "time tag";
        // 18 bytes stop two bytes into the first element's 4-byte size field.
        QTest::newRow("bundle cut in an element size") << bundle.first(18)         << "size of an element";
        QTest::newRow("element larger than bundle")  << oversizedElement           << "does not fit";
        QTest::newRow("element size not 4-aligned")  << oddElement                 << "does not fit";
        QTest::newRow("bundle with a broken message") << brokenInside              << "argument type";
        QTest::newRow("bundles nested 9 deep")       << deep                       << "nested";
        // clang-format on
    }
    void refusesBrokenDatagrams() {
        QFETCH(QByteArray, datagram);
        QFETCH(QString, reasonPart);

        // Each row must fail, name its reason, and yield no partial list of messages.
        const OscPacket packet = decodeOscPacket(datagram);
        QVERIFY(!packet.ok());
        QVERIFY2(packet.error.contains(reasonPart), qPrintable(packet.error));
        QVERIFY(packet.messages.isEmpty());
    }
};

// Runs the tests under a QCoreApplication, without a GUI.
QTEST_GUILESS_MAIN(TestOscPacketCodec)
#include "tst_oscpacketcodec.moc"
