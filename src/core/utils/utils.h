#pragma once

#include <QCoroTask>
#include <QObject>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QtQml/qqmlregistration.h>
#include <optional>

// Static helpers shared by several screens and the download engine.
class Utils
{
public:
    static const QStringList &platforms();
    static const QRegularExpression &urlRegExp();
    static const QStringList &reservedNames();

    static QString formatBytes(qint64 bytes);
    static QString secondsToHMSTime(qint64 seconds);
    static QString parseDatetimeFromTimestamp(std::optional<qint64> milliseconds);
    static QString sanitizeWindowsFilename(const QString &name);
    static void openFolder(const QString &path);
    static void openFolderAndSelectFile(const QString &path);
    static bool openSystemBrowser(const QString &url);
    static QString getAppPath();
    static std::optional<QString> isUrl(const QString &text);
    static QString getPlatformPngAssets(const QString &platform);
    // A path starting with "/" is a page of the service's web site.
    static QString resolveServiceUrl(const QString &url);
    // Unpacks a whole archive below `destFolder`; false (and nothing written) when an
    // entry would land outside it.
    static QCoro::Task<bool> unzipFile(QString zipPath, QString destFolder);
    // Unpacks the archive entries named in `entries` (full names, "/" separated) straight
    // into `folder`, off the UI thread; deletes the archive a second later. False when
    // the archive cannot be read or a file cannot be written.
    static QCoro::Task<bool> unzipFfmpeg(QString archivePath, QString folder, QStringList entries);
    // The account dialogs; each completes when its dialog has closed.
    static QCoro::Task<> openLoginDialog();
    static QCoro::Task<> openRegisterDialog();
};

// The same helpers for QML.
class UtilsBridge : public QObject
{
    Q_OBJECT
    QML_NAMED_ELEMENT(Utils)
    QML_SINGLETON

public:
    using QObject::QObject;
    Q_INVOKABLE QString formatBytes(qint64 bytes) const { return Utils::formatBytes(bytes); }
    Q_INVOKABLE QString secondsToHMSTime(qint64 seconds) const { return Utils::secondsToHMSTime(seconds); }
    Q_INVOKABLE QString parseDatetimeFromTimestamp(const QVariant &ms) const;
    Q_INVOKABLE QString getPlatformPngAssets(const QString &platform) const
    {
        return Utils::getPlatformPngAssets(platform);
    }
    Q_INVOKABLE QString resolveServiceUrl(const QString &url) const { return Utils::resolveServiceUrl(url); }
    Q_INVOKABLE void openFolder(const QString &path) const { Utils::openFolder(path); }
    Q_INVOKABLE void openFolderAndSelectFile(const QString &path) const { Utils::openFolderAndSelectFile(path); }
    Q_INVOKABLE bool openSystemBrowser(const QString &url) const { return Utils::openSystemBrowser(url); }
    Q_INVOKABLE void openLoginDialog() const;
    Q_INVOKABLE void openRegisterDialog() const;
};
