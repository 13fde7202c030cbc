// ostrel-bench-make-update DIR: writes the benchmarks' update file as DIR/bench-update.kvx (header line and records,
// for the program) and DIR/bench-update.hex (the same records without the header line, for an Intel HEX reader).
#include "BenchUpdateFile.h"

#include <QFile>
#include <QString>

#include <cstdio>

namespace {

bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.flush();
}

} // namespace

int main(int argc, char* argv[]) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    const QByteArray update = benchupdate::updateFile();
    const QByteArray records = benchupdate::recordLines();
    if (!writeFile(folder + QStringLiteral("/bench-update.kvx"), update) ||
        !writeFile(folder + QStringLiteral("/bench-update.hex"), records)) {
        std::fprintf(stderr, "%s: cannot write into %s\n", argv[0], argv[1]);
        return 1;
    }
    std::printf("wrote %s/bench-update.kvx (%lld bytes) and %s/bench-update.hex (%lld bytes), %d record lines\n",
                argv[1], static_cast<long long>(update.size()), argv[1], static_cast<long long>(records.size()),
                benchupdate::recordLineCount);
    return 0;
}
