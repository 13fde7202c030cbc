#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QFile>
#include <QString>

// Small update files made in the tests.
namespace fixtures {

inline const QByteArray header = QByteArrayLiteral("Vaq Systems Kavri2 1.02.03");

// A record line of the given bytes with the checksum that makes the bytes and the checksum sum to 0 modulo 256.
inline QByteArray recordLine(const QByteArray& bytes) {
    int sum = 0;
    for (char byte : bytes)
        sum += static_cast<uchar>(byte);
    const char checksum = static_cast<char>((256 - sum % 256) % 256);
    return ':' + bytes.toHex().toUpper() + QByteArray(1, checksum).toHex().toUpper();
}

// A data record of `count` bytes at `address`, each byte derived from the row so that rows differ.
inline QByteArray dataRecord(int row, int count = 16) {
    const int address = (row * 16) & 0xFFFF;
    QByteArray bytes;
    bytes.append(char(count)).append(char(address >> 8)).append(char(address & 0xFF)).append(char(0));
    for (int i = 0; i < count; ++i)
        bytes.append(char((row * 7 + i * 13) & 0xFF));
    return recordLine(bytes);
}

// A header line and record lines, every line ended by `lineEnd`.
inline QByteArray updateFile(const QByteArrayList& records, const QByteArray& firstLine = header,
                             const QByteArray& lineEnd = "\r\n") {
    QByteArray file = firstLine + lineEnd;
    for (const QByteArray& record : records)
        file += record + lineEnd;
    return file;
}

// The frames the amplifier receives for a file of updateFile: the header line, then every record line's bytes
// without its checksum, padded with spaces to 26.
inline QByteArray framesOf(const QByteArray& file) {
    QByteArrayList lines = file.split('\n');
    QByteArray frames = lines.takeFirst().chopped(1);
    for (const QByteArray& line : lines) {
        if (line.isEmpty())
            continue;
        const QByteArray bytes = QByteArray::fromHex(line.mid(1).chopped(3));
        frames += bytes + QByteArray(26 - bytes.size(), ' ');
    }
    return frames;
}

inline QByteArrayList dataRecords(int rows) {
    QByteArrayList records;
    for (int row = 1; row <= rows; ++row)
        records << dataRecord(row);
    return records;
}

inline bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace fixtures
