// The receive path with any sequence of chunks from the amplifier: each is a header byte and then as many bytes as
// its low six bits say, sent 1, 4, 16 or 64 times over as its top two bits say, so that long runs of one answer,
// which leave no new trace in the code, are as easy to reach as a single one. The link runs on a connected socket with
// Timer1 armed by a setting command, as after an operator's change. After every chunk, what the operator sees must
// match a plain model of the receive steps (a lone "X" acknowledges, text not beginning with "d" is dropped, exactly 32
// characters are applied, more are dropped): Text2, every selector, Timer1. RxBuffer holds at most a settings reply and
// one more character, SuppressSend is false again, and nothing is sent and no message shown: what the amplifier sends
// never makes the program send.
#include "DeviceLink.h"
#include "FakeSocket.h"
#include "FuzzCheck.h"
#include "RecordingMessageBox.h"
#include "SettingsModel.h"

#include <QCoreApplication>

#include <array>
#include <cstdint>

namespace {

constexpr int replyLength = 32;

std::array<int, 6 * channelCount> indexesOf(const Panel& panel) {
    std::array<int, 6 * channelCount> indexes{};
    std::size_t slot = 0;
    for (SelectorArray array : allSelectorArrays) {
        for (int member = 0; member < channelCount; ++member)
            indexes[slot++] = panel.selectors.at(array, member).index();
    }
    return indexes;
}

// What the operator should see, from the receive steps written out plainly, without any bound on the buffer.
struct ReceiveModel {
    QByteArray buffer; // RxBuffer without any bound
    QString text2;
    std::array<int, 6 * channelCount> indexes{};
    bool timerArmed = true;

    void take(const QByteArray& chunk) {
        buffer += chunk;
        if (chunk == "X") {
            timerArmed = false;
            text2 = QStringLiteral("X");
            return;
        }
        if (!buffer.startsWith('d')) {
            buffer.clear();
            return;
        }
        if (buffer.size() == replyLength) {
            const QByteArray settings = buffer.right(28);
            text2 = QString::fromLatin1(settings);
            timerArmed = false;
            std::size_t slot = 0;
            for (SelectorArray array : allSelectorArrays) {
                for (int member = 0; member < channelCount; ++member, ++slot) {
                    if (const std::optional<int> index = modelSetting(settings, array, member))
                        indexes[slot] = *index;
                }
            }
            buffer.clear();
        }
        if (buffer.size() > replyLength)
            buffer.clear();
    }
};

// What must hold after every chunk.
void checkAfterChunk(const Panel& panel, const FakeSocket& socket, const RecordingMessageBox& messages,
                     const DeviceLink& link, const ReceiveModel& model) {
    const QByteArray& rxBuffer = link.state().rxBuffer;
    check(rxBuffer.size() <= replyLength + 1, "RxBuffer holds at most a settings reply and one more character");
    check(rxBuffer == model.buffer.left(replyLength + 1), "RxBuffer holds what the receive steps leave in it");
    check(panel.text2.text() == model.text2, "Text2 shows the last acknowledgement or settings string");
    check(indexesOf(panel) == model.indexes, "the selectors show the last settings applied");
    for (SelectorArray array : allSelectorArrays) {
        for (int member = 0; member < channelCount; ++member) {
            const Selector& selector = panel.selectors.at(array, member);
            check(selector.index() >= -1 && selector.index() < selector.entries().size(),
                  "a selector's index lies in its list");
        }
    }
    check(link.state().replyTimer.isActive() == model.timerArmed, "only an answer stops Timer1");
    check(!link.state().suppressSend, "SuppressSend is false between chunks");
    check(socket.sent.isEmpty(), "nothing the amplifier sends makes the program send");
    check(messages.messages.isEmpty(), "the receive path shows no message");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    // Timer1 is a QTimer: it needs the application object of the event thread.
    static QCoreApplication application(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Panel panel;
    FakeSocket socket;
    socket.setState(Socket::Connected);
    RecordingMessageBox messages;
    DeviceLink link(panel, socket, messages);

    // An operator's change: sent, and Timer1 armed for its "X".
    panel.selectors.at(SelectorArray::Gain, 1).pick(40);
    check(socket.sent.size() == 1 && link.state().replyTimer.isActive(), "a setting command arms Timer1");
    socket.sent.clear();

    ReceiveModel model;
    model.text2 = panel.text2.text();
    model.indexes = indexesOf(panel);

    std::size_t at = 0;
    while (at < size) {
        const int header = data[at++];
        const std::size_t length = std::min<std::size_t>(header & 0x3f, size - at);
        const int times = 1 << (2 * (header >> 6));
        const QByteArray chunk(reinterpret_cast<const char*>(data) + at, static_cast<qsizetype>(length));
        at += length;

        for (int time = 0; time < times; ++time) {
            socket.deliver(chunk);
            model.take(chunk);
            checkAfterChunk(panel, socket, messages, link, model);
        }
    }
    return 0;
}
