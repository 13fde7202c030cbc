// The web front's reading of a request's head, which decides before Qt's server reads anything of the body: the first
// byte says where the bytes are cut in two, as two reads of the socket would cut them; the rest is what a client
// sent. Whatever it is, the two pieces read as the whole does; a head that is taken ends with an empty line, has one
// request line and at most one Content-Length, within the limits, and no Transfer-Encoding; one that is refused says
// why with a status of the refusals the front knows; and nothing past the head is taken.
#include "FuzzCheck.h"
#include "HttpHeadReader.h"

#include <cstdint>

namespace {

struct Reading {
    HttpHeadReader reader{HttpHeadLimits{512, 4096}};
    qsizetype taken = 0;
};

Reading readInPieces(QByteArrayView bytes, qsizetype cut) {
    Reading reading;
    reading.taken = reading.reader.feed(bytes.first(cut));
    if (reading.reader.state() == HttpHeadReader::State::Reading)
        reading.taken += reading.reader.feed(bytes.sliced(cut));
    return reading;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const QByteArrayView bytes(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));
    const qsizetype cut = bytes.isEmpty() ? 0 : data[0] % (bytes.size() + 1);
    Reading whole = readInPieces(bytes, bytes.size());
    const Reading pieces = readInPieces(bytes, cut);
    const HttpHeadReader& reader = whole.reader;
    check(pieces.reader.state() == reader.state() && pieces.taken == whole.taken,
          "a head read in two pieces reads as the whole");
    check(whole.taken <= bytes.size(), "no more is taken than was given");
    switch (reader.state()) {
    case HttpHeadReader::State::Reading:
        check(whole.taken == bytes.size(), "an unfinished head takes every byte");
        break;
    case HttpHeadReader::State::Complete: {
        check(pieces.reader.head().contentLength == reader.head().contentLength &&
                  pieces.reader.head().fields == reader.head().fields,
              "the same head either way");
        check(bytes.first(whole.taken).endsWith("\r\n\r\n"), "a head ends with an empty line");
        check(whole.reader.feed("GET / HTTP/1.1\r\n\r\n") == 0, "nothing is taken past the head");
        int lengths = 0;
        for (const auto& [name, value] : reader.head().fields) {
            check(name.compare("Transfer-Encoding", Qt::CaseInsensitive) != 0, "no Transfer-Encoding is taken");
            lengths += name.compare("Content-Length", Qt::CaseInsensitive) == 0 ? 1 : 0;
        }
        check(lengths <= 1, "one Content-Length at most");
        check(reader.head().contentLength >= 0 && reader.head().contentLength <= 4096, "the body within its limit");
        check(!reader.head().method.isEmpty() && !reader.head().target.isEmpty(), "a request line");
        break;
    }
    case HttpHeadReader::State::Refused:
        check(QList<int>{400, 411, 413, 431}.contains(reader.refusalStatus()) && !reader.refusal().isEmpty(),
              "a refusal has a known status and says why");
        check(pieces.reader.refusalStatus() == reader.refusalStatus(), "the same refusal either way");
        break;
    }
    return 0;
}
