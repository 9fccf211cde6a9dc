#pragma once

#include <QQmlNetworkAccessManagerFactory>
#include <QString>
#include <QUrl>

// Network pictures of every QML Image go through a disk cache and are served from it
// without asking the server again; Qt Quick's pixmap cache keeps them in memory.
// A page or an answer picks these links, so they follow the download engine's rule: web
// links only, none on this machine or the local network (unless the installation allows
// it), the configured service's own origin excepted; each redirect is judged again, and a
// picture larger than the cap is dropped.
class ImageCacheFactory : public QQmlNetworkAccessManagerFactory
{
public:
    struct Rules
    {
        bool allowLocalHosts = false;
        QUrl trustedOrigin;                    // scheme, host and port that are always fetched
        qint64 maxPictureBytes = 8 * 1024 * 1024;
    };

    explicit ImageCacheFactory(QString cacheDir, Rules rules, qint64 maxBytes = 200 * 1024 * 1024);
    QNetworkAccessManager *create(QObject *parent) override;

    QString cacheDir() const { return m_cacheDir; }
    // Whether a picture may be fetched from `url` under `rules`.
    static bool allowed(const QUrl &url, const Rules &rules);

private:
    QString m_cacheDir;
    Rules m_rules;
    qint64 m_maxBytes;
};
