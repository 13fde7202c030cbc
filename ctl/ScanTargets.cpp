/*
 * Turns scan's RANGE and --port arguments into the addresses and ports to try. A range is one
 * literal address, an ADDRESS/PREFIX block or a FIRST-LAST range. Each is expanded through a
 * 128-bit number form, AddressNumber, which also gives the order used for sorting and removing
 * duplicates. makeScanTargets merges all ranges under ScanTargets::maxAddresses, and merges the
 * port lists, taking the default port when none are given.
 */
#include "ScanTargets.h"

#include "Protocol.h"

#include <algorithm>

namespace {

// An address as one unsigned number of up to 128 bits: IPv4 in the low 32 bits of `low`.
struct AddressNumber {
    bool ipv6 = false;
    quint64 high = 0;
    quint64 low = 0;

    // Members compare in declared order, so ipv6 decides first: every IPv4 address sorts before
    // every IPv6 one, then high, then low.
    auto operator<=>(const AddressNumber&) const = default;
};

AddressNumber numberOf(const QHostAddress& address) {
    if (address.protocol() == QAbstractSocket::IPv4Protocol)
        return {false, 0, address.toIPv4Address()};
    // Bytes 0 to 7 fill high and 8 to 15 fill low, most significant first; ::1 gives high 0, low
    // 1.
    const Q_IPV6ADDR bytes = address.toIPv6Address();
    AddressNumber number{true, 0, 0};
    for (int i = 0; i < 8; ++i) {
        number.high = number.high << 8 | bytes[i];
        number.low = number.low << 8 | bytes[i + 8];
    }
    return number;
}

QHostAddress addressOf(const AddressNumber& number) {
    // The inverse of numberOf: byte 7-i of each half takes that half's i-th lowest byte.
    if (!number.ipv6)
        return QHostAddress(quint32(number.low));
    Q_IPV6ADDR bytes;
    for (int i = 0; i < 8; ++i) {
        bytes[7 - i] = quint8(number.high >> (8 * i));
        bytes[15 - i] = quint8(number.low >> (8 * i));
    }
    return QHostAddress(bytes);
}

// Only a literal address in the family's usual form; a host name is no part of a range.
std::optional<QHostAddress> literalAddress(const QString& text) {
    QHostAddress address;
    // An address with a scope (%) is refused, as is anything setAddress does not accept.
    if (text.isEmpty() || text.contains(QLatin1Char('%')) || !address.setAddress(text))
        return std::nullopt;
    if (address.protocol() == QAbstractSocket::IPv4Protocol && text.count(QLatin1Char('.')) != 3)
        return std::nullopt; // "10.1" or "167772161" would be read as some other address than meant
    return address;
}

// `count` addresses from `first` on; the count fits the low 64 bits (at most a /16 or /112 is ever asked for).
std::vector<QHostAddress> addressesFrom(AddressNumber first, quint64 count) {
    std::vector<QHostAddress> addresses;
    addresses.reserve(size_t(count));
    for (quint64 i = 0; i < count; ++i) {
        AddressNumber next = first;
        // Addition with a carry: when low passes 2^64-1, the sum comes out smaller than first.low,
        // and high takes the carry.
        next.low += i;
        if (next.low < first.low)
            ++next.high;
        addresses.push_back(addressOf(next));
    }
    return addresses;
}

QString tooLarge(const QString& text, quint64 count) {
    return QStringLiteral("\"%1\" holds %2 addresses; a scan covers at most %3 (a /16, or an IPv6 /112)")
        .arg(text)
        .arg(count)
        .arg(ScanTargets::maxAddresses);
}

std::optional<std::vector<QHostAddress>> parseBlock(const QString& text, qsizetype slash, QString& error) {
    const std::optional<QHostAddress> base = literalAddress(text.first(slash));
    const QString prefixText = text.sliced(slash + 1);
    bool isNumber = false;
    const int prefix = prefixText.toInt(&isNumber);
    const int bits = base && base->protocol() == QAbstractSocket::IPv6Protocol ? 128 : 32;
    // The trimmed comparison refuses a prefix written with spaces around it; a prefix past the
    // family's bit count is refused too.
    if (!base || !isNumber || prefixText.trimmed() != prefixText || prefix < 0 || prefix > bits) {
        error = QStringLiteral("\"%1\" is not a block: write ADDRESS/PREFIX, as in 192.168.1.0/24").arg(text);
        return std::nullopt;
    }
    const int hostBits = bits - prefix;
    // More than 16 host bits is refused. From 64 host bits on, the count is written as a power of
    // two, since 1 << hostBits no longer fits a quint64.
    if (hostBits > 16) {
        error = hostBits >= 64 ? QStringLiteral("\"%1\" holds 2^%2 addresses; a scan covers at most %3 (a /16, or an "
                                                "IPv6 /112)")
                                     .arg(text)
                                     .arg(hostBits)
                                     .arg(ScanTargets::maxAddresses)
                               : tooLarge(text, quint64(1) << hostBits);
        return std::nullopt;
    }
    AddressNumber first = numberOf(*base);
    first.low &= ~((quint64(1) << hostBits) - 1);
    quint64 count = quint64(1) << hostBits;
    // IPv4 blocks of four or more skip the network and broadcast addresses: a /24 gives .1 to
    // .254, 254 addresses, while a /31 or /32 keeps all of its addresses.
    if (bits == 32 && count >= 4) {
        ++first.low;
        count -= 2;
    }
    return addressesFrom(first, count);
}

std::optional<std::vector<QHostAddress>> parseFirstLast(const QString& text, qsizetype dash, QString& error) {
    const std::optional<QHostAddress> first = literalAddress(text.first(dash));
    QString lastText = text.sliced(dash + 1);
    // 10.0.0.20-80: the last number only, in the first address's network.
    if (first && first->protocol() == QAbstractSocket::IPv4Protocol && !lastText.contains(QLatin1Char('.')) &&
        !lastText.contains(QLatin1Char(':'))) {
        lastText = text.first(text.lastIndexOf(QLatin1Char('.'), dash) + 1) + lastText;
    }
    const std::optional<QHostAddress> last = literalAddress(lastText);
    if (!first || !last || first->protocol() != last->protocol()) {
        error = QStringLiteral("\"%1\" is not a range: write FIRST-LAST, as in 10.0.0.20-10.0.0.80").arg(text);
        return std::nullopt;
    }
    const AddressNumber from = numberOf(*first);
    const AddressNumber to = numberOf(*last);
    if (to < from) {
        error = QStringLiteral("\"%1\" is not a range: its last address comes before its first").arg(text);
        return std::nullopt;
    }
    // The difference of two 128-bit numbers, as a borrow from the high half and the low half.
    const quint64 highDifference = to.high - from.high - (to.low < from.low ? 1 : 0);
    const quint64 lowDifference = to.low - from.low;
    if (highDifference != 0 || lowDifference >= quint64(ScanTargets::maxAddresses)) {
        error = highDifference != 0 ? QStringLiteral("\"%1\" holds more than %2 addresses, the most a scan covers")
                                          .arg(text)
                                          .arg(ScanTargets::maxAddresses)
                                    : tooLarge(text, lowDifference + 1);
        return std::nullopt;
    }
    return addressesFrom(from, lowDifference + 1);
}

} // namespace

