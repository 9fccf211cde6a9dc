/*
 * Builds the network access managers that load pictures for QML and filters what they may fetch. A
 * request is judged by allowed() before it leaves: a refused one gets a reply that fails by
 * itself, an accepted GET goes out asking for the cached copy first. Two handlers then follow each
 * accepted reply, one judging redirect targets by the same rules, the other aborting once the size
 * passes the cap. Rules are copied into every manager and redirect handler, so a running transfer
 * does not depend on the factory.
 */
#include "imagecache.h"

#include "download/sourcecheck.h"
#include "uilog.h"

#include <QNetworkAccessManager>
#include <QNetworkDiskCache>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

namespace {
// The answer to a picture link that is not fetched: an error, and nothing was opened.
class RefusedReply : public QNetworkReply
{
public:
    RefusedReply(QNetworkAccessManager::Operation op, const QNetworkRequest &request, QObject *parent)
        : QNetworkReply(parent)
    {
        setRequest(request);
        setUrl(request.url());
        setOperation(op);
        open(QIODevice::ReadOnly);
        setError(ContentAccessDenied, QStringLiteral("picture link refused"));
        setFinished(true);
        // Signalled from the event loop, because the caller can connect to the reply only after
        // createRequest() has returned it; emitted right here, both signals would reach nobody.
        // With `this` as context the call is dropped if the reply is deleted first.
        QTimer::singleShot(0, this, [this]() {
            emit errorOccurred(ContentAccessDenied);
            emit finished();
        });
    }
    // The reply is finished from construction on, so there is no transfer to stop.
    void abort() override {}

protected:
    qint64 readData(char *, qint64) override { return -1; }
};

// Fills in the default port, so that an https URL without a port equals one that spells out 443.
// Every other scheme counts as 80.
int portOf(const QUrl &url)
{
    return url.port(url.scheme() == QLatin1String("https") ? 443 : 80);
}

class CachingNetworkAccessManager : public QNetworkAccessManager
{
public:
    CachingNetworkAccessManager(ImageCacheFactory::Rules rules, QObject *parent)
        : QNetworkAccessManager(parent)
        , m_rules(std::move(rules))
    {
    }

protected:
    QNetworkReply *createRequest(Operation op, const QNetworkRequest &original, QIODevice *data) override
    {
        if (!ImageCacheFactory::allowed(original.url(), m_rules)) {
            qCWarning(lcUi) << "picture link refused:" << original.url().scheme() << original.url().host();
            return new RefusedReply(op, original, this);
        }
        QNetworkRequest request(original);
        if (op == GetOperation) {
            // Pictures do not change under a URL: a stored copy wins over a round trip.
            request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::PreferCache);
            request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, true);
        }
        // Each hop is judged like the first link.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
        QNetworkReply *reply = QNetworkAccessManager::createRequest(op, request, data);
        const ImageCacheFactory::Rules rules = m_rules;
        // Under the user-verified policy the transfer waits at each hop until redirectAllowed() is
        // emitted; leaving it out would stall even a permitted redirect.
        connect(reply, &QNetworkReply::redirected, reply, [reply, rules](const QUrl &target) {
            const bool downgrade = reply->url().scheme() == QLatin1String("https")
                                && target.scheme() != QLatin1String("https");
            if (downgrade || !ImageCacheFactory::allowed(target, rules)) {
                qCWarning(lcUi) << "picture redirect refused:" << target.scheme() << target.host();
                reply->abort();
                return;
            }
            emit reply->redirectAllowed();
        });
        const qint64 cap = m_rules.maxPictureBytes;
        connect(reply, &QNetworkReply::downloadProgress, reply, [reply, cap](qint64 received, qint64 total) {
            // `total` is -1 when the server names no length, so the received bytes are tested too.
            // With a cap of 8 MiB, a declared 9 MiB ends at the first progress report, while
            // exactly 8 MiB passes.
            if (received > cap || total > cap) {
                qCWarning(lcUi) << "picture larger than" << cap << "bytes, dropped:" << reply->url().host();
                reply->abort();
            }
        });
        return reply;
    }

private:
    ImageCacheFactory::Rules m_rules;
};
} // namespace

ImageCacheFactory::ImageCacheFactory(QString cacheDir, Rules rules, qint64 maxBytes)
    : m_cacheDir(std::move(cacheDir))
    , m_rules(std::move(rules))
    , m_maxBytes(maxBytes)
{
}

bool ImageCacheFactory::allowed(const QUrl &url, const Rules &rules)
{
    const QUrl &trusted = rules.trustedOrigin;
    // Tested before the general rule, so the trusted origin passes even when it is a local host.
    // Scheme, host and port must all match: trusting port 8080 of a host does not admit its port
    // 80. An unset origin has no host and matches nothing.
    if (trusted.isValid() && !trusted.host().isEmpty() && url.scheme() == trusted.scheme()
        && url.host().compare(trusted.host(), Qt::CaseInsensitive) == 0 && portOf(url) == portOf(trusted))
        return true;
    return SourceCheck::judge({url.toString(QUrl::FullyEncoded)}, rules.allowLocalHosts) == SourceCheck::Verdict::Ok;
}

// QML may call this from several threads, so it only reads the members and makes a new manager
// with its own cache object each time. The cache is a child of the manager, the manager of
// `parent`.
QNetworkAccessManager *ImageCacheFactory::create(QObject *parent)
{
    auto *nam = new CachingNetworkAccessManager(m_rules, parent);
    auto *cache = new QNetworkDiskCache(nam);
    cache->setCacheDirectory(m_cacheDir);
    cache->setMaximumCacheSize(m_maxBytes);
    nam->setCache(cache);
    return nam;
}
