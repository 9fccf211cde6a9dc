/*
 * Gathers web links from drops, pastes and the clipboard and hands them out one at a time. Dropped
 * or pasted text gets a ticket, is scanned at once or on a worker, and is delivered in ticket
 * order into the queue. advance() emits linkReady for the first waiting link and marks the object
 * busy until linkDone() is called. Clipboard links take another route: they are only offered, and
 * join the queue when acceptOffer() is called. The scan functions touch no members, which lets
 * them run on a worker, while queue and tickets stay on the object's own thread.
 */
#include "intake/linkintake.h"

#include "app/notifier.h"
#include "app/settingsstore.h"
#include "context/appcontext.h"
#include "utils/utils.h"

#include <QClipboard>
#include <QCoroFuture>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>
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
    // The engine is the parent and deletes the object; CppOwnership keeps the JavaScript garbage
    // collector from doing so as well.
    QQmlEngine::setObjectOwnership(intake, QQmlEngine::CppOwnership);
    return intake;
}

LinkIntake::Scan LinkIntake::scan(QStringView text, int maxLinks)
{
    Scan out;
    QStringView view = text;
    if (view.size() > maxDropText) {
        view = view.left(maxDropText);
        out.textCut = true;
    }
    QSet<QString> seen;
    auto it = Utils::urlRegExp().globalMatch(view);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        // A link running into the cut may be missing its end.
        if (out.textCut && m.capturedEnd(0) == view.size())
            break;
        const QString link = Utils::linkOfMatch(m.capturedView(0));
        if (link.isEmpty() || seen.contains(link))
            continue;
        seen.insert(link);
        // Counting goes on after `links` is full, so deliver() can say how many were left out.
        // Links that are too long are part of `found` too.
        ++out.found;
        if (link.size() > Utils::maxLinkLength)
            ++out.tooLong;
        else if (out.links.size() < maxLinks)
            out.links << link;
    }
    return out;
}

LinkIntake::Scan LinkIntake::scanDrop(const QString &text, const QList<QUrl> &urls)
{
    // One local file is enough to switch to reading files; the drop's text is then ignored.
    const bool hasFiles = std::any_of(urls.cbegin(), urls.cend(), [](const QUrl &u) { return u.isLocalFile(); });
    if (!hasFiles) {
        // A link dragged from a browser comes as a URL, its text the link or its caption.
        QString all = text;
        for (const QUrl &url : urls)
            all += QLatin1Char('\n') + url.toString(QUrl::FullyEncoded);
        return scan(all);
    }
    QString all;
    QStringList refused;
    bool filesLeft = false;
    for (const QUrl &url : urls) {
        if (!url.isLocalFile())
            continue;   // a dragged web link comes as text too
        const QString path = url.toLocalFile();
        const QFileInfo info(path);
        // isFile() also turns away a folder whose name ends in ".txt".
        if (info.suffix().compare(QLatin1String("txt"), Qt::CaseInsensitive) != 0 || !info.isFile()) {
            refused << info.fileName();
            continue;
        }
        // Once enough text is gathered, further .txt files are not opened, and the result is
        // marked as cut. The test comes after the type check, so unsuitable files are still listed
        // as refused.
        if (all.size() >= maxDropText) {
            filesLeft = true;
            continue;
        }
        QFile file(path);
        if (info.size() > maxTextFileBytes || !file.open(QIODevice::ReadOnly)) {
            refused << info.fileName();
            continue;
        }
        // The line break keeps the last link of one file from running into the first of the next.
        // The read limit holds even if the file has grown since its size was checked.
        all += QString::fromUtf8(file.read(maxTextFileBytes)) + QLatin1Char('\n');
    }
    Scan out = scan(all);
    out.hadFiles = true;
    out.refused = refused;
    out.textCut = out.textCut || filesLeft;
    return out;
}

void LinkIntake::setWatchClipboard(bool on)
{
    if (m_watchClipboard == on)
        return;
    m_watchClipboard = on;
    if (m_store)
        m_store->setValue(watchKey, on ? QStringLiteral("true") : QStringLiteral("false"));
    // Switching off withdraws the open offer, but m_seen is kept, so that link is not offered
    // again after switching back on.
    if (!on)
        setOffered(QString());
    emit watchClipboardChanged();
}

void LinkIntake::takeDrop(const QString &text, const QList<QUrl> &urls)
{
    // Estimates the work from file sizes without opening anything. A 10-character text with an
    // 80,000-byte file gives 80,010, above the limit of 65,536, so a worker does the scan.
    qsizetype size = text.size();
    for (const QUrl &url : urls)
        size += url.isLocalFile() ? std::min(QFileInfo(url.toLocalFile()).size(), maxTextFileBytes) : url.toString().size();
    takeScanned(text, urls, size);
}

void LinkIntake::takeText(const QString &text)
{
    takeScanned(text, {}, text.size());
}

void LinkIntake::takeScanned(QString text, QList<QUrl> urls, qsizetype size)
{
    // Small scans go through m_scanned as well, so they cannot overtake a large drop that came
    // earlier and is still being read.
    const quint64 ticket = m_nextTicket++;
    if (size <= inlineScanText) {
        m_scanned.insert(ticket, scanDrop(text, urls));
        flushScans();
        return;
    }
    scanLater(ticket, std::move(text), std::move(urls));   // runs on by itself
}

