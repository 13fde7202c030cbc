#pragma once

// The main of a test of the hub's fronts: the hub runs on the epoll event loop it has in production.
#include "EpollEventDispatcher.h"

#include <QCoreApplication>
#include <QTest>

#define OSTREL_EPOLL_TEST_MAIN(TestObject)                                                                             \
    int main(int argc, char* argv[]) {                                                                                 \
        QCoreApplication::setEventDispatcher(new EpollEventDispatcher); /* Qt owns it */                               \
        QCoreApplication application(argc, argv);                                                                      \
        TestObject test;                                                                                               \
        QTEST_SET_MAIN_SOURCE_PATH                                                                                     \
        return QTest::qExec(&test, argc, argv);                                                                        \
    }
