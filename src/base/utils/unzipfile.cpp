/*
 * Unpacks a ZIP archive into a folder on a worker thread and hands the outcome to the awaiting
 * caller. The worker opens the archive, turns the entry names into paths below the folder, has the
 * declared sizes weighed against the limits, and then writes. An error text passes back from step
 * to step, empty meaning success; it ends in the log, and the caller sees just true or false.
 */
#include "utils/utils.h"

#include <QCoroFuture>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QtConcurrent/QtConcurrentRun>
#include "app/baselog.h"
#include "utils/ziputil.h"

namespace {

// The entry's path below `dest`, or empty when the name would lead outside it.
QString containedTarget(const QString &dest, const QString &name)
{
    QString normalised = name;
    normalised.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // A leading slash or a drive prefix would make the name absolute: "/etc/x" and "C:\x" are both
    // refused.
    if (normalised.isEmpty() || normalised.startsWith(QLatin1Char('/'))
        || (normalised.size() >= 2 && normalised.at(1) == QLatin1Char(':')))
        return {};
    const QStringList parts = normalised.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // ".." is matched as a whole component: "a..b/c" passes, while "a/../b" is refused although it
    // would resolve inside.
    if (parts.isEmpty() || parts.contains(QStringLiteral("..")))
        return {};
    const QString root = QDir::cleanPath(dest);
    const QString target = QDir::cleanPath(root + QLatin1Char('/') + parts.join(QLatin1Char('/')));
    if (!target.startsWith(root + QLatin1Char('/')))
        return {};
    return target;
}

// Runs on a worker thread. Every name is checked before anything is written, so a
// hostile archive leaves no file behind, inside the folder or outside it.
QString unpackAll(const QString &zipPath, const QString &dest)
{
    zip_t *archive = nullptr;
    if (const QString error = ZipUtil::open(zipPath, &archive); !error.isEmpty())
        return error;
    const auto closeArchive = qScopeGuard([archive]() { zip_discard(archive); });

    struct Entry
    {
        zip_uint64_t index;
        QString target;
        bool folder;
    };
    QList<Entry> entries;
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const char *raw = zip_get_name(archive, zip_uint64_t(i), ZIP_FL_ENC_GUESS);
        const QString name = raw ? QString::fromUtf8(raw) : QString();
        const QString target = containedTarget(dest, name);
        // An entry whose name cannot be read arrives as an empty string and is refused the same
        // way.
        if (target.isEmpty())
            return QStringLiteral("entry leads outside the folder: ") + name;
        entries.append({zip_uint64_t(i), target, name.endsWith(QLatin1Char('/'))});
    }
    QList<zip_uint64_t> files;
    for (const Entry &e : std::as_const(entries))
        if (!e.folder)
            files.append(e.index);
    // A ZIP bomb is refused before it fills the disk.
    if (const QString error = ZipUtil::checkRoom(archive, files, dest); !error.isEmpty())
        return error;

    // One 1 MiB buffer serves the whole loop; it needs no initial content because extract fills it
    // before writing from it.
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    for (const Entry &e : entries) {
        if (e.folder) {
            if (!QDir().mkpath(e.target))
                return QStringLiteral("cannot create ") + e.target;
            continue;
        }
        // An archive may hold "a/b.txt" without an entry for "a/", so the parent is made here;
        // mkpath also succeeds when it exists.
        if (!QDir().mkpath(QFileInfo(e.target).absolutePath()))
            return QStringLiteral("cannot create folder of ") + e.target;
        // Files from earlier entries stay on disk when a later one fails.
        if (const QString error = ZipUtil::extract(archive, e.index, e.target, buffer); !error.isEmpty())
            return error;
    }
    return {};
}

} // namespace

QCoro::Task<bool> Utils::unzipFile(QString zipPath, QString destFolder)
{
    QFuture<QString> work = QtConcurrent::run(unpackAll, zipPath, destFolder);
    const QString error = co_await work;
    if (!error.isEmpty())
        qCWarning(lcBase) << "archive not unpacked ===" << error;
    co_return error.isEmpty();
}
