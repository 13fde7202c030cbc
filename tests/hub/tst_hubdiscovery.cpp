/*
 * Tests the hub's mDNS announcements of its web page and of each amplifier, inside a namespace
 * with its own D-Bus system bus and Avahi daemon. main() enters the namespace before Qt exists,
 * initTestCase checks the tools and starts the bus once, init starts a fresh Avahi daemon for each
 * test, and cleanup stops the hub, the emulators and the daemon in that order. Each test starts a
 * hub on emulated amplifiers and then checks what avahi-browse, avahi-publish and ostrel-ctl see.
 * The tools run while the event loop turns, so that the hub in this process can answer them.
 */
#include "AmplifierServer.h"
#include "DiscoveryNames.h"
#include "EpollEventDispatcher.h"
#include "HubProgram.h"
#include "LoopbackEmulator.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <cstring>
#include <memory>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

// The hub announces itself through a real Avahi daemon, and ostrel-ctl finds it there. The test makes a network and
// mount namespace of its own, which holds nothing but a loopback: a D-Bus system bus and an Avahi daemon of its own
// run in it, so that nothing is announced beyond this process and the real daemons (if any) are not touched. That
// needs root and the daemons' programs; elsewhere every test is skipped with the reason.

namespace {

// Timeout in milliseconds for every wait on a daemon, a link or an announcement. runWhileServing
// allows twice this for a program to finish, so 30000 ms.
constexpr int settle = 15000;

// Empty once the namespace is entered; otherwise initTestCase skips every test with this text.
QString namespaceProblem; // set by main()

// Called first in main(), while the process has a single thread, so that every thread and child lives in it.
QString enterPrivateNamespace() {
    // unshare and mount both need root, so this is checked first for a clearer reason.
    if (::geteuid() != 0)
        return QStringLiteral("a private network namespace needs root (run as root, as CI does)");
    // A new network namespace holds only a loopback that is down; initTestCase brings it up.
    if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0)
        return QStringLiteral("cannot make a private namespace: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
    // Mounts made here stay here; the daemon's own folder (its pid file and socket) is a fresh one.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return QStringLiteral("cannot make the mounts private: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
    ::mkdir("/run/avahi-daemon", 0755);
    // The tmpfs hides any host daemon's pid file and socket from the daemon started here. mkdir's
    // result is ignored because the folder may already exist, and a real problem shows up as a
    // failing mount.
    if (::mount("tmpfs", "/run/avahi-daemon", "tmpfs", 0, "mode=0755") != 0)
        return QStringLiteral("cannot mount a folder for the Avahi daemon: %1")
            .arg(QString::fromLocal8Bit(std::strerror(errno)));
    // An empty string means success.
    return {};
}

// Returns empty on success, otherwise the command line, Qt's error string and the merged output. A
// run longer than 10 s, a crash or a nonzero exit code all count as failure.
QString runTool(const QString& program, const QStringList& arguments) {
    QProcess tool;
    tool.setProcessChannelMode(QProcess::MergedChannels);
    tool.start(program, arguments);
    if (!tool.waitForFinished(10000) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0)
        return QStringLiteral("%1 %2: %3 %4")
            .arg(program, arguments.join(u' '), tool.errorString(), QString::fromLocal8Bit(tool.readAll()));
    return {};
}

// Runs a program to its end while the event loop turns (the hub in this process answers it meanwhile).
struct Finished {
    // Stays -1 when the program never finished or crashed, so a check for 0 fails.
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};
// QSignalSpy::wait turns the event loop, unlike QProcess::waitForFinished, which blocks; that lets
// the hub answer the program.
Finished runWhileServing(const QString& program, const QStringList& arguments) {
    QProcess process;
    QSignalSpy finished(&process, &QProcess::finished);
    process.start(program, arguments);
    Finished outcome;
    // Allows settle to start and twice settle to finish. On a timeout the process is killed and
    // reaped, and the reason goes into err.
    if (!process.waitForStarted(settle) || !finished.wait(settle * 2)) {
        process.kill();
        process.waitForFinished();
        outcome.err = "did not finish: " + process.errorString().toUtf8();
        return outcome;
    }
    outcome.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    outcome.out = process.readAllStandardOutput();
    outcome.err = process.readAllStandardError();
    return outcome;
}

// One resolved service of `avahi-browse -rtp`.
struct Browsed {
    // Unescaped instance name, for example "stage-left on host".
    QString name;
    QString type;
    QString address;
    quint16 port = 0;
    QStringList txt;
};

// avahi-browse writes a name's spaces and punctuation as \DDD (decimal).
QString unescaped(const QString& text) {
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // Needs three characters after the backslash, and they must read as a positive number;
        // otherwise the backslash is kept as it is.
        if (text.at(i) == QLatin1Char('\\') && i + 3 < text.size() && text.mid(i + 1, 3).toInt() > 0) {
            out += QChar(text.mid(i + 1, 3).toInt());
            i += 3;
        } else {
            out += text.at(i);
        }
    }
    return out;
}

