#pragma once

#include <QString>

// The folder that holds the program file, without a trailing separator.
QString programFolder();
bool fileExists(const QString& path);
