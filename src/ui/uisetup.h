#pragma once

#include <QString>

class QQmlEngine;

namespace VelkUi {

// Our font family names on installed fonts, with "sans-serif" and "system-ui" last.
void installFonts();
// Our QML modules (compiled into the program's resources) and network pictures through
// the memory and disk cache under `cacheDir`.
void prepareEngine(QQmlEngine &engine, const QString &cacheDir);
// Follows system locale changes for translations while running (nothing is stored).
void followSystemLocale();

} // namespace VelkUi
