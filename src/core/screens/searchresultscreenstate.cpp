#include "screens/searchresultscreenstate.h"

#include "context/appcontext.h"

#include "api/commonapi.h"

#include "app/notifier.h"
#include "context/corelog.h"
#include "controller/commoncontroller.h"
#include "services/downloadqueue.h"
#include "download/downerlistmodel.h"
#include "utils/utils.h"
#include "velk.pb.h"

#include <QClipboard>
#include <QDebug>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>
#include <cmath>
#include <memory>

SearchResultScreenState::SearchResultScreenState(QObject *parent)
    : QObject(parent)
{
}

SearchResultScreenState::SearchResultScreenState(DownloadQueue &queue, const CommonApi *api, QObject *parent)
    : QObject(parent)
{
    setUp(queue, api);
}

void SearchResultScreenState::classBegin()
{
    AppContext &context = AppContext::require(this, "SearchResultScreenState");
    setUp(context.controller().queue(), &context.api());
}

void SearchResultScreenState::setUp(DownloadQueue &queue, const CommonApi *api)
{
    m_queue = &queue;
    m_api = api;
    m_notifier = &queue.notifier();
}

QVariantMap SearchResultScreenState::toMap(const proto::VelkSearch &item)
{
    const auto text = [](const std::string &s) { return QString::fromStdString(s); };
    return {
        {QStringLiteral("platform"), text(item.platform())},
        {QStringLiteral("id"), text(item.id())},
        {QStringLiteral("title"), text(item.title())},
        {QStringLiteral("author"), text(item.author())},
        {QStringLiteral("size"), qint64(item.size())},
        {QStringLiteral("duration"), item.duration()},
        {QStringLiteral("thumbUrl"), text(item.thumburl())},
        {QStringLiteral("thumbBase64"), QByteArray::fromStdString(item.thumbbase64())},
        {QStringLiteral("timeAt"), text(item.timeat())},
        {QStringLiteral("merge"), item.merge()},
        {QStringLiteral("downloadUrl"), text(item.downloadurl())},
        {QStringLiteral("description"), text(item.description())},
        {QStringLiteral("width"), item.width()},
        {QStringLiteral("height"), item.height()},
        {QStringLiteral("httpHeaders"), text(item.httpheaders())},
        {QStringLiteral("sourceUrl"), text(item.sourceurl())},
    };
}

void SearchResultScreenState::setResult(const QVariantMap &result)
{
    m_result = result;
    emit resultChanged();
}

QString SearchResultScreenState::sizeText() const
{
    const qint64 size = m_result.value(QStringLiteral("size")).toLongLong();
    return size >= 1 ? Utils::formatBytes(size) : QString();
}

QString SearchResultScreenState::durationText() const
{
    const double duration = m_result.value(QStringLiteral("duration")).toDouble();
    return duration > 0 ? Utils::secondsToHMSTime(qint64(std::trunc(duration))) : QString();
}

QString SearchResultScreenState::resolutionText() const
{
    return QString::number(m_result.value(QStringLiteral("width")).toInt()) + QLatin1Char('X')
         + QString::number(m_result.value(QStringLiteral("height")).toInt());
}

QString SearchResultScreenState::thumbSource() const
{
    const QByteArray bytes = m_result.value(QStringLiteral("thumbBase64")).toByteArray();
    if (!bytes.isEmpty())
        return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(bytes.toBase64());
    const QString url = m_result.value(QStringLiteral("thumbUrl")).toString();
    return m_api ? m_api->resolveServiceUrl(url) : url;
}

QCoro::Task<> SearchResultScreenState::runLocalDown()
{
    if (!m_queue)
        co_return;
    const QByteArray thumb = m_result.value(QStringLiteral("thumbBase64")).toByteArray();
    std::optional<QString> thumbBase64;
    if (!thumb.isEmpty())
        thumbBase64 = QString::fromLatin1(thumb.toBase64());
    QVariantMap headers;
    const QString headerJson = m_result.value(QStringLiteral("httpHeaders")).toString();
    if (!headerJson.isEmpty()) {
        const QJsonDocument doc = QJsonDocument::fromJson(headerJson.toUtf8());
        if (doc.isObject())
            headers = doc.object().toVariantMap();
        else
            qCWarning(lcCore) << "httpHeaders is not a JSON object, ignored";
    }
    const QString title = m_result.value(QStringLiteral("title")).toString();
    // The task may be made only after sign-in or the folder picker, or not at all: the
    // queue's own insertion is the sign that it was added.
    DownerListModel *queue = m_queue->downingList();
    auto added = std::make_shared<QMetaObject::Connection>();
    // The queue's own notifier: this card may be gone by then.
    *added = connect(queue, &QAbstractItemModel::rowsInserted, queue, [added, notifier = &m_queue->notifier()]() {
        QObject::disconnect(*added);
        notifier->showSuccess(QStringLiteral("已加入下载队列"));
    });
    // The service states whether the link is two streams to merge ("video|||audio").
    const QString link = m_result.value(QStringLiteral("downloadUrl")).toString();
    DownloadRequest request;
    request.title = title;
    request.fileName = title + QStringLiteral(".mp4");
    request.platform = m_result.value(QStringLiteral("platform")).toString();
    request.thumbUrl = m_result.value(QStringLiteral("thumbUrl")).toString();
    if (m_result.value(QStringLiteral("merge")).toBool()) {
        const qsizetype cut = link.indexOf(QLatin1String("|||"));
        request.method = DownloadRequest::Method::TwoStream;
        request.mediaUrl = cut < 0 ? link : link.left(cut);
        request.audioUrl = cut < 0 ? QString() : link.mid(cut + 3);
    } else {
        // One link: a playlist is fetched by its segments.
        request.method = QUrl(link).path().endsWith(QLatin1String(".m3u8"), Qt::CaseInsensitive)
                             ? DownloadRequest::Method::Hls
                             : DownloadRequest::Method::Direct;
        request.mediaUrl = link;
    }
    request.thumbBase64 = thumbBase64;
    request.headers = headers;
    auto enqueue = m_queue->enqueue(std::move(request));
    co_await enqueue;
    QObject::disconnect(*added);
}

void SearchResultScreenState::copyAddress()
{
    const QString url = m_result.value(QStringLiteral("sourceUrl")).toString();
    if (auto *clipboard = QGuiApplication::clipboard())
        clipboard->setText(url);
    m_notifier->showSuccess(QStringLiteral("视频地址:") + url + QStringLiteral(" 复制成功"));
}

void SearchResultScreenState::cloudDown()
{
    m_notifier->showToast(QStringLiteral("云端下载暂不可用"));
}
