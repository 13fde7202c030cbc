#include "MainWindow.h"

#include "CaptionButton.h"
#include "FittedLabel.h"
#include "Fonts.h"
#include "Twips.h"

#include <QAction>
#include <QGuiApplication>
#include <QPainter>
#include <QSignalBlocker>
#include <QTimer>

namespace {

const QString wholeWindowText = QStringLiteral("Show the whole window");
const QString normalSizeText = QStringLiteral("Back to normal size");

} // namespace

MainWindow::MainWindow(Panel& panel, QWidget* parent)
    : QWidget(parent)
    , m_panel(panel) {
    // The window carries the same design name as the port box; they are two different objects.
    setObjectName(QStringLiteral("txtPort"));
    setWindowTitle(QStringLiteral(" Vaq Ostrel Quad Mic Amp Ethernet Controller"));
    setFont(windowFont(windowFontSize));
    setFixedSize(clientSize);
    setAutoFillBackground(true);
    // The drop-down lists take their font from a layer made before every other control, so that it lies beneath
    // them all. A font given to each list after it is made would have Qt build all 24 pop-up lists at start-up,
    // which costs more than the rest of the strips together; this way each is built when first opened.
    auto* selectorLayer = new QWidget(this);
    selectorLayer->setGeometry(QRect(QPoint(0, 0), clientSize));
    selectorLayer->setFont(windowFont(smallFontSize));

    addLabel("IP", QStringLiteral("IP address"), twipRect(420, 300, 1215, 255), labelFontSize)
        ->setAlignment(Qt::AlignRight | Qt::AlignTop);
    m_txtHost = addLineEdit("txtHost", panel.txtHost, twipRect(1740, 300, 1455, 285));
    addLabel("Label2", QStringLiteral("Port"), twipRect(3540, 300, 555, 315), labelFontSize);
    m_txtPort = addLineEdit("txtPort", panel.txtPort, twipRect(4080, 300, 735, 285));
    m_cmdConnect = addButton("cmdConnect", QStringLiteral("&Connect"), twipRect(5400, 180, 1215, 495), windowFontSize);

    // The update status: "Update imported ok" is far wider than its place, so it wraps downward into the empty band
    // above the strip frames. Label3 begins one pixel before Label1 ends; the caption keeps clear of that column.
    m_updateStatus =
        new FittedLabel(twipRect(7080, 300, 795, 255), pixels(stripFramesTop - 300), windowFont(labelFontSize), this);
    m_updateStatus->setObjectName(QStringLiteral("Label1"));
    m_updateStatus->setContentsMargins(0, 0, 1, 0);
    m_updateStatus->setCaption(panel.label1.text());
    connect(&panel.label1, &Caption::changed, m_updateStatus, &FittedLabel::setCaption);
    m_linkStatus = addLabel("Label3", panel.label3.text(), twipRect(7860, 300, 1515, 315), windowFontSize);
    m_linkStatus->setAlignment(Qt::AlignCenter);
    m_linkStatus->setFrameStyle(QFrame::Box | QFrame::Plain);
    m_linkStatus->setLineWidth(1);
    // The design's "system window colour" is the colour of text fields, which sets the box off from the form.
    m_linkStatus->setAutoFillBackground(true);
    m_linkStatus->setBackgroundRole(QPalette::Base);
    m_linkStatus->setForegroundRole(QPalette::Text);
    bindCaption(m_linkStatus, panel.label3);
    connect(&panel.linkProblem, &Caption::changed, m_linkStatus, [this](const QString& problem) {
        m_linkStatus->setToolTip(problem);
        m_linkStatus->setAccessibleDescription(problem);
    });

    for (int member = 0; member < channelCount; ++member)
        m_strips.push_back(std::make_unique<ChannelStripView>(this, selectorLayer, panel.selectors, member));

    m_loadSettingsButton =
        addButton("Command3", QStringLiteral("Load Remote Settings"), twipRect(4260, 4800, 1455, 555), windowFontSize);
    m_clearSentButton = addButton("Command5", QStringLiteral("Clear"), twipRect(1680, 6360, 1215, 495), windowFontSize);
    m_clearReplyButton =
        addButton("Command4", QStringLiteral("Clear"), twipRect(5100, 6420, 1215, 495), windowFontSize);
    m_sentMonitor = addMonitor("Text1", panel.text1, twipRect(600, 6960, 3255, 1185));
    m_replyMonitor = addMonitor("Text2", panel.text2, twipRect(4260, 7020, 2865, 1365));
    m_importButton =
        addButton("Command1", QStringLiteral("Import File"), twipRect(7320, 6960, 1215, 495), smallFontSize);
    m_sendUpdateButton =
        addButton("Command2", QStringLiteral("Send update to device"), twipRect(8760, 6960, 1215, 495), smallFontSize);

    connect(m_cmdConnect, &QPushButton::clicked, this, &MainWindow::connectClicked);
    connect(m_loadSettingsButton, &QPushButton::clicked, this, &MainWindow::loadRemoteSettingsClicked);
    connect(m_importButton, &QPushButton::clicked, this, &MainWindow::importFileClicked);
    connect(m_sendUpdateButton, &QPushButton::clicked, this, &MainWindow::sendUpdateClicked);
    connect(m_clearSentButton, &QPushButton::clicked, this, [this] { m_panel.text1.setText(QString()); });
    connect(m_clearReplyButton, &QPushButton::clicked, this, [this] { m_panel.text2.setText(QString()); });
    connect(&panel.printed, &PrintedText::printed, this, qOverload<>(&QWidget::update));

    setTabOrder();
    addWholeWindowAction();
}