// -r resolves each service, -t stops after the first dump, and -p writes semicolon-separated
// lines. If avahi-browse fails, its output is empty and the list is empty.
QList<Browsed> browse(const QString& type) {
    const Finished outcome = runWhileServing(QStringLiteral("avahi-browse"), {QStringLiteral("-rtp"), type});
    QList<Browsed> found;
    for (const QString& line : QString::fromUtf8(outcome.out).split(QLatin1Char('\n'))) {
        const QStringList fields = line.split(QLatin1Char(';'));
        // Only resolved lines ("=") over IPv4 with all ten fields count: interface, protocol,
        // name, type, domain, host, address, port and TXT follow the marker.
        if (fields.size() < 10 || fields.at(0) != QLatin1String("=") || fields.at(2) != QLatin1String("IPv4"))
            continue;
        // A malformed port reads as 0, which makes the test's port check fail.
        Browsed service{unescaped(fields.at(3)), fields.at(4), fields.at(7), quint16(fields.at(8).toUInt()), {}};
        static const QRegularExpression record(QStringLiteral("\"([^\"]*)\""));
        // A TXT record may hold a semicolon, so the fields from the tenth on are joined again
        // before the quoted records are taken out.
        for (const QRegularExpressionMatch& match : record.globalMatch(fields.mid(9).join(QLatin1Char(';'))))
            service.txt << match.captured(1);
        // Sorted so that comparisons do not depend on the order the daemon reports records in.
        service.txt.sort();
        found << service;
    }
    // Sorted by name, so "stage-left" comes before "stage-right" and matches the hub's indices 0
    // and 1.
    std::sort(found.begin(), found.end(), [](const Browsed& a, const Browsed& b) { return a.name < b.name; });
    return found;
}

QStringList namesOf(const QList<Browsed>& services) {
    QStringList names;
    for (const Browsed& service : services)
        names << service.name;
    return names;
}

} // namespace

class TestHubDiscovery : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void announcesThePageAndEachAmplifier();
    void followsTheConfigurationReadAgain();
    void aNameTakenOnTheNetworkIsChanged();
    void aDaemonThatStartsLaterIsFound();
    void announcesOnlyOffLoopback_data();
    void announcesOnlyOffLoopback();

private:
    bool startDaemon();
    void stopDaemon();
    // The hub on every address of the namespace (whose only network is its loopback), its page with a token.
    void startHub(const QList<AmplifierAddress>& amplifiers, bool waitForAnnouncement = true);
    // The host name the hub announces under; expected service names and URLs are built from it.
    QString host() const { return m_hub->announcer()->hostName(); }

    // Lives for the whole run: it holds the bus socket and both configuration files.
    QTemporaryDir m_busFolder;
    // Remade for each test; it holds the token file and the scan's hosts output.
    std::unique_ptr<QTemporaryDir> m_folder;
    QProcess m_bus;
    QProcess m_daemon;
    std::vector<std::unique_ptr<AmplifierServer>> m_emulators;
    std::unique_ptr<HubProgram> m_hub;
    // Hub log lines, cleared in init and shown when an announcement does not come.
    QStringList m_log;
};

