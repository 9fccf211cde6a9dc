/*
 * Unpacks a whole zip below a folder and keeps its directory layout. Utils::unzipFile runs
 * unpackAll() on a pool thread and turns its error text into a bool. unpackAll() makes two passes
 * over the entries: the first maps names through containedTarget() and stops at the first refusal,
 * the second creates folders and writes files from the collected list. The zip itself is left in
 * place.
 */
#include "utils/utils.h"

#include <QCoroFuture>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QtConcurrent/QtConcurrentRun>
#include <zip.h>

namespace {

// The entry's path below `dest`, or empty when the name would lead outside it.
QString containedTarget(const QString &dest, const QString &name)
{
    QString normalised = name;
    // Backslashes count as separators, so "a\b.txt" and "a/b.txt" give the same target, and "..\x"
    // is caught by the ".." check below.
    normalised.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // Absolute names and drive names are refused: in "C:/x" the character at index 1 is the colon.
    if (normalised.isEmpty() || normalised.startsWith(QLatin1Char('/'))
        || (normalised.size() >= 2 && normalised.at(1) == QLatin1Char(':')))
        return {};
    const QStringList parts = normalised.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.isEmpty() || parts.contains(QStringLiteral("..")))
        return {};
    const QString root = QDir::cleanPath(dest);
    const QString target = QDir::cleanPath(root + QLatin1Char('/') + parts.join(QLatin1Char('/')));
    // With dest "/d/out" the name "./a//b" becomes "/d/out/a/b" and passes. The name "." cleans to
    // "/d/out" itself and is refused. The added slash matters: without it "/d/outer" would pass as
    // a child of "/d/out".
    if (!target.startsWith(root + QLatin1Char('/')))
        return {};
    return target;
}

// Runs on a worker thread. Every name is checked before anything is written, so a
// hostile archive leaves no file behind, inside the folder or outside it.
QString unpackAll(const QString &zipPath, const QString &dest)
{
    int errorCode = 0;
    zip_t *archive = zip_open(QFile::encodeName(zipPath).constData(), ZIP_RDONLY, &errorCode);
    if (!archive)
        return QStringLiteral("cannot open archive (libzip error %1)").arg(errorCode);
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
        // A name libzip cannot give becomes an empty string, which containedTarget() refuses, so
        // one such entry fails the whole archive.
        const QString name = raw ? QString::fromUtf8(raw) : QString();
        const QString target = containedTarget(dest, name);
        if (target.isEmpty())
            return QStringLiteral("entry leads outside the folder: ") + name;
        entries.append({zip_uint64_t(i), target, name.endsWith(QLatin1Char('/'))});
    }

    QByteArray buffer(1 << 20, Qt::Uninitialized);
    for (const Entry &e : entries) {
        if (e.folder) {
            if (!QDir().mkpath(e.target))
                return QStringLiteral("cannot create ") + e.target;
            continue;
        }
        // An archive need not list its folders, or may list them after their files, so the parent
        // is made for each file.
        if (!QDir().mkpath(QFileInfo(e.target).absolutePath()))
            return QStringLiteral("cannot create folder of ") + e.target;
        zip_file_t *file = zip_fopen_index(archive, e.index, 0);
        if (!file)
            return QStringLiteral("cannot read entry for ") + e.target;
        const auto closeFile = qScopeGuard([file]() { zip_fclose(file); });
        QFile out(e.target);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return QStringLiteral("cannot write %1: %2").arg(e.target, out.errorString());
        for (;;) {
            const zip_int64_t n = zip_fread(file, buffer.data(), zip_uint64_t(buffer.size()));
            if (n < 0) {
                // Only the current file is removed; a failure in this pass leaves earlier ones in
                // place.
                out.remove();
                return QStringLiteral("corrupt entry for ") + e.target;
            }
            if (n == 0)
                break;
            if (out.write(buffer.constData(), n) != n) {
                out.remove();
                return QStringLiteral("cannot write ") + e.target;
            }
        }
    }
    return {};
}

} // namespace

QCoro::Task<bool> Utils::unzipFile(QString zipPath, QString destFolder)
{
    QFuture<QString> work = QtConcurrent::run(unpackAll, zipPath, destFolder);
    const QString error = co_await work;
    if (!error.isEmpty())
        qDebug() << "unzipFile === " << error;
    co_return error.isEmpty();
}