void MainWindow::addWholeWindowAction() {
    m_wholeWindow = new QAction(wholeWindowText, this);
    m_wholeWindow->setObjectName(QStringLiteral("wholeWindow"));
    m_wholeWindow->setShortcut(QKeySequence(Qt::Key_F11));
    connect(m_wholeWindow, &QAction::triggered, this, &MainWindow::toggleWholeWindow);
    addAction(m_wholeWindow);
    setContextMenuPolicy(Qt::ActionsContextMenu);
    // Window managers on X11 offer maximise only to a window they may also resize by its edges; full screen they offer
    // to a fixed window too. Windows can offer the maximise button on a fixed border, so there it is offered as well.
    if (QGuiApplication::platformName() == QLatin1String("windows")) {
        setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                       Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
    }
}

void MainWindow::toggleWholeWindow() {
    if (windowState() & (Qt::WindowFullScreen | Qt::WindowMaximized)) {
        showNormal();
        return;
    }
    // Lifted first, so that no window manager holds the window to the design's size on its way to full screen.
    setMinimumSize(clientSize);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    showFullScreen();
}

void MainWindow::changeEvent(QEvent* event) {
    if (event->type() == QEvent::WindowStateChange)
        followWindowState();
    QWidget::changeEvent(event);
}

void MainWindow::followWindowState() {
    const bool whole = windowState() & (Qt::WindowFullScreen | Qt::WindowMaximized);
    if (whole) {
        setMinimumSize(clientSize);
        setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    } else {
        setFixedSize(clientSize);
    }
    m_wholeWindow->setText(whole ? normalSizeText : wholeWindowText);
}

QLabel* MainWindow::addLabel(const char* name, const QString& caption, QRect place, qreal pointSize) {
    auto* label = new QLabel(caption, this);
    label->setObjectName(QLatin1String(name));
    label->setFont(windowFont(pointSize));
    label->setGeometry(place);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

void MainWindow::bindCaption(QLabel* label, Caption& caption) {
    connect(&caption, &Caption::changed, label, &QLabel::setText);
}

QLineEdit* MainWindow::addLineEdit(const char* name, TextBox& box, QRect place) {
    auto* edit = new QLineEdit(box.text(), this);
    edit->setObjectName(QLatin1String(name));
    edit->setGeometry(place);
    connect(edit, &QLineEdit::textEdited, &box, &TextBox::setText);
    connect(&box, &TextBox::changed, edit, [edit](const QString& text) {
        if (edit->text() != text)
            edit->setText(text);
    });
    return edit;
}

QPlainTextEdit* MainWindow::addMonitor(const char* name, TextBox& box, QRect place) {
    // The monitors show line ends as line breaks; the box itself keeps the exact characters.
    auto shown = [](QString text) {
        text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        return text;
    };
    auto* edit = new QPlainTextEdit(shown(box.text()), this);
    edit->setObjectName(QLatin1String(name));
    edit->setFont(windowFont(smallFontSize));
    edit->setGeometry(place);
    edit->setTabChangesFocus(true);
    // Rebuilding a text box's document costs far more than sending a command, and a setting change writes both
    // monitors before it sends: the box catches up once the handler has returned, with the text it holds by then.
    // What the operator is typing is already the box's text and is left as it stands, cursor included.
    auto* refresh = new QTimer(edit);
    refresh->setSingleShot(true);
    refresh->setInterval(0);
    connect(refresh, &QTimer::timeout, edit, [edit, &box, shown] {
        const QString text = shown(box.text());
        if (edit->toPlainText() == text)
            return;
        const QSignalBlocker quiet(edit);
        edit->setPlainText(text);
    });
    connect(&box, &TextBox::changed, refresh, qOverload<>(&QTimer::start));
    connect(edit, &QPlainTextEdit::textChanged, &box, [edit, &box] { box.setText(edit->toPlainText()); });
    return edit;
}

QPushButton* MainWindow::addButton(const char* name, const QString& caption, QRect place, qreal pointSize) {
    auto* button = new CaptionButton(caption, this);
    button->setObjectName(QLatin1String(name));
    button->setFont(windowFont(pointSize));
    button->setGeometry(place);
    button->setAutoDefault(false);
    return button;
}

void MainWindow::setTabOrder() {
    std::vector<QWidget*> order{m_txtHost,          m_txtPort,     m_cmdConnect,  m_importButton,
                                m_sendUpdateButton, m_sentMonitor, m_replyMonitor};
    auto add = [&](SelectorArray array, int first, int last) {
        for (int member = first; member <= last; ++member)
            order.push_back(selector(array, member));
    };
    add(SelectorArray::Limit, 0, 0);
    add(SelectorArray::Gain, 0, 0);
    add(SelectorArray::Phantom, 0, 0);
    add(SelectorArray::Pad, 0, 0);
    add(SelectorArray::Filter, 0, 0);
    add(SelectorArray::Gain, 1, 3);
    add(SelectorArray::Limit, 1, 3);
    add(SelectorArray::Phantom, 1, 3);
    add(SelectorArray::Pad, 1, 3);
    add(SelectorArray::Filter, 1, 3);
    add(SelectorArray::LimitOnOff, 0, 3);
    order.insert(order.end(), {m_loadSettingsButton, m_clearReplyButton, m_clearSentButton});
    for (std::size_t i = 1; i < order.size(); ++i)
        QWidget::setTabOrder(order[i - 1], order[i]);
}

void MainWindow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    for (const auto& strip : m_strips)
        painter.drawRect(strip->frame().adjusted(0, 0, -1, -1));

    // Printed lines start at the top-left corner and go down one line each.
    painter.setFont(font());
    const QFontMetrics metrics(font());
    int baseline = metrics.ascent();
    for (const QString& line : m_panel.printed.lines()) {
        painter.drawText(QPoint(0, baseline), line);
        baseline += metrics.lineSpacing();
    }
}
