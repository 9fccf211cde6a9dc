#pragma once

#include "net/http.h"
#include "net/session.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <memory>

class CancelToken;

// The engine's rules for every transfer, over the net toolkit: redirects followed, the
// identity coding (the body is stored as sent, so its length can be checked), and the
// idle watch.
namespace Transfer {

struct Result
{
    bool ok = false;
    bool cancelled = false;
    // The file could not be written because the disk is full.
    bool diskFull = false;
    // Less than kMinBytesPerIdlePeriod of body within one idle period.
    bool stalled = false;
    int httpStatus = 0;
    qint64 received = 0;
    QString error;
    Net::Result net;   // the exchange's own result, for a typed outcome
};

struct BytesResult
{
    Result result;
    QByteArray body;
};

using Progress = Net::Progress;

// A transfer whose body moves less than this within one idle period has stalled.
constexpr qint64 kMinBytesPerIdlePeriod = 1024;

// A GET of `url` under the engine's rules; its body ends in error when it moves less than
// kMinBytesPerIdlePeriod within `idleTimeoutMs` (the setting transferIdleTimeoutMs, carried
// by EngineSettings; 0 switches the watch off).
Net::Request makeRequest(const QUrl &url, int idleTimeoutMs);

// GET into `path`, streamed as the body arrives on the session's thread (memory does not
// grow with the size). The file is created new (an existing file is never overwritten)
// and removed again on any failure or cancellation. A status outside 200..299 is a
// failure and nothing of its body is written; so is a 206 to a request that asked for no
// range. A body shorter than announced, a stalled transfer and a file that is gone or
// shorter at the end are failures too. With `failCancels`, a failure of this transfer
// cancels `token` (the sibling transfers sharing it stop too).
QCoro::Task<Result> downloadToFile(Net::Session *session, Net::Request request, QString path,
                                   std::shared_ptr<CancelToken> token, Progress progress, bool failCancels = false);

// The files one after another on the session's thread (HLS segments), each under the
// rules of downloadToFile; stops at the first failure. The results of the transfers made.
QCoro::Task<QList<Result>> downloadFilesInOrder(Net::Session *session, QList<Net::Request> requests, QStringList paths,
                                                std::shared_ptr<CancelToken> token, Progress progress);
// The same into sinks made beforehand (a long list's sinks are made on a worker).
QCoro::Task<QList<Result>> downloadFilesInOrder(Net::Session *session, QList<Net::Request> requests,
                                                QList<std::shared_ptr<Net::Sink>> sinks,
                                                std::shared_ptr<CancelToken> token, Progress progress);

// GET into memory, for small bodies (playlists, thumbnails); more than `maxBytes` fails.
QCoro::Task<BytesResult> fetchBytes(Net::Session *session, Net::Request request, std::shared_ptr<CancelToken> token,
                                    qint64 maxBytes);

} // namespace Transfer
