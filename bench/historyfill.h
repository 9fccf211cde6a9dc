/*
 * Seeds the database that the benchmark program opens afterwards, so that its history list has
 * rows without any download having run; no media files are written.
 */
#pragma once

// A history of `n` finished tasks written into `dir`/dd through the program's own store,
// newest first, with titles and sizes like real ones.

#include "download/databasehelper.h"
#include "download/downeritem.h"
#include "download/downerrecord.h"

#include <QCoroTask>
#include <QString>
#include <functional>
#include <vector>

inline void fillHistory(const QString &dir, int n, const std::function<QString(int)> &thumbUrl,
                        const QString &sourceQuery = QString())
{
    DatabaseHelper db(dir + QStringLiteral("/dd"));
    std::vector<QCoro::Task<qint64>> inserts;
    inserts.reserve(n);
    const qint64 now = DownerItem::nowMicros();
    for (int i = 0; i < n; ++i) {
        DownerRecord r;
        r.title = QStringLiteral("任务 %1 的标题，长度与真实的差不多").arg(i);
        r.savePath = dir + QStringLiteral("/downloads");
        r.fileName = QStringLiteral("video_%1.mp4").arg(i);
        r.sourceUrl = QStringLiteral("https://cdn.example.com/media/%1/video.mp4").arg(i) + sourceQuery;
        r.platform = QStringLiteral("douyin");
        r.status = QStringLiteral("downed");
        r.downSize = r.dataSize = 50 << 20;
        r.thumbUrl = thumbUrl(i);
        // Times are in microseconds. Rows lie one second apart and each lasts half a second: with
        // i = 3 the task starts 3,000,000 before now and ends 2,500,000 before it.
        r.createTaskTimestamp = now - i * 1000000LL;
        r.startTaskTimestamp = now - i * 1000000LL;
        r.endTaskTimestamp = now - i * 1000000LL + 500000;
        inserts.push_back(db.insertRecord(r));
    }
    // Every insert is requested before the first wait. The waits stay in this function because db
    // is destroyed when it returns.
    for (auto &t : inserts)
        QCoro::waitFor(t);
}
