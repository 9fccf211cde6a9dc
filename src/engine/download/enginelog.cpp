/*
 * Defines the engine's three log categories, with information as the default threshold, and
 * rewrites links inside text before it is logged.
 */
#include "download/enginelog.h"

Q_LOGGING_CATEGORY(lcEngine, "velk.engine", QtInfoMsg)
Q_LOGGING_CATEGORY(lcFfmpeg, "velk.engine.ffmpeg", QtInfoMsg)
Q_LOGGING_CATEGORY(lcStore, "velk.engine.store", QtInfoMsg)

#include "app/baselog.h"

#include <QRegularExpression>

namespace EngineLog {

QString linksForLog(const QString &text)
{
    static const QRegularExpression link(QStringLiteral("[A-Za-z][A-Za-z0-9+.-]*://[^\\s\"'<>]+"));
    QString out;
    qsizetype at = 0;
    for (auto it = link.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        out += QStringView(text).mid(at, m.capturedStart() - at);
        out += Logging::linkForLog(m.captured());
        at = m.capturedEnd();
    }
    // A match is never empty, so its end is above 0; at is still 0 only when no link was found.
    if (at == 0)
        return text;
    out += QStringView(text).mid(at);
    return out;
}

} // namespace EngineLog
