#pragma once

// Small helpers shared by the download-engine tests.
#include "download/downeritem.h"
#include "enginetasks.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QStringList>
#include <QTest>

namespace EngineTest {

inline bool isFinal(const QString &status)
{
    return status == QLatin1String("downed") || status == QLatin1String("error")
        || status == QLatin1String("merge_error");
}

inline bool waitFinal(DownerItem *item, int timeoutMs = 30000)
{
    return QTest::qWaitFor([item]() { return isFinal(item->status()); }, timeoutMs);
}

// Every file below `root`, relative to it, sorted.
inline QStringList filesUnder(const QString &root)
{
    QStringList out;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << QDir(root).relativeFilePath(it.next());
    out.sort();
    return out;
}

// Where the task's FFmpeg writes a merge of `stem` + `ext` before it takes the target's name.
inline QString mergeTemp(const DownerItem *item, const QString &folder, const QString &stem = QStringLiteral("clip"),
                         const QString &ext = QStringLiteral(".mp4"))
{
    return folder + QLatin1Char('/') + stem + QLatin1Char('.') + QString::number(item->createTaskTimestamp(), 36)
         + QStringLiteral(".merge") + ext;
}

inline QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(bytes);
}

} // namespace EngineTest
