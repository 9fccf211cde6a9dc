#include "screens/homescreenstate.h"

#include "context/appcontext.h"

#include "api/commonapi.h"
#include "app/navigator.h"
#include "app/notifier.h"
#include "screens/searchresultscreenstate.h"
#include "controller/commoncontroller.h"
#include "utils/utils.h"

#include "net/canceltoken.h"

#include <QClipboard>
#include <QCoroTimer>
#include <QDebug>
#include <QGuiApplication>
#include <QTimer>

namespace {
QVariantMap feedItem(int n, const char *ext, const char *size, const char *duration, const QString &title,
                     const char *tags, const char *platform, const char *logo, const char *url)
{
    return {
        {QStringLiteral("imageLocal"), QStringLiteral("assets/images/homeItem%1.%2").arg(n).arg(QLatin1String(ext))},
        {QStringLiteral("size"), QString::fromUtf8(size)},
        {QStringLiteral("duration"), QString::fromUtf8(duration)},
        {QStringLiteral("title"), title},
        {QStringLiteral("tags"), QString::fromUtf8(tags)},
        {QStringLiteral("platform"), QString::fromUtf8(platform)},
        {QStringLiteral("logo"), QString::fromUtf8(logo)},
        {QStringLiteral("url"), QString::fromUtf8(url)},
    };
}

QVariantList makeFeed()
{
    return {
        feedItem(1, "jpg", "32.45MB", "00:17", QStringLiteral("迎面的都是自由的风"), "#美女", "bilibili", "bilibili",
                 "https://www.bilibili.com/video/BV1xx411c7mD/"),
        feedItem(2, "jpg", "33.4MB", "01:59", QStringLiteral("要在有限的生命里，获得尽可能更多的生命体验"), "#风景",
                 "bilibili", "bilibili", "https://www.bilibili.com/video/BV1GJ411x7h7/"),
        feedItem(3, "jpg", "5.49MB", "00:14", QStringLiteral("Ранкова пробіжка біля моря 🏃‍♀️ #sport"), "#运动",
                 "youtube", "youtube", "https://www.youtube.com/shorts/aqz-KE-bpKQ"),
        feedItem(4, "jpg", "4.07MB", "00:13", QStringLiteral("Осенний лес на рассвете 🍂 #nature"), "#风景", "youtube",
                 "youtube", "https://www.youtube.com/shorts/LXb3EKWsInQ"),
        feedItem(5, "jpg", "6.93MB", "00:13", QStringLiteral("猫が箱に入れない 😹 #funny"), "#搞笑", "youtube",
                 "youtube", "https://www.youtube.com/shorts/J---aiyznGQ"),
        feedItem(6, "jpg", "4.41MB", "00:15", QStringLiteral("New dance challenge 💃 #dance #fyp"), "#舞蹈", "tiktok",
                 "tiktok", "https://www.tiktok.com/@scout2015/video/6718335390845095173"),
        feedItem(7, "jpg", "3.97MB", "00:13", QStringLiteral("Street dance in the rain 🌧️ #dance"), "#舞蹈", "tiktok",
                 "tiktok", "https://www.tiktok.com/@scout2015/video/6718335390845095174"),
        feedItem(8, "png", "59MB", "07:40", QStringLiteral("Summer travel diary ☀️ #travel"), "#美女", "facebook",
                 "facebook", "https://www.facebook.com/watch/?v=10153231379946729"),
        feedItem(9, "jpg", "104MB", "05:42", QStringLiteral("Yoga basics for beginners #tutorial"), "#教学",
                 "pornhub", "porn", "https://www.pornhub.com/view_video.php?viewkey=ph5e3b3b3b3b3b3"),
        feedItem(10, "jpg", "29.6MB", "01:42", QStringLiteral("三分钟学会手冲咖啡 ☕ #教程"), "#教学", "小红书",
                 "xiaohongshu", "https://www.xiaohongshu.com/explore/64b1f1a1000000001e03a7b2"),
    };
}
} // namespace

HomeScreenState::HomeScreenState(QObject *parent)
    : HomeScreenState(AppContext::current() ? AppContext::current()->config() : AppConfig::defaults(),
                      AppContext::currentController() ? &AppContext::currentController()->probe() : nullptr,
                      AppContext::currentApi(), AppContext::currentNavigator(),
                      AppContext::current() ? &AppContext::current()->notifier() : nullptr, parent)
{
}

HomeScreenState::HomeScreenState(const AppConfig &config, NetworkProbe *probe, CommonApi *api, Navigator *navigator,
                                 Notifier *notifier, QObject *parent)
    : QObject(parent)
    , m_sites(UrlSites::fromConfig(config))
    , m_probe(probe)
    , m_api(api)
    , m_notifier(notifier ? notifier : new Notifier(this))
    , m_navigator(navigator)
    , m_feed(makeFeed())
{
}

void HomeScreenState::setInput(const QString &v)
{
    if (m_input == v)
        return;
    m_input = v;
    emit inputChanged();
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
    const QString text = content ? *content : m_input.trimmed();
    qDebug() << "parse content === " << text;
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
    if (model->platform == QLatin1String("bilibili") || model->platform == QLatin1String("douyin"))
        navigate(Navigator::Parse, {{QStringLiteral("url"), model->url}, {QStringLiteral("platform"), model->platform}});
    else
        emit serverSearchRequested(model->url);
}

