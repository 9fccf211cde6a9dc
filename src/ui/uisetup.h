#pragma once

#include <QString>

class AppContext;
class QLocale;
class QQmlEngine;

namespace VelkUi {

// Our font family names on installed fonts, with "sans-serif" and "system-ui" last.
void installFonts();
// Qt's own translations of `locale` (buttons of the standard dialogs: 打开, 取消), once per
// process. True when Qt's base catalogue of that language was found.
bool installQtTranslations(const QLocale &locale);
// Our QML modules (compiled into the program's resources), network pictures through the
// memory and disk cache under `cacheDir`, and Qt's translations of the default locale;
// `context` becomes the context of everything QML makes in the engine.
void prepareEngine(QQmlEngine &engine, AppContext &context, const QString &cacheDir);
// Follows system locale changes for translations while running (nothing is stored).
void followSystemLocale();

} // namespace VelkUi
