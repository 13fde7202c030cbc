/*
 * Runs the import reader over a file and turns its outcome into the operator's message and the
 * file line it concerns; the update state is filled along the way.
 */
#include "UpdateCheck.h"

#include "OperatorTexts.h"

UpdateCheck checkUpdateFile(QIODevice& file, UpdateState& state) {
    const ImportResult result = readUpdateFile(file, state);
    UpdateCheck check;
    check.verdict = result.outcome;
    check.firstLine = result.firstLine;
    check.tooLarge = result.tooLarge;
    // A record line fills row updateLineCount, which is line updateLineCount + 1 of the file.
    const int recordLine = state.updateLineCount + 1;
    switch (result.outcome) {
    case ImportResult::Imported:
        break;
    case ImportResult::NotValid:
        check.message = message::notAnUpdate;
        check.line = 1;
        break;
    case ImportResult::NotGood:
        check.message = message::fileNotGood;
        check.line = recordLine;
        break;
    case ImportResult::ChecksumError:
        check.message = QString(message::checksumError) + QString::number(result.checksumNumber);
        check.line = recordLine;
        break;
    case ImportResult::RunTimeError:
        check.line = result.firstLine ? recordLine : 0;
        break;
    }
    return check;
}

QString unsendableLineMessage(int line) {
    return QString(message::unsendableLine).arg(line);
}
