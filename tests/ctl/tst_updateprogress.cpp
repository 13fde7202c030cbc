#include "UpdateProgress.h"

#include <QRegularExpression>
#include <QtTest>

#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

namespace {

// What a terminal of `rows` rows shows, scrollback included, for the bytes written to it: printable characters, CR,
// LF (scrolling at the bottom), cursor up (never above the top row) and erase to the end of the screen.
class TerminalModel {
public:
    explicit TerminalModel(int rows)
        : m_rows(rows) {}

    void feed(const QByteArray& bytes) {
        for (qsizetype i = 0; i < bytes.size(); ++i) {
            const char byte = bytes[i];
            if (byte == '\x1b' && i + 1 < bytes.size() && bytes[i + 1] == '[') {
                qsizetype end = i + 2;
                while (end < bytes.size() && !QChar::isLetter(uchar(bytes[end])))
                    ++end;
                const QByteArray parameter = bytes.mid(i + 2, end - i - 2);
                if (bytes[end] == 'A')
                    m_row = std::max(top(), m_row - (parameter.isEmpty() ? 1 : parameter.toInt()));
                else if (bytes[end] == 'J')
                    erase();
                i = end;
            } else if (byte == '\r') {
                m_column = 0;
            } else if (byte == '\n') {
                ++m_row;
                if (m_row == m_lines.size())
                    m_lines << QString();
            } else {
                QString& line = m_lines[m_row];
                line = line.leftJustified(m_column, ' ');
                line.replace(m_column, 1, QChar::fromLatin1(byte));
                ++m_column;
            }
        }
    }
    // Every line, scrollback and screen, without the blank ones at the bottom.
    QStringList transcript() const {
        QStringList lines = m_lines;
        while (!lines.isEmpty() && lines.last().isEmpty())
            lines.removeLast();
        return lines;
    }
    // The screen's rows with text on them.
    QStringList screen() const { return m_lines.mid(top()).filter(QRegularExpression(".")); }

private:
    qsizetype top() const { return std::max<qsizetype>(0, m_lines.size() - m_rows); }
    void erase() {
        m_lines[m_row].truncate(m_column);
        for (qsizetype row = m_row + 1; row < m_lines.size(); ++row)
            m_lines[row].clear();
    }

    int m_rows;
    QStringList m_lines{QString()};
    qsizetype m_row = 0;
    int m_column = 0;
};

// A pseudo-terminal of a known size: the progress writes to its terminal end, the test reads the other.
struct PseudoTerminal {
    int controller = -1;
    FILE* terminal = nullptr;

    bool open(int rows) {
        winsize size{};
        size.ws_row = ushort(rows);
        size.ws_col = 200;
        int device = -1;
        if (::openpty(&controller, &device, nullptr, nullptr, &size) != 0)
            return false;
        ::fcntl(controller, F_SETFL, O_NONBLOCK);
        terminal = ::fdopen(device, "w");
        return terminal != nullptr;
    }
    QByteArray read() const {
        QByteArray bytes;
        char buffer[4096];
        for (ssize_t got; (got = ::read(controller, buffer, sizeof buffer)) > 0;)
            bytes.append(buffer, got);
        return bytes;
    }
    ~PseudoTerminal() {
        if (terminal)
            std::fclose(terminal);
        if (controller >= 0)
            ::close(controller);
    }
};

} // namespace

// The update's progress on a terminal shorter than the number of amplifiers under way.
class TestUpdateProgress : public QObject {
    Q_OBJECT

private slots:
    void liveBlockFitsTheTerminalAndEveryResultStays() {
        constexpr int rows = 10;
        PseudoTerminal pty;
        QVERIFY(pty.open(rows));
        TerminalModel screen(rows);
        UpdateProgress progress(pty.terminal);
        auto take = [&] {
            screen.feed(pty.read());
        };
        auto host = [](int number) {
            return QStringLiteral("10.0.0.%1").arg(number);
        };

        for (int number = 1; number <= 30; ++number) {
            progress.started(host(number), 1000);
            take();
        }
        for (int number = 1; number <= 15; ++number)
            progress.delivered(host(number), 500);
        progress.started(host(31), 1000); // redrawn at once
        take();
        // 8 amplifiers and the summary of the other 23 (hosts 9 to 15 have bytes delivered): the block takes 9 rows.
        const QStringList shown = screen.screen();
        QCOMPARE(shown.size(), rows - 1);
        QCOMPARE(shown.first(), host(1) + ": 500 of 1000 bytes delivered");
        QCOMPARE(shown.last(), "... 23 more: 7 delivering, 16 waiting");

        QStringList ended;
        for (int number = 31; number >= 1; --number) {
            const QString outcome = number % 5 == 0 ? QStringLiteral("not answering") : QStringLiteral("delivered");
            progress.ended(host(number), outcome);
            ended << host(number) + ": " + outcome;
            take();
        }
        QCOMPARE(screen.transcript(), ended);
    }
};

QTEST_GUILESS_MAIN(TestUpdateProgress)
#include "tst_updateprogress.moc"
