/*
 * Reads an HTTP request head byte by byte. feed() skips leftovers before the request line, counts
 * head bytes against the limit and splits lines at CR LF. takeLine() parses the request line first
 * and the header fields after it, and finish() checks the body framing once the empty line
 * arrives. Any refusal sets the state to Refused with a status and stops feed(); reset() starts
 * over for the next request with the same limits.
 */
#include "HttpHeadReader.h"

namespace {

// The characters of a method or a field name.
bool isTokenCharacter(char c) {
    // These are the token characters of HTTP. A space, colon or quote is not one, which keeps a
    // name such as "Host " from passing.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
}

bool isToken(QByteArrayView text) {
    if (text.isEmpty())
        return false;
    for (const char c : text) {
        if (!isTokenCharacter(c))
            return false;
    }
    return true;
}

// Control characters other than the tab are no part of a request line or of a field's value.
bool hasControlCharacter(QByteArrayView text) {
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && c != '\t') || byte == 0x7f)
            return true;
    }
    return false;
}

// The characters the server's own reader skips before a request line, as leftovers of the one before.
bool isSkippedBeforeRequest(char c) {
    return c == '\r' || c == '\n' || c == ' ' || c == '\t' || c == '\v';
}

} // namespace

QByteArray HttpHead::field(QByteArrayView name) const {
    for (const auto& [key, value] : fields) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

bool HttpHead::asksToClose() const {
    for (const auto& [key, value] : fields) {
        if (key.compare("connection", Qt::CaseInsensitive) != 0)
            continue;
        for (const QByteArray& option : value.split(',')) {
            if (option.trimmed().compare("close", Qt::CaseInsensitive) == 0)
                return true;
        }
    }
    return false;
}

void HttpHeadReader::reset() {
    *this = HttpHeadReader(m_limits);
}

void HttpHeadReader::refuse(int status, QString why) {
    m_state = State::Refused;
    m_refusalStatus = status;
    m_refusal = std::move(why);
}

qsizetype HttpHeadReader::feed(QByteArrayView bytes) {
    qsizetype taken = 0;
    while (m_state == State::Reading && taken < bytes.size()) {
        const char c = bytes[taken++];
        // Bytes skipped here are not counted against maxHeadBytes.
        if (!m_started) {
            if (isSkippedBeforeRequest(c))
                continue;
            m_started = true;
        }
        // The count includes each CR and LF. With 8192 bytes allowed, the 8193rd byte of the head
        // refuses it with 431.
        if (++m_headBytes > m_limits.maxHeadBytes) {
            refuse(431, QStringLiteral("a request's head is at most %1 bytes").arg(m_limits.maxHeadBytes));
            break;
        }
        // The CR stays in m_line until its LF arrives. A line ending in a bare LF is refused here,
        // and a bare CR is refused in takeLine.
        if (c == '\n') {
            if (!m_line.endsWith('\r')) {
                refuse(400, QStringLiteral("the lines of a request end in CR LF"));
                break;
            }
            m_line.chop(1);
            if (!takeLine(m_line))
                break;
            m_line.clear();
            continue;
        }
        m_line.append(c);
    }
    // The byte that completed or refused the head is counted as taken. After completion, the rest
    // of bytes is left for the body.
    return taken;
}

bool HttpHeadReader::takeLine(QByteArrayView line) {
    if (line.contains('\r')) {
        refuse(400, QStringLiteral("a CR inside a line of the request"));
        return false;
    }
    if (m_head.method.isEmpty()) {
        // METHOD SP TARGET SP HTTP/1.x, single spaces.
        const QList<QByteArrayView> parts = [&] {
            QList<QByteArrayView> list;
            qsizetype from = 0;
            // The line is split at every space, so a double space yields an empty part: "GET  /
            // HTTP/1.1" gives four parts and is refused.
            for (qsizetype space = line.indexOf(' '); space >= 0; space = line.indexOf(' ', from)) {
                list << line.sliced(from, space - from);
                from = space + 1;
            }
            list << line.sliced(from);
            return list;
        }();
        if (parts.size() != 3 || !isToken(parts[0]) || parts[1].isEmpty() || hasControlCharacter(parts[1]) ||
            (parts[2] != "HTTP/1.1" && parts[2] != "HTTP/1.0")) {
            refuse(400, QStringLiteral("not an HTTP/1.1 request line"));
            return false;
        }
        m_head.method = parts[0].toByteArray();
        m_head.target = parts[1].toByteArray();
        return true;
    }
    // The empty line ends the head; the result is true only when finish() accepted the framing.
    if (line.isEmpty()) {
        finish();
        return m_state == State::Complete;
    }
    // A leading space or tab would continue the previous field, which is obsolete line folding.
    if (line.front() == ' ' || line.front() == '\t') {
        refuse(400, QStringLiteral("a header field folded onto the next line"));
        return false;
    }
    const qsizetype colon = line.indexOf(':');
    if (colon < 0 || !isToken(line.first(colon))) {
        refuse(400, QStringLiteral("a header field is NAME: VALUE, with no space in the name"));
        return false;
    }
    // Whitespace around the value is dropped; whitespace inside it stays.
    const QByteArrayView value = line.sliced(colon + 1).trimmed();
    if (hasControlCharacter(value)) {
        refuse(400, QStringLiteral("a control character in a header field"));
        return false;
    }
    m_head.fields.append({line.first(colon).toByteArray(), value.toByteArray()});
    return true;
}

void HttpHeadReader::finish() {
    // Field names compare whatever their case, so "content-length" sent twice counts as two.
    int lengths = 0;
    bool transferEncoding = false;
    for (const auto& [name, value] : m_head.fields) {
        if (name.compare("Content-Length", Qt::CaseInsensitive) == 0)
            ++lengths;
        else if (name.compare("Transfer-Encoding", Qt::CaseInsensitive) == 0)
            transferEncoding = true;
    }
    if (lengths > 1)
        return refuse(400, QStringLiteral("a request has one Content-Length field at most"));
    if (lengths == 1 && transferEncoding)
        return refuse(400, QStringLiteral("a request has Content-Length or Transfer-Encoding, not both"));
    if (transferEncoding)
        return refuse(411, QStringLiteral("a body is sent with Content-Length"));
    if (lengths == 1) {
        const QByteArray text = m_head.field("Content-Length");
        // Digits only: no sign, no spaces, no list; at most 18 of them, so that the number fits.
        bool digits = !text.isEmpty() && text.size() <= 18;
        for (const char c : text)
            digits = digits && c >= '0' && c <= '9';
        if (!digits)
            return refuse(400, QStringLiteral("Content-Length is a plain number"));
        m_head.contentLength = text.toLongLong();
        // With the default limit of 4096, a Content-Length of 4097 refuses the head with 413
        // before any byte of the body is read.
        if (m_head.contentLength > m_limits.maxBodyBytes) {
            return refuse(413, QStringLiteral("a request's body is at most %1 bytes, not %2")
                                   .arg(m_limits.maxBodyBytes)
                                   .arg(m_head.contentLength));
        }
    }
    m_state = State::Complete;
}
