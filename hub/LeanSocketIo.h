#pragma once

#include <QAbstractSocket>
#include <QByteArray>

// Reads and writes for the hub's thousands of mostly quiet TCP connections that leave no buffer behind in the socket.
// A QTcpSocket that has once buffered a write keeps a write block of 32 KiB for as long as it lives, and one that reads
// into its own buffer keeps a read block of 16 KiB; over 1,024 amplifier links and 4,096 clients those blocks were
// most of the hub's memory.

// The links to the amplifiers connect unbuffered: reads and writes go to the kernel directly, and the socket holds only
// what the kernel would not take yet.
inline constexpr QIODevice::OpenMode unbufferedReadWrite = QIODevice::ReadWrite | QIODevice::Unbuffered;

// What the kernel holds for an unbuffered socket, at most maxBytes: a single read when less than asked for arrived,
// which is nearly always. Empty when nothing waits or the connection ended (the socket then reports that itself).
QByteArray readWaiting(QAbstractSocket& socket, qint64 maxBytes);

// Writes to a connected TCP socket, buffered or not, handing the bytes to the kernel directly while the socket holds
// nothing unwritten of its own, so that the socket sees only what the kernel did not take. An accepted connection is
// always a buffered QTcpSocket. A write that fails is the socket's to report, as with QIODevice::write().
void writeThrough(QAbstractSocket& socket, QByteArrayView bytes);
