#include "intake/linkintake.h"

#include "app/notifier.h"
#include "app/settingsstore.h"
#include "context/appcontext.h"
#include "utils/utils.h"

#include <QClipboard>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QTimer>
#include <algorithm>

namespace {
const QString watchKey = QStringLiteral("watchClipboard");
}

LinkIntake::LinkIntake(SettingsStore *store, const UrlSites &sites, Notifier *notifier, QObject *parent)
    : QObject(parent)
    , m_store(store)
    , m_sites(sites)
    , m_notifier(notifier)
{
    m_watchClipboard = m_store && m_store->value(watchKey) == QLatin1String("true");
    if (auto *clipboard = QGuiApplication::clipboard())
        connect(clipboard, &QClipboard::dataChanged, this, &LinkIntake::onSystemClipboard);
}

LinkIntake *LinkIntake::create(QQmlEngine *engine, QJSEngine *)
{
    AppContext &context = AppContext::require(engine, "LinkIntake");
    auto *intake = new LinkIntake(&context.settings(), UrlSites::fromConfig(context.config()), &context.notifier(), engine);
    QQmlEngine::setObjectOwnership(intake, QQmlEngine::CppOwnership);
    return intake;
}

QStringList LinkIntake::extractLinks(const QString &text)
{
    QStringList links;
    auto it = Utils::urlRegExp().globalMatch(text);
    while (it.hasNext()) {
        const QString link = it.next().captured(0);
        if (!links.contains(link))
            links << link;
    }
    return links;
}

void LinkIntake::setWatchClipboard(bool on)
{
    if (m_watchClipboard == on)
        return;
    m_watchClipboard = on;
    if (m_store)
        m_store->setValue(watchKey, on ? QStringLiteral("true") : QStringLiteral("false"));
    if (!on)
        setOffered(QString());
    emit watchClipboardChanged();
}

void LinkIntake::takeDrop(const QString &text, const QList<QUrl> &urls)
{
    QStringList links;
    QStringList refused;
    for (const QUrl &url : urls) {
        if (!url.isLocalFile())
            continue;   // a dragged web link comes as text too
        const QString path = url.toLocalFile();
        const QFileInfo info(path);
        if (info.suffix().compare(QLatin1String("txt"), Qt::CaseInsensitive) != 0 || !info.isFile()) {
            refused << info.fileName();
            continue;
        }
        QFile file(path);
        if (info.size() > maxTextFileBytes || !file.open(QIODevice::ReadOnly)) {
            refused << info.fileName();
            continue;
        }
        for (const QString &link : extractLinks(QString::fromUtf8(file.readAll())))
            if (!links.contains(link))
                links << link;
    }
    const bool hasFiles = std::any_of(urls.cbegin(), urls.cend(), [](const QUrl &u) { return u.isLocalFile(); });
    if (!hasFiles) {
        // A link dragged from a browser comes as a URL, its text the link or its caption.
        QString all = text;
        for (const QUrl &url : urls)
            all += QLatin1Char('\n') + url.toString(QUrl::FullyEncoded);
        takeText(all);
        return;
    }
    if (links.isEmpty()) {
        if (m_notifier)
            m_notifier->showError(refused.isEmpty()
                                      ? QStringLiteral("文件里没有找到链接")
                                      : QStringLiteral("只能识别链接、分享文字或 1 MB 以内的 .txt 文件：") + refused.join(QStringLiteral("、")),
                                  4000);
        return;
    }
    enqueue(links);
}

void LinkIntake::takeText(const QString &text)
{
    const QStringList links = extractLinks(text);
    if (links.isEmpty()) {
        if (m_notifier)
            m_notifier->showError(QStringLiteral("没有识别到链接：拖入的内容里没有 http 或 https 开头的网址"), 4000);
        return;
    }
    enqueue(links);
}

void LinkIntake::enqueue(const QStringList &links)
{
    if (links.size() > 1 && m_notifier)
        m_notifier->showToast(QStringLiteral("已识别 %1 个链接").arg(links.size()), 3000);
    m_queue << links;
    emit queueChanged();
    advance();
}

void LinkIntake::advance()
{
    if (m_busy || m_queue.isEmpty())
        return;
    m_busy = true;
    const QString link = m_queue.takeFirst();
    emit queueChanged();
    emit linkReady(link);
}

void LinkIntake::linkDone()
{
    if (!m_busy)
        return;
    m_busy = false;
    emit queueChanged();
    // After the page that ends one link has settled (a card's close, a page's return).
    QTimer::singleShot(300, this, &LinkIntake::advance);
}

void LinkIntake::setOffered(const QString &link)
{
    if (m_offered == link)
        return;
    m_offered = link;
    emit offeredLinkChanged();
}

void LinkIntake::acceptOffer()
{
    const QString link = m_offered;
    setOffered(QString());
    if (!link.isEmpty())
        enqueue({link});
}

void LinkIntake::dismissOffer()
{
    setOffered(QString());
}

void LinkIntake::clipboardChanged(const QString &text, bool ours)
{
    if (!m_watchClipboard || ours)
        return;
    const auto model = UrlParseHelper::parseUrl(text, m_sites);
    if (!model || model->platform.isEmpty() || m_seen.contains(model->url))
        return;
    m_seen.insert(model->url);
    setOffered(model->url);
}

void LinkIntake::onSystemClipboard()
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (!clipboard || !m_watchClipboard)
        return;
    clipboardChanged(clipboard->text(QClipboard::Clipboard), clipboard->ownsClipboard());
}