QCoro::Task<> LinkIntake::scanLater(quint64 ticket, QString text, QList<QUrl> urls)
{
    QPointer<LinkIntake> self(this);
    QFuture<Scan> reading = QtConcurrent::run(&LinkIntake::scanDrop, std::move(text), std::move(urls));
    Scan found = co_await reading;
    if (!self)
        co_return;   // the window went while the worker read
    m_scanned.insert(ticket, std::move(found));
    flushScans();
}

void LinkIntake::flushScans()
{
    // If ticket 1 finishes before ticket 0, it waits in the map, and both are delivered once 0
    // arrives. m_nextDelivery moves on before deliver() runs, so a nested call cannot deliver the
    // same ticket twice.
    while (m_scanned.contains(m_nextDelivery))
        deliver(m_scanned.take(m_nextDelivery++));
}

void LinkIntake::deliver(const Scan &scan)
{
    if (scan.links.isEmpty()) {
        if (!m_notifier)
            return;
        QString text;
        if (scan.tooLong > 0)
            text = QStringLiteral("链接太长：超过 %1 个字符的链接无法解析，请检查复制的内容").arg(Utils::maxLinkLength);
        else if (!scan.hadFiles)
            text = QStringLiteral("没有识别到链接：拖入的内容里没有 http 或 https 开头的网址");
        else if (scan.refused.isEmpty())
            text = QStringLiteral("文件里没有找到链接");
        else
            text = QStringLiteral("只能识别链接、分享文字或 1 MB 以内的 .txt 文件：") + scan.refused.join(QStringLiteral("、"));
        m_notifier->showError(text, 4000);
        return;
    }
    // Queued before the notifier is looked at: links are taken even when no message can be shown.
    const qsizetype taken = enqueue(scan.links);
    if (!m_notifier)
        return;
    QStringList cuts;
    if (scan.textCut)
        cuts << QStringLiteral("内容超过 1 MB，只读取了前 1 MB");
    // With 1,200 links found, 3 too long and 1,000 taken from the scan, this reports 197. Those
    // lost to a full queue are counted separately below.
    if (scan.found - scan.tooLong > scan.links.size())
        cuts << QStringLiteral("一次最多取 %1 个，另有 %2 个没有加入").arg(maxDropLinks).arg(scan.found - scan.tooLong - scan.links.size());
    if (scan.tooLong > 0)
        cuts << QStringLiteral("%1 个链接超过 %2 个字符，没有加入").arg(scan.tooLong).arg(Utils::maxLinkLength);
    if (taken < scan.links.size())
        cuts << QStringLiteral("等待解析的链接最多 %1 个，另有 %2 个没有加入").arg(maxWaiting).arg(scan.links.size() - taken);
    if (!cuts.isEmpty())
        m_notifier->showToast(QStringLiteral("已加入 %1 个链接：").arg(taken) + cuts.join(QStringLiteral("；")), 6000);
    else if (taken > 1)
        m_notifier->showToast(QStringLiteral("已识别 %1 个链接").arg(taken), 3000);
}

qsizetype LinkIntake::enqueue(const QStringList &links)
{
    // With 990 links waiting there is room for 10, so of 25 new links the first 10 are taken. The
    // link being handled has already left m_queue and does not count.
    const qsizetype room = std::max<qsizetype>(0, maxWaiting - m_queue.size());
    const qsizetype taken = std::min(room, links.size());
    if (taken == 0)
        return 0;
    m_queue << links.mid(0, taken);
    emit queueChanged();
    advance();
    return taken;
}

void LinkIntake::advance()
{
    if (m_busy || m_queue.isEmpty())
        return;
    // Set before the signals, so a slot that queues more links cannot cause a second one to be
    // handed out meanwhile.
    m_busy = true;
    const QString link = m_queue.takeFirst();
    emit queueChanged();
    emit linkReady(link);
}

void LinkIntake::linkDone()
{
    // A repeated call is ignored; otherwise it would start another timer for a link already
    // finished.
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
    // Copied first, because setOffered() clears m_offered. The offer disappears even if the queue
    // turns out to be full.
    const QString link = m_offered;
    setOffered(QString());
    if (!link.isEmpty() && enqueue({link}) == 0 && m_notifier)
        m_notifier->showError(QStringLiteral("等待解析的链接已有 %1 个，请等前面的解析完再试").arg(maxWaiting), 4000);
}

void LinkIntake::dismissOffer()
{
    setOffered(QString());
}

void LinkIntake::clipboardChanged(const QString &text, bool ours)
{
    if (!m_watchClipboard || ours)
        return;
    // Only the head of a huge copied text is looked at; a link too long for the field is not offered.
    const auto model = UrlParseHelper::parseUrl(text.size() > maxDropText ? text.left(maxDropText) : text, m_sites);
    if (!model || model->platform.isEmpty() || model->url.size() > Utils::maxLinkLength || m_seen.contains(model->url))
        return;
    // Remembered when offered, not when answered, so a dismissed link does not come back if it is
    // copied again.
    m_seen.insert(model->url);
    setOffered(model->url);
}

void LinkIntake::onSystemClipboard()
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    // Tested before text() is called, so the clipboard's content is not fetched while watching is
    // off.
    if (!clipboard || !m_watchClipboard)
        return;
    clipboardChanged(clipboard->text(QClipboard::Clipboard), clipboard->ownsClipboard());
}
