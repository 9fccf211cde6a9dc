/*
 * Supplies a QML card with the texts and picture source of one search result, and runs its
 * actions. setUp() stores the collaborators, either from the full constructor or from
 * classBegin(), and has to run before copyAddress() or cloudDown(), which use the notifier it
 * stores. The derived texts are not cached: each read computes them from the current result, and
 * resultChanged() tells the bindings to read again.
 */
#include "screens/searchresultscreenstate.h"

#include "context/appcontext.h"

#include "api/commonapi.h"

#include "app/notifier.h"
#include "context/corelog.h"
#include "controller/commoncontroller.h"
#include "services/downloadqueue.h"
#include "screens/accountdialogs.h"
#include "screens/enqueueorsignin.h"
#include "utils/utils.h"

#include <QClipboard>
#include <QDebug>
#include <QGuiApplication>
#include <cmath>
#include <memory>

SearchResultScreenState::SearchResultScreenState(QObject *parent)
    : QObject(parent)
{
}

SearchResultScreenState::SearchResultScreenState(DownloadQueue &queue, const CommonApi *api, AccountDialogs *dialogs,
                                                 QObject *parent)
    : QObject(parent)
{
    setUp(queue, api, dialogs);
}

void SearchResultScreenState::classBegin()
{
    // QML calls this before it assigns the object's properties, so the collaborators are in place
    // when result is set.
    AppContext &context = AppContext::require(this, "SearchResultScreenState");
    setUp(context.controller().queue(), &context.api(), &context.dialogs());
}

void SearchResultScreenState::setUp(DownloadQueue &queue, const CommonApi *api, AccountDialogs *dialogs)
{
    m_queue = &queue;
    m_api = api;
    m_dialogs = dialogs;
    m_notifier = &queue.notifier();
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
    // Fractions are cut, not rounded: 59.9 seconds is formatted from 59.
    return m_result.duration > 0 ? Utils::secondsToHMSTime(qint64(std::trunc(m_result.duration))) : QString();
}

QString SearchResultScreenState::resolutionText() const
{
    if (m_result.width <= 0 || m_result.height <= 0)
        return QString();   // unknown: the card leaves the line out
    return QString::number(m_result.width) + QLatin1Char('X') + QString::number(m_result.height);
}

QString SearchResultScreenState::thumbSource() const
{
    if (!m_result.thumbBytes.isEmpty())
        return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(m_result.thumbBytes.toBase64());
    // Without an API object the URL is passed on unresolved.
    return m_api ? m_api->resolveServiceUrl(m_result.thumbUrl) : m_result.thumbUrl;
}

QCoro::Task<> SearchResultScreenState::runLocalDown()
{
    if (!m_queue)
        co_return;
    // The task may be made only after the folder picker, when this card may be gone: the
    // queue's own notifier says so.
    QPointer<Notifier> notifier(&m_queue->notifier());
    // The request is built before the first suspension, so a later setResult() cannot change what
    // is queued. After the co_await no member is touched, because this object may be gone by then.
    auto enqueue = enqueueOrSignIn(m_queue, m_dialogs, m_result.downloadRequest());
    const EnqueueOutcome outcome = co_await enqueue;
    if (outcome == EnqueueOutcome::Queued && notifier)
        notifier->showSuccess(QStringLiteral("已加入下载队列"));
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
