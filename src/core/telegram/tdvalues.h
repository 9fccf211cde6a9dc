#pragma once

#include "context/corelog.h"
#include "telegram/tdclient.h"

#include <QDebug>
#include <QJsonObject>
#include <QString>


// Reading and writing TDLib's JSON objects.
namespace TdValues {

inline QString typeOf(const QJsonObject &o)
{
    return o.value(QLatin1String("@type")).toString();
}

inline QJsonObject objectOf(const QJsonObject &o, const char *key)
{
    return o.value(QLatin1String(key)).toObject();
}

inline qint64 idOf(const QJsonObject &o, const char *key = "id")
{
    return o.value(QLatin1String(key)).toInteger();
}

// A request or object of TDLib type `type`.
inline QJsonObject td(const char *type, QJsonObject fields = {})
{
    fields.insert(QStringLiteral("@type"), QLatin1String(type));
    return fields;
}

inline QString formattedText(const QJsonObject &o, const char *key)
{
    return objectOf(o, key).value(QLatin1String("text")).toString();
}

// Log lines name the request and TDLib's code, never texts, links or tokens.
inline void logFailure(const char *what, const TdError &e)
{
    qCWarning(lcTelegram) << "Telegram 请求失败 === " << what << e.code;
}

} // namespace TdValues
