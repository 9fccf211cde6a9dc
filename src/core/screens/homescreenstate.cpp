/*
 * Routes a link from the input field or a feed card either to the parse page or to a search run by
 * the service, and handles the home page's smaller actions. The platform table decides the route:
 * platforms marked parsedHere open the parse page, the rest go through localServerSearch(). One
 * search at a time owns the loading overlay, and m_searchCancel holds the token of the current
 * one. Searches are coroutines that can outlive the page, so they check it again after waiting
 * before they touch its members.
 */
#include "screens/homescreenstate.h"

#include "context/appcontext.h"

#include "api/commonapi.h"
#include "app/navigator.h"
#include "app/notifier.h"
#include "context/corelog.h"
#include "controller/commoncontroller.h"
#include "utils/utils.h"

#include "net/canceltoken.h"

#include <QClipboard>
#include <QCoroTimer>
#include <QDebug>
#include <QGuiApplication>
#include <QTimer>

HomeScreenState::HomeScreenState(QObject *parent)
    : QObject(parent)
    , m_tiles(new HomeTileModel(this))
    , m_feed(new HomeFeedModel(this))
{
}

// Delegates to the QML constructor first, so the tile and feed models exist whichever way the
// object is made.
HomeScreenState::HomeScreenState(const AppConfig &config, NetworkProbe *probe, CommonApi *api, Navigator *navigator,
                                 Notifier &notifier, QObject *parent)
    : HomeScreenState(parent)
{
    setUp(config, probe, api, navigator, notifier);
}

void HomeScreenState::classBegin()
{
    AppContext &context = AppContext::require(this, "HomeScreenState");
    CommonController &controller = context.controller();
    setUp(context.config(), &controller.probe(), &context.api(), &context.navigator(), context.notifier());
}

void HomeScreenState::setUp(const AppConfig &config, NetworkProbe *probe, CommonApi *api, Navigator *navigator,
                            Notifier &notifier)
{
    m_sites = UrlSites::fromConfig(config);
    m_probe = probe;
    m_api = api;
    m_notifier = &notifier;
    m_navigator = navigator;
}

void HomeScreenState::setInput(const QString &v)
{
    // Text of exactly the maximum length is still accepted.
    if (v.size() > maxInputLength()) {
        inputTooLong();
        emit inputChanged();   // the field goes back to what it had
        return;
    }
    if (m_input == v)
        return;
    m_input = v;
    emit inputChanged();
}

void HomeScreenState::inputTooLong()
{
    if (m_notifier)
        m_notifier->showError(QStringLiteral("粘贴的内容超过 %1 个字符，没有填入：请只复制链接本身再粘贴").arg(maxInputLength()),
                              5000);
}

void HomeScreenState::setTabIndex(int v)
{
    if (m_tabIndex == v)
        return;
    m_tabIndex = v;
    emit tabIndexChanged();
}

QStringList HomeScreenState::categories() const
{
    return {QStringLiteral("美女"), QStringLiteral("搞笑"), QStringLiteral("素材"),
            QStringLiteral("风景"), QStringLiteral("影视"), QStringLiteral("休闲")};
}

void HomeScreenState::init()
{
    emit windowLayoutRequested(980, 760, 600, 720);
    if (m_probe)
        m_probe->start();
}

QCoro::Task<> HomeScreenState::parseUrlContent(std::optional<QString> content)
{
    // Only a missing argument falls back to the field. An empty string passed in stays empty and
    // ends the action below, and a given text is not trimmed here.
    const QString text = content ? *content : m_input.trimmed();
    qCDebug(lcCore) << "parse content of" << text.size() << "characters";   // may be the clipboard's
    if (text.isEmpty() || !m_api)
        co_return;
    m_notifier->showLoading();
    const auto model = UrlParseHelper::parseUrl(text, m_sites);
    m_notifier->dismiss();
    if (!model) {
        m_notifier->showToast(QStringLiteral("不是有效url"));
        emit searchEnded();
        co_return;
    }
    if (HomePlatforms::parsedHere(model->platform)) {
        navigate(Navigator::Parse, {{QStringLiteral("url"), model->url}, {QStringLiteral("platform"), model->platform}});
        co_return;
    }
    auto search = localServerSearch(model->url);
    co_await search;
}

void HomeScreenState::navigate(const QString &route, const QVariantMap &properties)
{
    if (m_navigator)
        m_navigator->push(route, properties);
}

void HomeScreenState::goHomeItem(int index)
{
    // The index comes from QML, and at() does no range check of its own.
    if (index < 0 || index >= m_feed->rowCount())
        return;
    const HomeFeedItem &item = m_feed->at(index);
    if (HomePlatforms::parsedHere(item.platform))
        parseUrlContent(item.link);
    else
        localServerSearch(item.link);   // runs on by itself
}

// The tab is set on each call, even when the position has not changed, so a repeated delta of 100
// brings tab 1 back after the user left it.
void HomeScreenState::onWheel(double deltaY)
{
    if (m_scrollPosition != deltaY) {
        m_scrollPosition = deltaY;
        emit scrollPositionChanged();
    }
    qCDebug(lcCore) << "scroll position ===" << m_scrollPosition;
    setTabIndex(deltaY == 100 ? 1 : 0);
}

