#pragma once

#include <QObject>
#include <QThread>

#include <functional>

// A thread with its own event loop for a peer that must not share the program's: objects made by run() live there,
// so their sockets are read however busy the program's event thread is.
class WorkerThread {
public:
    WorkerThread();
    ~WorkerThread();
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    // Runs `work` on the thread and returns when it is done.
    void run(const std::function<void()>& work);
    // The object through which run() reaches the thread; a context for connections that must run there.
    QObject* context() { return &m_context; }

private:
    QThread m_thread;
    QObject m_context;
};
