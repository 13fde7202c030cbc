/*
 * Owns a started thread whose context object runs the work posted to it, blocking the caller until
 * that work is done.
 */
#include "WorkerThread.h"

WorkerThread::WorkerThread() {
    m_context.moveToThread(&m_thread);
    m_thread.start();
}

WorkerThread::~WorkerThread() {
    m_thread.quit();
    m_thread.wait();
}

void WorkerThread::run(const std::function<void()>& work) {
    QMetaObject::invokeMethod(&m_context, work, Qt::BlockingQueuedConnection);
}
