/*
 * Judges stored paths by their text first and asks the disk only at the end, whether a link stands
 * there; it creates and changes nothing. Both narrower checks begin with isTaskFolder, so the
 * folder they compare against is already absolute and free of dot components. Each check stops at
 * its first failure, which refuse() passes on to the caller.
 */
#include "download/storedpaths.h"

#include "utils/filenames.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace {

// Always false, so a check can report and return in one statement; `why` stays untouched when a
// check passes.
bool refuse(QString *why, const QString &reason)
{
    if (why)
        *why = reason;
    return false;
}

// A link (or, on Windows, a junction) in place of something the program made.
bool isLink(const QString &path)
{
    const QFileInfo info(path);
    return info.isSymLink() || info.isJunction();
}

bool hasDotComponent(const QString &path)
{
    // Both slashes split on every platform, and only whole parts count: "a\..\b" is caught, "a..b"
    // is not.
    static const QRegularExpression separators(QStringLiteral("[/\\\\]"));
    const QStringList parts = path.split(separators);
    return parts.contains(QStringLiteral(".")) || parts.contains(QStringLiteral(".."));
}

// Part files the methods make: "<name>.<base-36 stamp>.part" (one stream) and
// "video_<stamp>" / "audio_<stamp>" (two streams).
bool isPartName(const QString &name)
{
    // "clip.mp4.k3x9.part" matches with the stamp "k3x9"; an upper-case stamp does not.
    static const QRegularExpression single(QStringLiteral("^[^/\\\\]+\\.[0-9a-z]+\\.part$"));
    static const QRegularExpression pair(QStringLiteral("^(video|audio)_[0-9]+$"));
    return single.match(name).hasMatch() || pair.match(name).hasMatch();
}

} // namespace

namespace StoredPaths {

bool isTaskFolder(const QString &savePath, QString *why)
{
    if (savePath.isEmpty() || !QDir::isAbsolutePath(savePath))
        return refuse(why, QStringLiteral("save folder is not absolute"));
    if (hasDotComponent(savePath))
        return refuse(why, QStringLiteral("save folder has . or .."));
    return true;
}

bool isOwnPart(const QString &savePath, const QString &partPath, QString *why)
{
    if (!isTaskFolder(savePath, why))
        return false;
    // Cleaning both sides makes "/d/" and the parent of "/d//v.1a.part" the same "/d".
    const QString folder = QDir::cleanPath(savePath);
    const qsizetype cut = partPath.lastIndexOf(QLatin1Char('/'));
    if (cut < 0 || QDir::cleanPath(partPath.left(cut)) != folder)
        return refuse(why, QStringLiteral("part file is not directly in the save folder"));
    if (!isPartName(partPath.mid(cut + 1)))
        return refuse(why, QStringLiteral("part file name is not one the program makes"));
    if (isLink(partPath))
        return refuse(why, QStringLiteral("part file is a link"));
    return true;
}

bool isOwnHlsFolder(const QString &savePath, const QString &folder, QString *why)
{
    if (!isTaskFolder(savePath, why))
        return false;
    const QString tmp = QDir::cleanPath(savePath) + QStringLiteral("/tmp");
    const qsizetype cut = folder.lastIndexOf(QLatin1Char('/'));
    if (cut < 0 || QDir::cleanPath(folder.left(cut)) != tmp)
        return refuse(why, QStringLiteral("HLS folder is not directly in the save folder's tmp"));
    const QString name = folder.mid(cut + 1);
    // A trailing slash leaves the name empty; otherwise the name must come through safeComponent
    // unchanged.
    if (name.isEmpty() || FileNames::safeComponent(name, QString()) != name)
        return refuse(why, QStringLiteral("HLS folder name is not one the program makes"));
    // tmp is tested as well, since a link there would carry an ordinary-looking folder elsewhere.
    if (isLink(tmp) || isLink(folder))
        return refuse(why, QStringLiteral("HLS folder or its tmp is a link"));
    return true;
}

} // namespace StoredPaths