bool addressBefore(const QHostAddress& a, const QHostAddress& b) {
    return numberOf(a) < numberOf(b);
}

QString hostText(const QHostAddress& address, quint16 port) {
    // IPv6 goes in brackets so that the port's colon cannot be read as part of the address.
    return address.protocol() == QAbstractSocket::IPv6Protocol
               ? QStringLiteral("[%1]:%2").arg(address.toString()).arg(port)
               : QStringLiteral("%1:%2").arg(address.toString()).arg(port);
}

std::optional<std::vector<QHostAddress>> parseScanRange(const QString& text, QString& error) {
    // "/" is looked for before "-", so text holding both is read as a block and refused there.
    if (const qsizetype slash = text.indexOf(QLatin1Char('/')); slash >= 0)
        return parseBlock(text, slash, error);
    if (const qsizetype dash = text.indexOf(QLatin1Char('-')); dash >= 0)
        return parseFirstLast(text, dash, error);
    if (const std::optional<QHostAddress> address = literalAddress(text))
        return std::vector<QHostAddress>{*address};
    error = QStringLiteral("\"%1\" is not an address, a block (192.168.1.0/24) or a range (10.0.0.20-10.0.0.80); "
                           "a scan takes no host names")
                .arg(text);
    return std::nullopt;
}

std::optional<QList<quint16>> parsePortList(const QString& text, QString& error) {
    QList<quint16> ports;
    for (const QString& part : text.split(QLatin1Char(','))) {
        // Every part between commas, empty ones included, must pass portFromText with no
        // surrounding spaces; duplicates are kept here.
        const std::optional<int> port = part.trimmed() == part ? portFromText(part) : std::nullopt;
        if (!port) {
            error =
                QStringLiteral("--port wants whole numbers from 1 to 65535, separated by commas, not \"%1\"").arg(text);
            return std::nullopt;
        }
        ports << quint16(*port);
    }
    return ports;
}

std::optional<ScanTargets> makeScanTargets(const QStringList& ranges, const QStringList& portLists, QString& error) {
    ScanTargets targets;
    if (ranges.isEmpty()) {
        error = QStringLiteral("scan wants at least one RANGE, as in 192.168.1.0/24");
        return std::nullopt;
    }
    for (const QString& range : ranges) {
        const std::optional<std::vector<QHostAddress>> addresses = parseScanRange(range, error);
        // The first bad range ends the whole parse, with its own error.
        if (!addresses)
            return std::nullopt;
        targets.addresses.insert(targets.addresses.end(), addresses->begin(), addresses->end());
        // Sorted and made unique as it goes, so that overlapping ranges cannot pass the cap by far.
        std::sort(targets.addresses.begin(), targets.addresses.end(), addressBefore);
        targets.addresses.erase(std::unique(targets.addresses.begin(), targets.addresses.end()),
                                targets.addresses.end());
        // Checked after each range, so an oversize total stops before later ranges are expanded.
        if (qsizetype(targets.addresses.size()) > ScanTargets::maxAddresses) {
            error = QStringLiteral("the ranges hold more than %1 addresses together, the most a scan covers")
                        .arg(ScanTargets::maxAddresses);
            return std::nullopt;
        }
    }
    for (const QString& list : portLists) {
        const std::optional<QList<quint16>> ports = parsePortList(list, error);
        if (!ports)
            return std::nullopt;
        for (quint16 port : *ports) {
            // Ports keep the order first given, duplicates dropped: "--port 80,10001 --port 80"
            // gives 80, 10001.
            if (!targets.ports.contains(port))
                targets.ports << port;
        }
    }
    // No --port at all means the default port alone.
    if (targets.ports.isEmpty())
        targets.ports << quint16(HostAddress::defaultPort);
    return targets;
}
