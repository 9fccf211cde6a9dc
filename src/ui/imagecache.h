#pragma once

#include <QQmlNetworkAccessManagerFactory>
#include <QString>

// Network pictures of every QML Image go through a disk cache and are served from it
// without asking the server again; Qt Quick's pixmap cache keeps them in memory.
class ImageCacheFactory : public QQmlNetworkAccessManagerFactory
{
public:
    explicit ImageCacheFactory(QString cacheDir, qint64 maxBytes = 200 * 1024 * 1024);
    QNetworkAccessManager *create(QObject *parent) override;

    QString cacheDir() const { return m_cacheDir; }

private:
    QString m_cacheDir;
    qint64 m_maxBytes;
};