void HomeScreenState::navigate(const QString &route, const QVariantMap &properties)
{
    if (m_navigator)
        m_navigator->push(route, properties);
}

void HomeScreenState::goHomeItem(int index)
{
    if (index < 0 || index >= m_feed.size())
        return;
    const QVariantMap item = m_feed.at(index).toMap();
    const QString platform = item.value(QStringLiteral("platform")).toString();
    const QString link = item.value(QStringLiteral("url")).toString();
    if (platform == QLatin1String("bilibili") || platform == QLatin1String("douyin"))
        parseUrlContent(link);
    else
        emit serverSearchRequested(link);
}

void HomeScreenState::onWheel(double deltaY)
{
    if (m_scrollPosition != deltaY) {
        m_scrollPosition = deltaY;
        emit scrollPositionChanged();
    }
    qDebug() << "_scrollPosition === " << m_scrollPosition;
    setTabIndex(deltaY == 100 ? 1 : 0);
}

void HomeScreenState::onWheelAngle(int angleDeltaY)
{
    onWheel(-angleDeltaY * 100.0 / 120.0);
}

void HomeScreenState::platformTileTapped(const QString &tile)
{
    if (tile == QLatin1String("telegram")) {
        navigate(Navigator::Telegram, {});
        return;
    }
    if (tile == QLatin1String("bilibili") || tile == QLatin1String("douyin"))
        return;
    m_notifier->showToast(QStringLiteral("搜索功能已停用,请直接输入url解析"));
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
    QTimer::singleShot(1000, this, [url]() { Utils::openSystemBrowser(url); });
}

QString HomeScreenState::maskUsername(const QString &name)
{
    const qsizetype at = name.indexOf(QLatin1Char('@'));
    // A local part shorter than three characters must not show the "@" twice.
    const qsizetype shown = at >= 0 ? std::min<qsizetype>(3, at) : 3;
    return name.left(shown) + QStringLiteral("***") + (at >= 0 ? name.mid(at) : QString());
}

QString HomeScreenState::searchFailureText(const ServiceResult &reply, std::optional<int> code, const QString &msg)
{
    const QString failed = QStringLiteral("解析失败");
    if (!reply.ok) {
        switch (reply.failure) {
        case ServiceResult::Failure::Transport:
            return failed + QStringLiteral("：无法连接解析服务，") + reply.error;
        case ServiceResult::Failure::Http:
            return failed + QStringLiteral("：解析服务出错（") + Request::httpErrorText(reply.httpStatus) + QStringLiteral("）");
        default:
            return failed;
        }
    }
    if (!code)
        return failed + QStringLiteral("：解析服务的回答无法读取");
    // The service's refusals (its own codes), told in the program's words.
    switch (*code) {
    case 0:
        return failed + QStringLiteral("：没有找到可下载的视频");
    case 4001:
        return failed + QStringLiteral("：没有找到链接");
    case 4220:
        return failed + QStringLiteral("：该链接指向本机或内网等不允许访问的地址");
    case 4221:
        // The resolver's deadline passed: the site answered too slowly or not at all.
        if (msg.contains(QStringLiteral("超时")))
            return failed + QStringLiteral("：链接所在的网站无法访问或没有应答，请稍后重试");
        return failed + QStringLiteral("：不支持该链接，或链接里没有可下载的视频");
    case 4222:
        return failed + QStringLiteral("：链接所在的网站无法访问或没有应答，请稍后重试");
    case 5030:
        return failed + QStringLiteral("：解析服务繁忙，请稍后重试");
    case 5000:
        return failed + QStringLiteral("：解析服务暂时不可用，请稍后重试");
    default:
        return failed;
    }
}

void HomeScreenState::cancelSearch()
{
    if (m_searchCancel)
        m_searchCancel->cancel();
}

QCoro::Task<> HomeScreenState::localServerSearch(QString link)
{
    QPointer<HomeScreenState> self(this);
    const bool network = m_probe && m_probe->outsideNetOk();
    if (!m_api)
        co_return;
    // Escape, the title bar's × or the overlay's 取消 call the search off.
    auto cancel = std::make_shared<CancelToken>();
    cancelSearch();
    m_searchCancel = cancel;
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
    if (m_searchCancel == cancel)
        m_searchCancel.reset();
    // A newer search holds the overlay now.
    if (m_searchCancel)
        co_return;
    notifier->dismiss();
    if (cancel->isCancelled()) {
        notifier->showToast(QStringLiteral("已取消解析"));
        emit searchEnded();
        co_return;
    }
    std::optional<proto::ResultMsg> message;
    if (reply.ok)
        message = CommonApi::decodeResultMsg(reply.bytes);
    if (!message || message->code() != 0) {
        notifier->showError(searchFailureText(reply, message ? std::optional<int>(message->code()) : std::nullopt,
                                              message ? QString::fromStdString(message->msg()) : QString()),
                            4000);
        emit searchEnded();
        co_return;
    }
    // An empty list or a payload that is not a list would otherwise show nothing at all.
    const auto list = CommonApi::decodeSearchList(message->data());
    if (!list || list->data_size() == 0) {
        notifier->showError(searchFailureText(reply, 0, QString()), 4000);
        emit searchEnded();
        co_return;
    }
    emit searchResultReady(SearchResultScreenState::toMap(list->data(0)));
}
