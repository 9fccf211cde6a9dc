/*
 * Turns one search message of the service into a plain value and, later, that value into a
 * download task. The task is built from the stored copy alone, so the message need not outlive the
 * first step.
 */
#include "api/searchresult.h"

#include "context/corelog.h"
#include "velk.pb.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

SearchResult SearchResult::fromMessage(const proto::VelkSearch &item)
{
    const auto text = [](const std::string &s) { return QString::fromStdString(s); };
    SearchResult r;
    r.platform = text(item.platform());
    r.id = text(item.id());
    r.title = text(item.title());
    r.size = item.size();
    r.duration = item.duration();
    r.width = item.width();
    r.height = item.height();
    r.thumbUrl = text(item.thumburl());
    r.thumbBytes = QByteArray::fromStdString(item.thumbbase64());
    r.merge = item.merge();
    r.downloadUrl = text(item.downloadurl());
    r.sourceUrl = text(item.sourceurl());
    // Empty text is not a JSON object either; without this test a result that simply has no
    // headers would log the warning below.
    if (!item.httpheaders().empty()) {
        const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(item.httpheaders()));
        if (doc.isObject())
            r.headers = doc.object().toVariantMap();
        else
            qCWarning(lcCore) << "httpHeaders is not a JSON object, ignored";
    }
    return r;
}

DownloadRequest SearchResult::downloadRequest() const
{
    DownloadRequest request;
    request.title = title;
    request.fileName = title + QStringLiteral(".mp4");
    request.platform = platform;
    request.thumbUrl = thumbUrl;
    if (!thumbBytes.isEmpty())
        request.thumbBase64 = QString::fromLatin1(thumbBytes.toBase64());
    request.headers = headers;
    if (merge) {
        // "a|||b" gives cut 1: left(1) is "a" and mid(4) is "b". With no separator the whole link
        // is the video and the audio address stays empty.
        const qsizetype cut = downloadUrl.indexOf(QLatin1String("|||"));
        request.method = DownloadRequest::Method::TwoStream;
        request.mediaUrl = cut < 0 ? downloadUrl : downloadUrl.left(cut);
        request.audioUrl = cut < 0 ? QString() : downloadUrl.mid(cut + 3);
    } else {
        // The suffix is tested on the path, so "/a.M3U8?k=1" counts as a playlist although the
        // link ends in its query.
        request.method = QUrl(downloadUrl).path().endsWith(QLatin1String(".m3u8"), Qt::CaseInsensitive)
                             ? DownloadRequest::Method::Hls
                             : DownloadRequest::Method::Direct;
        request.mediaUrl = downloadUrl;
    }
    return request;
}
