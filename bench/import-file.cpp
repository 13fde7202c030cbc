// ostrel-bench-import FILE: the program's import of one update file as a process of its own, for timing against
// another program that reads the same records. Exits 0 only when every line was accepted.
#include "UpdateFile.h"

#include <QFile>

#include <cstdio>

int main(int argc, char* argv[]) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 2;
    }
    QFile file(QString::fromLocal8Bit(argv[1]));
    UpdateState state;
    const ImportResult result = readUpdateFile(file, state);
    if (result.outcome != ImportResult::Imported) {
        std::fprintf(stderr, "%s: %s was not imported (outcome %d)\n", argv[0], argv[1], int(result.outcome));
        return 1;
    }
    return 0;
}