void HomeScreenState::onWheelAngle(int angleDeltaY)
{
    // One notch down, -120, gives 100 and shows tab 1. A notch up gives -100 and a half notch down
    // gives 50, and both show tab 0.
    onWheel(-angleDeltaY * 100.0 / 120.0);
}

void HomeScreenState::platformTileTapped(const QString &tile)
{
    const HomePlatform *platform = HomePlatforms::find(tile);
    // A key with no row is treated like a platform whose search is switched off.
    switch (platform ? platform->tap : HomePlatform::Tap::SearchSwitchedOff) {
    case HomePlatform::Tap::OpenTelegram:
        navigate(Navigator::Telegram, {});
        break;
    case HomePlatform::Tap::Nothing:
        break;
    case HomePlatform::Tap::SearchSwitchedOff:
        m_notifier->showToast(QStringLiteral("搜索功能已停用,请直接输入url解析"));
        break;
    }
}

void HomeScreenState::categoryTapped(const QString &)
{
    m_notifier->showToast(QStringLiteral("资源广场已停用"));
}

void HomeScreenState::copyAndOpen(const QString &url)
{
    if (auto *clipboard = QGuiApplication::clipboard()) {
        clipboard->setText(url);
        m_notifier->showSuccess(QStringLiteral("复制成功"));
    }
    // The address is captured by value as the caller's string may be gone in a second. The timer
    // belongs to this object, so the browser stays shut if the page goes first.
    QTimer::singleShot(1000, this, [url]() { Utils::openSystemBrowser(url); });
}

QString HomeScreenState::maskUsername(const QString &name)
{
    // Signed in (the token is there) but the name is not known here: say so, not "***".
    if (name.trimmed().isEmpty())
        return QStringLiteral("已登录");
    const qsizetype at = name.indexOf(QLatin1Char('@'));
    // A local part shorter than three characters must not show the "@" twice.
    const qsizetype shown = at >= 0 ? std::min<qsizetype>(3, at) : 3;
    return name.left(shown) + QStringLiteral("***") + (at >= 0 ? name.mid(at) : QString());
}

// Only signals the token. The waiting search clears the overlay and m_searchCancel itself when it
// resumes; with no search running this does nothing.
void HomeScreenState::cancelSearch()
{
    if (m_searchCancel)
        m_searchCancel->cancel();
}

// Takes the link by value so that the coroutine owns its copy while it is suspended.
QCoro::Task<> HomeScreenState::localServerSearch(QString link)
{
    QPointer<HomeScreenState> self(this);
    const bool network = m_probe && m_probe->outsideNetOk();
    if (!m_api)
        co_return;
    // Escape, the title bar's × or the overlay's 取消 call the search off.
    auto cancel = std::make_shared<CancelToken>();
    // Must come before the new token is stored, or the search would cancel itself instead of the
    // one before it.
    cancelSearch();
    m_searchCancel = cancel;
    // A local guarded pointer, since the overlay still has to be dismissed when the page, and
    // m_notifier with it, is gone.
    QPointer<Notifier> notifier(m_notifier);
    connect(notifier.data(), &Notifier::loadingCancelRequested, cancel.get(), &CancelToken::cancel);
    notifier->showCancellableLoading(QStringLiteral("正在解析…"));
    auto call = m_api->searchContent(link, network, cancel);
    const ServiceResult reply = co_await call;
    if (!notifier)
        co_return;
    if (!self) {
        notifier->dismiss();   // the page went; its overlay goes too
        co_return;
    }
    // Clears the member only if it still holds this search's token. Whatever is left after that
    // belongs to a newer search, whose overlay must not be dismissed from here.
    if (m_searchCancel == cancel)
        m_searchCancel.reset();
    // A newer search holds the overlay now.
    if (m_searchCancel)
        co_return;
    notifier->dismiss();
    // Tested before the reply is read, so a cancelled search is reported as cancelled and not as a
    // failure, and a result that arrived anyway is dropped.
    if (cancel->isCancelled()) {
        notifier->showToast(QStringLiteral("已取消解析"));
        emit searchEnded();
        co_return;
    }
    std::optional<proto::ResultMsg> message;
    if (reply.ok)
        message = CommonApi::decodeResultMsg(reply.bytes);
    // A failed request leaves message empty, and the first half of the test keeps code() from
    // being called on it.
    if (!message || message->code() != 0) {
        notifier->showError(CommonApi::searchFailureText(reply, message), 4000);
        emit searchEnded();
        co_return;
    }
    // An empty list or a payload that is not a list would otherwise show nothing at all.
    const auto list = CommonApi::decodeSearchList(message->data());
    if (!list || list->data_size() == 0) {
        notifier->showError(CommonApi::searchFailureText(reply, CommonApi::resultWithCode(0)), 4000);
        emit searchEnded();
        co_return;
    }
    emit searchResultReady(SearchResult::fromMessage(list->data(0)));
}
