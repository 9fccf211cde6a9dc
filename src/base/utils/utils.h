#pragma once

#include <QCoroTask>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

// Static helpers shared by several screens and the download engine. The file-name rules
// are in utils/filenames.h.
class Utils
{
public:
    static const QStringList &platforms();
    // Where a link may be in pasted text; linkOfMatch turns a match into the link.
    static const QRegularExpression &urlRegExp();
    // The link of one urlRegExp match: without the trailing punctuation of the sentence it
    // stands in (. , : ; ! ? ' and a bracket it did not open); empty when nothing is left.
    static QString linkOfMatch(QStringView matched);
    // The longest link taken from the link field, a drop or the clipboard (signed links
    // run to a few KiB).
    static constexpr qsizetype maxLinkLength = 8192;
    static const QStringList &reservedNames();

    static QString formatBytes(qint64 bytes);
    static QString secondsToHMSTime(qint64 seconds);
    static QString parseDatetimeFromTimestamp(std::optional<qint64> milliseconds);
    static QString sanitizeWindowsFilename(const QString &name);
    // `done` hears once whether a file manager took the request.
    static void openFolder(const QString &path, std::function<void(bool)> done = {});
    static void openFolderAndSelectFile(const QString &path, std::function<void(bool)> done = {});
    // What the user reads when no file manager could be started: where to go by hand.
    static QString openFolderFailedText(const QString &folder);
    // An absolute link in the user's browser; false when it is not one.
    static bool openSystemBrowser(const QString &url);
    static QString getAppPath();
    // The first link of `text` (urlRegExp, linkOfMatch).
    static std::optional<QString> isUrl(const QString &text);
    static QString getPlatformPngAssets(const QString &platform);
    // Unpacks a whole archive below `destFolder`; false (and nothing written) when an
    // entry would land outside it.
    static QCoro::Task<bool> unzipFile(QString zipPath, QString destFolder);
    // Unpacks the archive entries named in `entries` (full names, "/" separated) straight
    // into `folder`, off the UI thread; deletes the archive a second later. False when
    // the archive cannot be read or a file cannot be written.
    static QCoro::Task<bool> unzipFfmpeg(QString archivePath, QString folder, QStringList entries);
};
