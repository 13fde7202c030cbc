#pragma once

#include "ChannelStripView.h"
#include "Panel.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QWidget>
#include <memory>
#include <vector>

class FittedLabel;

// The program's one window. It shows the controls of a Panel, mirrors every change made to them, forwards the
// operator's edits and picks to the Panel, and reports button clicks as signals; it holds no logic of its own beyond
// the two Clear buttons. Its border is fixed; the monitor boxes and the update buttons lie below the visible area and
// are reached with the tab key, or with the mouse once F11 or the window's right-click menu has made the window fill
// the screen. Every control keeps its place at either size.
class MainWindow : public QWidget {
    Q_OBJECT
public:
    explicit MainWindow(Panel& panel, QWidget* parent = nullptr);

    // The design's client area, in device-independent pixels.
    static constexpr QSize clientSize{675, 364};

    QPushButton* cmdConnect() const { return m_cmdConnect; }
    QComboBox* selector(SelectorArray array, int member) const { return m_strips[member]->combo(array); }
    // F11 and the right-click menu: fill the screen, or go back to the design's size.
    QAction* wholeWindowAction() const { return m_wholeWindow; }

signals:
    void connectClicked();            // cmdConnect
    void loadRemoteSettingsClicked(); // Command3
    void importFileClicked();         // Command1
    void sendUpdateClicked();         // Command2

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QLabel* addLabel(const char* name, const QString& caption, QRect place, qreal pointSize);
    QLineEdit* addLineEdit(const char* name, TextBox& box, QRect place);
    QPlainTextEdit* addMonitor(const char* name, TextBox& box, QRect place);
    QPushButton* addButton(const char* name, const QString& caption, QRect place, qreal pointSize);
    void bindCaption(QLabel* label, Caption& caption);
    void setTabOrder();
    void addWholeWindowAction();
    void toggleWholeWindow();
    void followWindowState();

    Panel& m_panel;
    QPushButton* m_cmdConnect = nullptr;
    QLineEdit* m_txtHost = nullptr;
    QLineEdit* m_txtPort = nullptr;
    // Members carry the control's role; its object name stays the design's name, given beside each.
    FittedLabel* m_updateStatus = nullptr;       // Label1
    QLabel* m_linkStatus = nullptr;              // Label3
    QPlainTextEdit* m_sentMonitor = nullptr;     // Text1
    QPlainTextEdit* m_replyMonitor = nullptr;    // Text2
    QPushButton* m_importButton = nullptr;       // Command1
    QPushButton* m_sendUpdateButton = nullptr;   // Command2
    QPushButton* m_loadSettingsButton = nullptr; // Command3
    QPushButton* m_clearReplyButton = nullptr;   // Command4
    QPushButton* m_clearSentButton = nullptr;    // Command5
    std::vector<std::unique_ptr<ChannelStripView>> m_strips;
    QAction* m_wholeWindow = nullptr;
};
