import shutil
root='/work/wt/ctl-wire/'
def sub(p, a, b):
    p=root+p
    s=open(p).read()
    if a not in s: raise SystemExit(f"missing in {p}: {a[:70]}")
    s=s.replace(a,b,1); open(p,'w').write(s)
shutil.copy('/tmp/ctlwire-item2/DescriptorLimit.h', root+'toolkit/')
shutil.copy('/tmp/ctlwire-item2/DescriptorLimit.cpp', root+'toolkit/')
shutil.copy('/tmp/ctlwire-item2/tst_ctlresources.cpp', root+'tests/ctl/')
sub('toolkit/CMakeLists.txt','    ShutdownSignals.h ShutdownSignals.cpp\n','    ShutdownSignals.h ShutdownSignals.cpp\n    DescriptorLimit.h DescriptorLimit.cpp\n')
sub('tests/ctl/CMakeLists.txt','foreach(test tst_ctlsettings tst_ctlupdate tst_ctlwatch)','foreach(test tst_ctlsettings tst_ctlupdate tst_ctlwatch tst_ctlresources)')
sub('ctl/AmplifierClient.h','''        LostLink,     // the amplifier closed or reset the link, or a delivery made no progress
''','''        LostLink,     // the amplifier closed or reset the link, or a delivery made no progress
        OutOfDescriptors, // this process could not open another connection: no fault of the amplifier
''')
sub('ctl/AmplifierClient.h','''    using Done = std::function<void(bool ok)>;
''','''    using Done = std::function<void(bool ok)>;

    // The error of Failure::OutOfDescriptors.
    static const QString outOfDescriptors;
''')
sub('ctl/AmplifierClient.cpp','''} // namespace

AmplifierClient::AmplifierClient(''','''} // namespace

const QString AmplifierClient::outOfDescriptors = QStringLiteral("ostrel-ctl ran out of file descriptors");

AmplifierClient::AmplifierClient(''')
sub('ctl/AmplifierClient.cpp','''            if (error == QAbstractSocket::ConnectionRefusedError)''','''            if (error == QAbstractSocket::SocketResourceError)
                fail(Failure::OutOfDescriptors, outOfDescriptors);
            else if (error == QAbstractSocket::ConnectionRefusedError)''')
sub('ctl/UpdateJob.cpp','''    auto notReached = [this] {
        const bool refused''','''    auto notReached = [this] {
        if (m_client.failure() == AmplifierClient::Failure::OutOfDescriptors)
            return end(AmplifierClient::outOfDescriptors, false);
        const bool refused''')
sub('ctl/UpdateJob.cpp','''        failWith(m_client.error().isEmpty() ? outcome : QStringLiteral("%1: %2").arg(outcome, m_client.error()));''','''        failWith(m_client.error().isEmpty() || m_client.error() == outcome
                     ? outcome
                     : QStringLiteral("%1: %2").arg(outcome, m_client.error()));''')
sub('ctl/main.cpp','''#include "CtlRun.h"
''','''#include "CtlRun.h"
#include "DescriptorLimit.h"
''')
sub('ctl/main.cpp','''    ShutdownSignals shutdownSignals;
''','''    ShutdownSignals shutdownSignals;
    // Every amplifier served at once holds a connection; the shell's soft limit is no reason to serve fewer.
    raiseDescriptorLimit();
''')
sub('sim/main.cpp','''#include "AmplifierServer.h"
''','''#include "AmplifierServer.h"
#include "DescriptorLimit.h"
''')
sub('sim/main.cpp','''    ShutdownSignals shutdownSignals;
''','''    ShutdownSignals shutdownSignals;
    // Every amplifier listens on a port of its own and serves a client: thousands of descriptors for a large rack.
    raiseDescriptorLimit();
''')
sub('ctl/CtlRun.cpp','''#include "FrameBuilder.h"
''','''#include "DescriptorLimit.h"
#include "FrameBuilder.h"
''')
sub('ctl/CtlRun.cpp','''void CtlRun::runFleet(Fleet::JobMaker makeJob) {
    m_fleet = std::make_unique<Fleet>(m_options.hosts, m_options.jobs, std::move(makeJob));''','''int CtlRun::jobsWithinDescriptorLimit() const {
    const qint64 wanted = std::min<qint64>(m_options.jobs, m_options.hosts.size());
    const qint64 limit = raiseDescriptorLimit();
    const qint64 open = openDescriptorCount();
    if (limit < 0 || open < 0)
        return m_options.jobs;
    const qint64 allowed = connectionsWithin(limit, open, descriptorReserve);
    if (wanted <= allowed)
        return m_options.jobs;
    printMessage(QStringLiteral("--jobs lowered to %1: the limit of %2 open files allows no more at once")
                     .arg(allowed)
                     .arg(limit));
    return int(allowed);
}

void CtlRun::runFleet(Fleet::JobMaker makeJob) {
    m_fleet = std::make_unique<Fleet>(m_options.hosts, jobsWithinDescriptorLimit(), std::move(makeJob));''')
sub('ctl/CtlRun.h','''    void runFleet(''','''    // --jobs, or fewer when the limit on open files cannot hold that many connections besides what the program holds.
    int jobsWithinDescriptorLimit() const;
    void runFleet(''')
sub('ctl/CtlRun.cpp','''namespace {

void printOut(''','''namespace {

// Descriptors kept free besides the connections: the update or snapshot file, a snapshot being saved, Qt's own.
constexpr qint64 descriptorReserve = 32;

void printOut(''')
