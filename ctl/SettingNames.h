#pragma once

#include "NamedSettings.h"
#include "Protocol.h"
#include "SelectorArray.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// The six rows of settings as scripts name them: gain, limit, limiter, phantom, pad, filter. Gain and limit carry
// numbers (0 to 66, 0 to 18), the other four are switches ("on"/"off" on the command line, true/false in JSON).
QString rowName(SelectorArray array);
bool isSwitch(SelectorArray array);
int lastIndex(SelectorArray array);

// One selector set to one list index; "gain1=30" on the command line. member 0 is channel 1. A step ("gain1+=3") is
// taken from what the amplifier holds when the change is sent; until then index means nothing.
struct SettingChange {
    SelectorArray array = SelectorArray::Gain;
    int member = 0;
    int index = 0;
    int step = 0; // the step with its sign, or 0 for a change to index

    bool operator==(const SettingChange&) const = default;
};

QString settingName(SelectorArray array, int member); // "gain1", "phantom4"
QString valueText(SelectorArray array, int index);    // "30", "on", "off"
QString settingText(const SettingChange& change);     // "gain1=30", "gain1+=3"
// SETTING on the command line, as toolkit/SettingText reads it: ROW CHANNEL=VALUE or a step of a level, ROW
// CHANNEL+=STEP or ROW CHANNEL-=STEP, where CHANNEL is 1 to 4 or * for all four; the changes it asks for, or why it is
// not a setting. Values outside the row's list are refused.
struct SettingParse {
    QList<SettingChange> changes;
    QString error;
};
SettingParse parseSetting(const QString& text);

// The changes with every step taken from the settings (and held within the row's list); why not when the settings
// lack a value a step needs.
QList<SettingChange> stepsTaken(const QList<SettingChange>& changes, const RemoteSettings& settings, QString& error);

// The channels (1 to 4, ascending, once each) whose phantom power the changes touch.
QList<int> phantomChannels(const QList<SettingChange>& changes);
QString channelList(const QList<int>& channels); // "1, 3"

// What has to change on an amplifier with `actual` settings to match `wanted`: one change per differing selector, by
// row then channel. Selectors without a value in `wanted` are not compared.
QList<SettingChange> changesToMatch(const RemoteSettings& wanted, const RemoteSettings& actual);

// The settings as a table: a heading line, then one line per channel with the six values.
QStringList settingsTable(const RemoteSettings& settings);
// One line: "gain 12 30 0 66, limit 18 0 9 17, limiter on off on off, ..."
QString settingsLine(const RemoteSettings& settings);
