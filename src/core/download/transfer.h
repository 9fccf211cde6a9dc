#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QNetworkRequest>
#include <QString>
#include <functional>
#include <memory>

class CancelToken;
class QNetworkAccessManager;

namespace Transfer {

struct Result
{
    bool ok = false;
    bool cancelled = false;
    int httpStatus = 0;
    qint64 received = 0;
    QString error;
};

struct BytesResult
{
    Result result;
    QByteArray body;
};

using Progress = std::function<void(qint64 received, qint64 total)>;

// Deletes QObjects through the event loop: safe when the owner's coroutine resumes from
// one of the object's own signals.
struct DeleteLater
{
    void operator()(QObject *o) const;
};

// The client every engine transfer uses: redirects followed, no HTTP/2, no time-outs.
QNetworkRequest makeRequest(const QUrl &url);
// Extra request headers from outside; a name or value with line breaks is dropped.
void applyHeaders(QNetworkRequest &request, const QVariantMap &headers);

// GET into `path`, streamed as the body arrives (memory does not grow with the size).
// The file is created new (an existing file is never overwritten) and removed again
// on any failure or cancellation. A status outside 200..299 is a failure and nothing of
// its body is written. With `failCancels`, a failure of this transfer cancels `token`
// (the sibling transfers sharing it stop too).
QCoro::Task<Result> downloadToFile(QNetworkAccessManager *nam, QNetworkRequest request, QString path,
                                   std::shared_ptr<CancelToken> token, Progress progress,
                                   bool failCancels = false);

// GET into memory, for small bodies (playlists, thumbnails); more than `maxBytes` fails.
QCoro::Task<BytesResult> fetchBytes(QNetworkAccessManager *nam, QNetworkRequest request,
                                    std::shared_ptr<CancelToken> token, qint64 maxBytes);

} // namespace Transfer
