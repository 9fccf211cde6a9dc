/*
 * Carries plain values without behaviour; plain numbers start at 0, while an optional field can
 * tell a value that is absent from one that is empty or zero.
 */
#pragma once

#include <QString>
#include <optional>

// One stored row of a finished task.
struct DownerRecord
{
    qint64 id = 0;
    QString title;
    QString savePath;
    QString fileName;
    QString sourceUrl;
    QString platform;
    QString status;
    qint64 downSize = 0;
    qint64 dataSize = 0;
    QString thumbUrl;
    std::optional<QString> thumbBase64;
    std::optional<QString> orgData;
    std::optional<qint64> createTaskTimestamp;
    std::optional<qint64> startTaskTimestamp;
    std::optional<qint64> endTaskTimestamp;
};