// Any missing program or unusable loopback skips all tests instead of failing them.
void TestHubDiscovery::initTestCase() {
    if (!namespaceProblem.isEmpty())
        QSKIP(qPrintable(namespaceProblem));
    // The sbin folders are searched too, since the daemons are often installed there and may not
    // be on PATH.
    for (const char* program : {"dbus-daemon", "avahi-daemon", "avahi-browse", "avahi-publish", "ip"}) {
        const QString path =
            QStandardPaths::findExecutable(QString::fromLatin1(program), {"/usr/sbin", "/usr/bin", "/sbin", "/bin"});
        if (path.isEmpty())
            QSKIP(qPrintable(QStringLiteral("%1 is not installed (Debian: avahi-daemon, avahi-utils, dbus)")
                                 .arg(QString::fromLatin1(program))));
    }
    // Avahi takes an interface that is up and either multicast or the loopback; multicast makes sure.
    for (const QStringList& arguments :
         {QStringList{"link", "set", "lo", "up"}, {"link", "set", "lo", "multicast", "on"}}) {
        if (const QString problem = runTool(QStringLiteral("ip"), arguments); !problem.isEmpty())
            QSKIP(qPrintable(problem));
    }
    // One bus for the whole run: a client library in this process keeps its connection to it.
    QVERIFY(m_busFolder.isValid());
    // Socket path of the private system bus.
    const QString bus = m_busFolder.filePath(QStringLiteral("bus"));
    QFile busConfig(m_busFolder.filePath(QStringLiteral("bus.conf")));
    QVERIFY(busConfig.open(QIODevice::WriteOnly));
    // A system bus whose policy allows every user to own any name and to send and receive
    // anything.
    busConfig.write(QStringLiteral(R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>system</type><listen>unix:path=%1</listen><auth>EXTERNAL</auth>
<policy context="default"><allow user="*"/><allow own="*"/><allow send_destination="*"/><allow receive_sender="*"/></policy>
</busconfig>
)")
                        .arg(bus)
                        .toUtf8());
    busConfig.close();
    QFile daemonConfig(m_busFolder.filePath(QStringLiteral("avahi.conf")));
    QVERIFY(daemonConfig.open(QIODevice::WriteOnly));
    // The daemon uses IPv4 on lo only, with no wide-area lookups and no host-info or workstation
    // records, so a browse lists only the services under test.
    daemonConfig.write("[server]\nuse-ipv4=yes\nuse-ipv6=no\nallow-interfaces=lo\nenable-dbus=yes\n"
                       "[wide-area]\nenable-wide-area=no\n[publish]\npublish-hinfo=no\npublish-workstation=no\n");
    daemonConfig.close();
    // The hub, avahi-browse and ostrel-ctl all find the bus of this namespace here.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", QStringLiteral("unix:path=%1").arg(bus).toUtf8());
    // Bus output is forwarded and its errors are dropped.
    m_bus.setProcessChannelMode(QProcess::ForwardedOutputChannel);
    m_bus.setStandardErrorFile(QProcess::nullDevice());
    m_bus.start(QStringLiteral("dbus-daemon"),
                {QStringLiteral("--nofork"), QStringLiteral("--config-file=%1").arg(busConfig.fileName())});
    QVERIFY(m_bus.waitForStarted());
    // Clients cannot connect until the socket file exists.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(bus), settle);
}

// The bus outlives every test's daemon and stops only here.
void TestHubDiscovery::cleanupTestCase() {
    m_bus.terminate();
    m_bus.waitForFinished();
}

