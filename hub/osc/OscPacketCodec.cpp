/*
 * Converts between OSC datagrams and OscMessage values with liblo's low-level calls.
 * decodeOscPacket walks a datagram with readElement, which recurses into bundles up to
 * maxBundleDepth and checks each element's size prefix. readMessage then deserialises each plain
 * message and copies its arguments into OscArgument values. On any error the messages already read
 * are dropped. encodeOscMessage builds a liblo message from the arguments and serialises it under
 * the message's address.
 */
#include "OscPacketCodec.h"

#include <lo/lo_errors.h>
#include <lo/lo_lowlevel.h>

#include <QtEndian>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// The mark includes its terminating NUL, so it is eight bytes.
constexpr QByteArrayView bundleMark{"#bundle\0", 8};
constexpr qsizetype bundleHeaderLength = 16; // the mark, then the 8-byte time tag
// The outer datagram is depth 0: eight nested bundles are read, and a ninth is refused.
constexpr int maxBundleDepth = 8;

// The library's error codes for a message it cannot read, in words for the sender.
QString messageError(int code) {
    switch (code) {
    case LO_EINVALIDPATH:
        return QStringLiteral("its address is not a proper OSC string");
    case LO_ENOTYPE:
    case LO_EINVALIDTYPE:
        return QStringLiteral("its type tags are missing or not a proper OSC string");
    case LO_EBADTYPE:
        return QStringLiteral("it carries an argument type that OSC does not know");
    case LO_ESIZE:
    case LO_EINVALIDARG:
    case LO_ETERM:
    case LO_EPAD:
        return QStringLiteral("its arguments do not fit its type tags");
    default:
        // Unknown codes are passed on by number.
        return QStringLiteral("it is no OSC message (error %1)").arg(code);
    }
}

// Frees the liblo message when the handle goes out of scope, early returns included.
struct MessageDeleter {
    void operator()(lo_message message) const { lo_message_free(message); }
};
using MessageHandle = std::unique_ptr<std::remove_pointer_t<lo_message>, MessageDeleter>;

// The library places arguments only 4-byte aligned, so they are copied out rather than read through lo_arg.
template <typename T> T copied(const void* value) {
    T result;
    std::memcpy(&result, value, sizeof result);
    return result;
}

// Tags without a case (T, F, blobs, nil) keep only the tag, and the value fields stay zero or
// empty.
OscArgument argumentOf(char type, const void* value) {
    OscArgument argument;
    argument.type = type;
    switch (type) {
    case LO_INT32:
        argument.integer = copied<qint32>(value);
        break;
    case LO_INT64:
        argument.integer = copied<qint64>(value);
        break;
    case LO_FLOAT:
        argument.real = copied<float>(value);
        break;
    case LO_DOUBLE:
        argument.real = copied<double>(value);
        break;
    case LO_STRING:
    case LO_SYMBOL:
        argument.text = QByteArray(static_cast<const char*>(value));
        break;
    default:
        break;
    }
    return argument;
}

// Reads one message; `element` is a copy of its own, so the library reads from an aligned buffer it may not keep.
QString readMessage(QByteArray element, QList<OscMessage>& messages) {
    int result = 0;
    const MessageHandle decoded(lo_message_deserialise(element.data(), size_t(element.size()), &result));
    if (!decoded)
        return messageError(result);
    OscMessage message;
    // The library has checked that the data begins with a terminated address.
    message.address = QByteArray(lo_get_path(element.data(), element.size()));
    const char* types = lo_message_get_types(decoded.get());
    lo_arg** values = lo_message_get_argv(decoded.get());
    const int count = lo_message_get_argc(decoded.get());
    // types[i] and values[i] are taken for the same argument, as many as argc.
    for (int i = 0; i < count; ++i)
        message.arguments.append(argumentOf(types[i], static_cast<const void*>(values[i])));
    messages.append(message);
    return {};
}

QString readElement(QByteArrayView element, int depth, QList<OscMessage>& messages) {
    // Whatever does not begin with the bundle mark is read as a message.
    if (!element.startsWith(bundleMark))
        return readMessage(element.toByteArray(), messages);
    if (depth >= maxBundleDepth)
        return QStringLiteral("bundles are nested more than %1 deep").arg(maxBundleDepth);
    if (element.size() < bundleHeaderLength)
        return QStringLiteral("the bundle ends inside its time tag");
    QByteArrayView rest = element.sliced(bundleHeaderLength);
    while (!rest.isEmpty()) {
        if (rest.size() < 4)
            return QStringLiteral("the bundle ends inside the size of an element");
        const quint32 size = qFromBigEndian<quint32>(rest.data());
        rest = rest.sliced(4);
        // A size that is zero, not a multiple of four or longer than what remains is refused: with
        // 20 bytes left, 16 and 20 pass, while 18 and 24 do not.
        if (size == 0 || size % 4 != 0 || size > quint32(rest.size()))
            return QStringLiteral("a bundle element has the size %1, which does not fit the bundle").arg(size);
        // The first error ends the walk, and a nested error is passed up unchanged.
        const QString error = readElement(rest.first(qsizetype(size)), depth + 1, messages);
        if (!error.isEmpty())
            return error;
        rest = rest.sliced(qsizetype(size));
    }
    return {};
}

} // namespace

OscPacket decodeOscPacket(const QByteArray& datagram) {
    OscPacket packet;
    // An empty datagram is refused before liblo sees it.
    if (datagram.isEmpty())
        packet.error = QStringLiteral("the datagram is empty");
    else
        packet.error = readElement(datagram, 0, packet.messages);
    // Clearing on error means that no message of a partly readable bundle is acted on.
    if (!packet.ok())
        packet.messages.clear();
    return packet;
}

QByteArray encodeOscMessage(const OscMessage& message) {
    const MessageHandle encoded(lo_message_new());
    for (const OscArgument& argument : message.arguments) {
        switch (argument.type) {
        case LO_INT32:
            // The integer is cut to 32 bits for an 'i' argument.
            lo_message_add_int32(encoded.get(), qint32(argument.integer));
            break;
        case LO_INT64:
            lo_message_add_int64(encoded.get(), argument.integer);
            break;
        case LO_FLOAT:
            lo_message_add_float(encoded.get(), float(argument.real));
            break;
        case LO_DOUBLE:
            lo_message_add_double(encoded.get(), argument.real);
            break;
        case LO_STRING:
            lo_message_add_string(encoded.get(), argument.text.constData());
            break;
        case LO_SYMBOL:
            lo_message_add_symbol(encoded.get(), argument.text.constData());
            break;
        case LO_TRUE:
            lo_message_add_true(encoded.get());
            break;
        case LO_FALSE:
            lo_message_add_false(encoded.get());
            break;
        // Any other tag, including the default 'N', is encoded as nil.
        default:
            lo_message_add_nil(encoded.get());
            break;
        }
    }
    size_t size = 0;
    // The serialised buffer is allocated by liblo; it is copied into the QByteArray and then freed
    // with std::free. A failure gives an empty array.
    void* bytes = lo_message_serialise(encoded.get(), message.address.constData(), nullptr, &size);
    if (!bytes)
        return {};
    QByteArray datagram(static_cast<const char*>(bytes), qsizetype(size));
    std::free(bytes);
    return datagram;
}
