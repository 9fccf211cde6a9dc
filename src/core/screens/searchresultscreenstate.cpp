#include "screens/searchresultscreenstate.h"

#include "context/appcontext.h"

#include "api/commonapi.h"

#include "app/notifier.h"
#include "context/corelog.h"
#include "controller/commoncontroller.h"
#include "services/downloadqueue.h"
#include "download/downerlistmodel.h"
#include "utils/utils.h"

#include <QClipboard>
#include <QDebug>
#include <QGuiApplication>
#include <cmath>
#include <memory>

SearchResultScreenState::SearchResultScreenState(QObject *parent)
    : SearchResultScreenState(AppContext::currentController() ? &AppContext::currentController()->queue() : nullptr,
                              AppContext::currentApi(), parent)
{
}

SearchResultScreenState::SearchResultScreenState(DownloadQueue *queue, const CommonApi *api, QObject *parent)
    : QObject(parent)
    , m_queue(queue)
    , m_api(api)
    , m_notifier(queue ? &queue->notifier() : new Notifier(this))
{
}

void SearchResultScreenState::setResult(const SearchResult &result)
{
    m_result = result;
    emit resultChanged();
}

QString SearchResultScreenState::sizeText() const
{
    return m_result.size >= 1 ? Utils::formatBytes(m_result.size) : QString();
}

QString SearchResultScreenState::durationText() const
{
    return m_result.duration > 0 ? Utils::secondsToHMSTime(qint64(std::trunc(m_result.duration))) : QString();
}

QString SearchResultScreenState::resolutionText() const
{
    return QString::number(m_result.width) + QLatin1Char('X') + QString::number(m_result.height);
}

QString SearchResultScreenState::thumbSource() const
{
    if (!m_result.thumbBytes.isEmpty())
        return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(m_result.thumbBytes.toBase64());
    return m_api ? m_api->resolveServiceUrl(m_result.thumbUrl) : m_result.thumbUrl;
}

QCoro::Task<> SearchResultScreenState::runLocalDown()
{
    if (!m_queue)
        co_return;
    // The task may be made only after sign-in or the folder picker, or not at all: the
    // queue's own insertion is the sign that it was added.
    DownerListModel *queue = m_queue->downingList();
    auto added = std::make_shared<QMetaObject::Connection>();
    // The queue's own notifier: this card may be gone by then.
    *added = connect(queue, &QAbstractItemModel::rowsInserted, queue, [added, notifier = &m_queue->notifier()]() {
        QObject::disconnect(*added);
        notifier->showSuccess(QStringLiteral("已加入下载队列"));
    });
    auto enqueue = m_queue->enqueue(m_result.downloadRequest());
    co_await enqueue;
    QObject::disconnect(*added);
}

void SearchResultScreenState::copyAddress()
{
    const QString url = m_result.sourceUrl;
    if (auto *clipboard = QGuiApplication::clipboard())
        clipboard->setText(url);
    m_notifier->showSuccess(QStringLiteral("视频地址:") + url + QStringLiteral(" 复制成功"));
}

void SearchResultScreenState::cloudDown()
{
    m_notifier->showToast(QStringLiteral("云端下载暂不可用"));
}
