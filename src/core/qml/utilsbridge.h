#pragma once

#include <QObject>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

class CommonApi;
class QJSEngine;
class QQmlEngine;

// The static helpers for QML, plus what needs the service's address.
class UtilsBridge : public QObject
{
    Q_OBJECT
    QML_NAMED_ELEMENT(Utils)
    QML_SINGLETON

public:
    // No default constructor: QML would make one without the engine's context.
    explicit UtilsBridge(const CommonApi &api, QObject *parent = nullptr);
    // The service's address of the engine's context.
    static UtilsBridge *create(QQmlEngine *engine, QJSEngine *);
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
};
