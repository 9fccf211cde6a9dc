#pragma once

#include <QObject>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

class AccountDialogs;
class CommonApi;

// The static helpers for QML, plus what needs the service's address or the dialogs.
class UtilsBridge : public QObject
{
    Q_OBJECT
    QML_NAMED_ELEMENT(Utils)
    QML_SINGLETON

public:
    // The service's address and the dialogs come from the current context.
    explicit UtilsBridge(QObject *parent = nullptr);
    Q_INVOKABLE QString formatBytes(qint64 bytes) const;
    Q_INVOKABLE QString secondsToHMSTime(qint64 seconds) const;
    Q_INVOKABLE QString parseDatetimeFromTimestamp(const QVariant &ms) const;
    Q_INVOKABLE QString getPlatformPngAssets(const QString &platform) const;
    // A path starting with "/" is a page of the service's web site.
    Q_INVOKABLE QString resolveServiceUrl(const QString &url) const;
    Q_INVOKABLE void openFolder(const QString &path) const;
    Q_INVOKABLE void openFolderAndSelectFile(const QString &path) const;
    Q_INVOKABLE bool openSystemBrowser(const QString &url) const;

private:
    const CommonApi *m_api = nullptr;
    AccountDialogs *m_dialogs = nullptr;
};