// A fresh daemon for each test keeps one test's announcements from showing up in the next.
void TestHubDiscovery::init() {
    m_folder = std::make_unique<QTemporaryDir>();
    QVERIFY(m_folder->isValid());
    QVERIFY(startDaemon());
    m_log.clear();
}

// Runs the daemon in the foreground of this namespace as root and without a chroot. It reads the
// merged output until the startup line appears, and fails if the daemon exits or stays silent for
// settle.
bool TestHubDiscovery::startDaemon() {
    m_daemon.setProcessChannelMode(QProcess::MergedChannels);
    m_daemon.start(QStringLiteral("avahi-daemon"),
                   {QStringLiteral("--no-drop-root"), QStringLiteral("--no-chroot"), QStringLiteral("--no-rlimits"),
                    QStringLiteral("-f"), m_busFolder.filePath(QStringLiteral("avahi.conf"))});
    if (!m_daemon.waitForStarted())
        return false;
    QByteArray said;
    // The spy only catches output that arrives after it exists, so the loop reads buffered bytes
    // first.
    QSignalSpy output(&m_daemon, &QProcess::readyRead);
    while (!said.contains("Server startup complete")) {
        // Waits only when nothing is buffered; waiting on data that is already there would stall
        // until the timeout.
        if (m_daemon.state() != QProcess::Running || (!m_daemon.bytesAvailable() && !output.wait(settle))) {
            qWarning("avahi-daemon: %s", (said + m_daemon.readAll()).constData());
            return false;
        }
        said += m_daemon.readAll();
    }
    return true;
}

void TestHubDiscovery::stopDaemon() {
    m_daemon.terminate();
    m_daemon.waitForFinished();
}

// The hub goes first, while its amplifiers and the daemon still exist; the folder with the token
// goes last.
void TestHubDiscovery::cleanup() {
    m_hub.reset();
    m_emulators.clear();
    stopDaemon();
    m_folder.reset();
}

// Writes the token file before constructing the hub, because the hub reads it when it starts.
void TestHubDiscovery::startHub(const QList<AmplifierAddress>& amplifiers, bool waitForAnnouncement) {
    HubOptions options;
    options.amplifiers = amplifiers;
    options.listen = QHostAddress(QHostAddress::AnyIPv4);
    options.frontBase = 0;
    options.web.address = QHostAddress(QHostAddress::AnyIPv4);
    // Port 0 lets the system choose a free port; the test reads it back from webFront().
    options.web.port = 0;
    options.web.tokenFile = m_folder->filePath(QStringLiteral("token"));
    QFile token(options.web.tokenFile);
    QVERIFY(token.open(QIODevice::WriteOnly));
    token.write("s3cret\n");
    token.close();
    m_hub = std::make_unique<HubProgram>(options);
    // Log lines are collected through the line signal into m_log instead.
    m_hub->log().setWriting(false);
    connect(&m_hub->log(), &HubLog::line, this, [this](HubLog::Level, const QString& text) { m_log << text; });
    QVERIFY(m_hub->start());
    QVERIFY(m_hub->announcer());
    if (!waitForAnnouncement)
        return;
    QSignalSpy established(m_hub->announcer(), &ServiceAnnouncer::established);
    // The announcement may already be established inside start(), before the spy exists, so
    // announcedNames() is checked first.
    QVERIFY2(!m_hub->announcer()->announcedNames().isEmpty() || established.wait(settle), qPrintable(m_log.join('\n')));
}

// Starts a loopback emulator and returns its address under the given name. If it cannot listen, an
// empty address is returned and the test fails later.
AmplifierAddress emulated(std::vector<std::unique_ptr<AmplifierServer>>& emulators, const QString& name) {
    emulators.push_back(std::make_unique<AmplifierServer>(loopbackEmulatorOptions()));
    if (!emulators.back()->listen())
        return {};
    return {name, QStringLiteral("127.0.0.1"), emulators.back()->serverPort()};
}

