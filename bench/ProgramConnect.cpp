/*
 * Drives the program's own window to connect, then waits up to 10 s for the status label to show
 * the connected caption.
 */
#include "ProgramConnect.h"

#include "OperatorTexts.h"
#include "ProgramButtons.h"
#include "Waiting.h"

bool connectProgram(Program& program, quint16 port) {
    Panel& panel = program.panel();
    panel.txtHost.setText(QStringLiteral("127.0.0.1"));
    panel.txtPort.setText(QString::number(port));
    clickButton(program, "cmdConnect");
    return waitUntil([&panel] { return panel.label3.text() == caption::connected; }, std::chrono::seconds(10));
}
