#pragma once

#include "UpdateRecord.h"

#include <QByteArray>
#include <QList>

// The records as Intel HEX text: one ":" line per record with count, address, type, data and a checksum computed
// afresh (the frames do not carry one), upper-case hex digits, each line ending in CR LF.
QByteArray writeIntelHex(const QList<UpdateRecord>& records);