void TestHubDiscovery::announcesThePageAndEachAmplifier() {
    startHub({emulated(m_emulators, "stage-left"), emulated(m_emulators, "stage-right")});
    // The links must be up before browsing, so the services are compared in a settled state.
    QTRY_COMPARE_WITH_TIMEOUT(m_hub->core().status(0).state, LinkState::Up, settle);
    QTRY_COMPARE_WITH_TIMEOUT(m_hub->core().status(1).state, LinkState::Up, settle);
    const QString page = QStringLiteral("http://%1.local:%2/").arg(host()).arg(m_hub->webFront()->port());

    const QList<Browsed> pages = browse(QString::fromLatin1(DiscoveryNames::pageType));
    QCOMPARE(namesOf(pages), QStringList{QStringLiteral("Ostrel hub on %1").arg(host())});
    QCOMPARE(pages.at(0).address, QStringLiteral("127.0.0.1"));
    QCOMPARE(pages.at(0).port, m_hub->webFront()->port());
    // TXT records are sorted in browse(), so "ostrel-hub=..." comes before "path=/".
    QCOMPARE(pages.at(0).txt, (QStringList{"ostrel-hub=" OSTREL_VERSION, "path=/"}));

    const QList<Browsed> amplifiers = browse(QString::fromLatin1(DiscoveryNames::amplifierType));
    QCOMPARE(namesOf(amplifiers), (QStringList{QStringLiteral("stage-left on %1").arg(host()),
                                               QStringLiteral("stage-right on %1").arg(host())}));
    // Browse order and hub index agree because the names sort as stage-left, stage-right.
    for (int index : {0, 1}) {
        const AmplifierAddress& address = m_hub->core().address(index);
        QCOMPARE(amplifiers.at(index).port, m_hub->protocolFront().port(index));
        QCOMPARE(amplifiers.at(index).txt,
                 (QStringList{QStringLiteral("address=127.0.0.1:%1").arg(address.port),
                              QStringLiteral("amplifier=%1").arg(address.name), QStringLiteral("page=%1").arg(page)}));
    }

    // stage-right goes away: its port turns clients away, and the scan lists it as busy, as it was announced.
    m_emulators.at(1)->close();
    QTRY_COMPARE_WITH_TIMEOUT(m_hub->core().status(1).state, LinkState::Down, settle);
    const QString hostsOut = m_folder->filePath(QStringLiteral("found"));
    // The scan runs while serving, so the hub answers it on its fronts and its web page.
    const Finished scan = runWhileServing(QStringLiteral(OSTREL_CTL_PATH), {"scan", "--mdns", "--hosts-out", hostsOut});
    QVERIFY2(scan.exitCode == 0, scan.err.constData());
    const QStringList lines = QString::fromUtf8(scan.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    const QString left = QStringLiteral("127.0.0.1:%1").arg(m_hub->protocolFront().port(0));
    const QString right = QStringLiteral("127.0.0.1:%1").arg(m_hub->protocolFront().port(1));
    const QString web = QStringLiteral("127.0.0.1:%1").arg(m_hub->webFront()->port());
    // One line each for the two amplifiers and one for the hub page.
    QCOMPARE(lines.size(), 3);
    for (const QString& line : lines) {
        if (line.startsWith(left + u' ')) {
            // A reachable amplifier reports a time in ms and its gain.
            QVERIFY2(line.contains(QRegularExpression(QStringLiteral(" ms  .*gain"))), qPrintable(line));
            QVERIFY2(line.endsWith(QStringLiteral("  (stage-left on %1)").arg(host())), qPrintable(line));
        } else if (line.startsWith(right + u' ')) {
            QVERIFY2(line.contains(QStringLiteral("  busy: ")), qPrintable(line));
            QVERIFY2(line.endsWith(QStringLiteral("  (stage-right on %1)").arg(host())), qPrintable(line));
        } else {
            QVERIFY2(line.startsWith(web + u' '), qPrintable(line));
            QVERIFY2(
                line.contains(QStringLiteral("hub: http://%1.local:%2/").arg(host()).arg(m_hub->webFront()->port())),
                qPrintable(line));
        }
    }
    QFile hosts(hostsOut);
    QVERIFY(hosts.open(QIODevice::ReadOnly));
    const QStringList hostLines = QString::fromUtf8(hosts.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Each reachable or busy address is written with its announced name as a comment.
    QVERIFY(hostLines.contains(QStringLiteral("%1  # stage-left on %2").arg(left, host())));
    QVERIFY(hostLines.contains(QStringLiteral("%1  # busy during the scan; stage-right on %2").arg(right, host())));
}

void TestHubDiscovery::followsTheConfigurationReadAgain() {
    startHub({emulated(m_emulators, "stage-left"), emulated(m_emulators, "stage-right")});
    HubOptionsParse again;
    // Keeps stage-right, drops stage-left and adds monitors.
    again.options.amplifiers = {m_hub->core().address(1), emulated(m_emulators, "monitors")};
    // The spy must exist before reload so the new announcement is not missed.
    QSignalSpy established(m_hub->announcer(), &ServiceAnnouncer::established);
    m_hub->reload(again);
    QVERIFY(established.wait(settle));
    // Each amplifier changed is a new announcement; the last one holds the rack as it is now.
    QTRY_COMPARE_WITH_TIMEOUT(
        namesOf(browse(QString::fromLatin1(DiscoveryNames::amplifierType))),
        (QStringList{QStringLiteral("monitors on %1").arg(host()), QStringLiteral("stage-right on %1").arg(host())}),
        settle);
}

void TestHubDiscovery::aNameTakenOnTheNetworkIsChanged() {
    // Another program holds the page's name already.
    QProcess other;
    other.setProcessChannelMode(QProcess::MergedChannels);
    // Publishes the hub page's name on port 9 under the machine's host name, which is the name the
    // hub will use.
    other.start(QStringLiteral("avahi-publish"),
                {QStringLiteral("-s"), QStringLiteral("Ostrel hub on %1").arg(QSysInfo::machineHostName()),
                 QString::fromLatin1(DiscoveryNames::pageType), QStringLiteral("9")});
    QVERIFY(other.waitForStarted());
    // Its output is buffered in a pipe: the daemon says when it holds the name.
    QTRY_COMPARE_WITH_TIMEOUT(namesOf(browse(QString::fromLatin1(DiscoveryNames::pageType))),
                              QStringList{QStringLiteral("Ostrel hub on %1").arg(QSysInfo::machineHostName())}, settle);

    startHub({emulated(m_emulators, "stage-left")});
    QCOMPARE(host(), QSysInfo::machineHostName());
    // The hub keeps announcing, under its name with " #2" added.
    QTRY_COMPARE_WITH_TIMEOUT(namesOf(browse(QString::fromLatin1(DiscoveryNames::pageType))),
                              (QStringList{QStringLiteral("Ostrel hub on %1").arg(host()),
                                           QStringLiteral("Ostrel hub on %1 #2").arg(host())}),
                              settle);
    QVERIFY(m_hub->announcer()->announcedNames().contains(QStringLiteral("Ostrel hub on %1 #2").arg(host())));
    // Ends the competing publisher before cleanup stops the daemon.
    other.terminate();
    other.waitForFinished();
}

void TestHubDiscovery::aDaemonThatStartsLaterIsFound() {
    // The hub starts with no daemon running, so there is no announcement to wait for.
    stopDaemon();
    startHub({emulated(m_emulators, "stage-left")}, false);
    // The hub serves without the daemon, and says so once.
    QTRY_COMPARE_WITH_TIMEOUT(m_hub->core().status(0).state, LinkState::Up, settle);
    // The missing daemon is logged exactly once, not on every retry.
    QTRY_COMPARE_WITH_TIMEOUT(m_log.filter(QStringLiteral("Avahi daemon is not running")).size(), 1, settle);

    // Spy in place before the daemon starts, so the hub's reconnect is caught.
    QSignalSpy established(m_hub->announcer(), &ServiceAnnouncer::established);
    QVERIFY(startDaemon());
    QVERIFY(established.wait(settle));
    QCOMPARE(namesOf(browse(QString::fromLatin1(DiscoveryNames::amplifierType))),
             QStringList{QStringLiteral("stage-left on %1").arg(host())});
    // The count stays at 1 after the daemon appears.
    QCOMPARE(m_log.filter(QStringLiteral("Avahi daemon is not running")).size(), 1);
}

// Each row gives the amplifier and web listen addresses and the types expected on the network; any
// address bound only to loopback is not announced.
void TestHubDiscovery::announcesOnlyOffLoopback_data() {
    QTest::addColumn<QString>("listen");
    QTest::addColumn<QString>("web");
    QTest::addColumn<bool>("noAnnounce");
    QTest::addColumn<QStringList>("types");

    const QString amplifier = QString::fromLatin1(DiscoveryNames::amplifierType);
    const QString page = QString::fromLatin1(DiscoveryNames::pageType);
    // clang-format off
    QTest::newRow("both on loopback")     << "127.0.0.1" << "127.0.0.1" << false << QStringList{};
    QTest::newRow("amplifiers off it")    << "0.0.0.0"   << "127.0.0.1" << false << QStringList{amplifier};
    QTest::newRow("page off it")          << "127.0.0.1" << "0.0.0.0"   << false << QStringList{page};
    QTest::newRow("both off it")          << "0.0.0.0"   << "0.0.0.0"   << false << QStringList{page, amplifier};
    // With announcing turned off, no announcer exists even though both listen off loopback.
    QTest::newRow("--no-announce")        << "0.0.0.0"   << "0.0.0.0"   << true  << QStringList{};
    // clang-format on
}

void TestHubDiscovery::announcesOnlyOffLoopback() {
    QFETCH(QString, listen);
    QFETCH(QString, web);
    QFETCH(bool, noAnnounce);
    QFETCH(QStringList, types);

    HubOptions options;
    options.amplifiers = {emulated(m_emulators, "stage-left")};
    options.listen = QHostAddress(listen);
    options.frontBase = 0;
    options.web.address = QHostAddress(web);
    options.web.port = 0;
    options.web.tokenFile = m_folder->filePath(QStringLiteral("token"));
    options.announce = !noAnnounce;
    QFile token(options.web.tokenFile);
    QVERIFY(token.open(QIODevice::WriteOnly));
    token.write("s3cret\n");
    token.close();
    m_hub = std::make_unique<HubProgram>(options);
    m_hub->log().setWriting(false);
    QVERIFY(m_hub->start());
    // The hub makes an announcer only when at least one service would be announced.
    QCOMPARE(m_hub->announcer() != nullptr, !types.isEmpty());
    if (types.isEmpty())
        return;
    QSignalSpy established(m_hub->announcer(), &ServiceAnnouncer::established);
    QVERIFY(established.wait(settle));
    QStringList announced;
    // Checked in the same order as the data's lists, page type first.
    for (const QString& type :
         {QString::fromLatin1(DiscoveryNames::pageType), QString::fromLatin1(DiscoveryNames::amplifierType)}) {
        if (!browse(type).isEmpty())
            announced << type;
    }
    QCOMPARE(announced, types);
}

int main(int argc, char* argv[]) {
    // Runs before QCoreApplication so no Qt thread exists yet; a failure is kept and reported as a
    // skip.
    namespaceProblem = enterPrivateNamespace();
    // The dispatcher must be set before the application object is built.
    QCoreApplication::setEventDispatcher(new EpollEventDispatcher); // Qt owns it
    QCoreApplication application(argc, argv);
    TestHubDiscovery test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_hubdiscovery.moc"
