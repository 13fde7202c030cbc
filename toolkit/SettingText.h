#pragma once

#include "SelectorArray.h"

#include <QList>
#include <QString>
#include <QStringView>

#include <optional>

// One setting as scripts write it, read alike by `ostrel-ctl set` and the hub's HTTP interface: ROW CHANNEL=VALUE
// ("gain2=30", "phantom*=off"), or a step of a level, ROW CHANNEL+=STEP or ROW CHANNEL-=STEP ("gain2+=3",
// "limit*-=1"). ROW is gain, limit, limiter, phantom, pad or filter; CHANNEL is 1 to 4, or * for all four. Gain takes
// 0 to 66, limit 0 to 18 (both whole numbers without a leading zero), the others on or off; a step is 1 to the
// level's top, and only gain and limit step.
struct SettingText {
    SelectorArray row = SelectorArray::Gain;
    QList<int> channels; // 1 to 4, ascending
    int value = 0;       // the level, 1 for on and 0 for off; for a step, the step with its sign
    bool step = false;
};

// The setting, or why the text is not one (the text quoted in it).
struct SettingTextRead {
    SettingText setting;
    QString error;
};
SettingTextRead readSettingText(const QString& text);

// "gain", "limit", "limiter", "phantom", "pad", "filter".
QString settingRowName(SelectorArray row);
std::optional<SelectorArray> settingRowNamed(QStringView name);
// The highest value of a row: 66 for gain, 18 for limit, 1 for a switch.
int settingRowTop(SelectorArray row);
