#pragma once

#include "intake/urlparsehelper.h"

#include <QCoroTask>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

class Notifier;
class QJSEngine;
class QQmlEngine;
class SettingsStore;

// Links that come to the home screen other than by typing: dropped on the window (a link,
// a share text, .txt files of links) and copied while the program runs (when the user
// turned that on). Dropped links wait in a queue and are handed out one at a time: the
// next one when the home screen says the last is done (its result card closed, the parse
// page left, the search failed). A copied link of a known site is offered once per run.
class LinkIntake : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool watchClipboard READ watchClipboard WRITE setWatchClipboard NOTIFY watchClipboardChanged)
    Q_PROPERTY(QString offeredLink READ offeredLink NOTIFY offeredLinkChanged)
    Q_PROPERTY(int waiting READ waiting NOTIFY queueChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY queueChanged)

public:
    // `store` keeps the clipboard choice ("watchClipboard"); `notifier` shows the toasts.
    LinkIntake(SettingsStore *store, const UrlSites &sites, Notifier *notifier, QObject *parent = nullptr);
    // QML's one instance per engine, on the engine's context's settings and toasts.
    static LinkIntake *create(QQmlEngine *engine, QJSEngine *);

    // A dropped .txt file larger than this is not read.
    static constexpr qint64 maxTextFileBytes = 1 << 20;
    // What one drop or paste may bring: characters of text read (files included), links taken.
    static constexpr qsizetype maxDropText = 1 << 20;
    static constexpr int maxDropLinks = 1000;
    // Links waiting their turn, at most.
    static constexpr int maxWaiting = 1000;
    // A drop or paste with more text than this is read off the UI thread.
    static constexpr qsizetype inlineScanText = 64 << 10;

    // What a drop or paste yields.
    struct Scan
    {
        QStringList links;       // in their order, each once, at most maxDropLinks
        qsizetype found = 0;     // links seen, each once (more than links.size() when capped)
        qsizetype tooLong = 0;   // links longer than Utils::maxLinkLength, not taken
        bool textCut = false;    // text (or files) beyond maxDropText not read
        bool hadFiles = false;
        QStringList refused;     // files that are not .txt or too large
    };
    // The links of `text`, read up to maxDropText characters; any thread.
    static Scan scan(QStringView text, int maxLinks = maxDropLinks);
    // A drop: its text, or its local .txt files read in turn; any thread.
    static Scan scanDrop(const QString &text, const QList<QUrl> &urls);
    // Every web link of `text` in its order, each once (at most maxDropLinks).
    static QStringList extractLinks(const QString &text) { return scan(text).links; }

    bool watchClipboard() const { return m_watchClipboard; }
    void setWatchClipboard(bool on);
    QString offeredLink() const { return m_offered; }
    int waiting() const { return int(m_queue.size()); }
    bool busy() const { return m_busy; }

    // A drop on the window: its text, or its local files (.txt files of links).
    Q_INVOKABLE void takeDrop(const QString &text, const QList<QUrl> &urls);
    // Text handled as a paste: its links join the queue.
    Q_INVOKABLE void takeText(const QString &text);
    // The link handed out last has been dealt with; the next one follows.
    Q_INVOKABLE void linkDone();
    // The banner's answers.
    Q_INVOKABLE void acceptOffer();
    Q_INVOKABLE void dismissOffer();
    // The clipboard's text changed; `ours`: this program put it there.
    void clipboardChanged(const QString &text, bool ours);

signals:
    void watchClipboardChanged();
    void offeredLinkChanged();
    void queueChanged();
    // The next link to parse, as if pasted into the link field.
    void linkReady(const QString &link);

private:
    // Small drops are read at once; a large one on a worker. Either way the results are
    // taken on this thread in the order the drops came.
    void takeScanned(QString text, QList<QUrl> urls, qsizetype size);
    QCoro::Task<> scanLater(quint64 ticket, QString text, QList<QUrl> urls);
    void flushScans();
    void deliver(const Scan &scan);
    // Takes what fits of `links`; returns how many.
    qsizetype enqueue(const QStringList &links);
    void advance();
    void setOffered(const QString &link);
    void onSystemClipboard();

    SettingsStore *m_store = nullptr;
    UrlSites m_sites;
    QPointer<Notifier> m_notifier;
    bool m_watchClipboard = false;
    QString m_offered;
    // Links offered in this run, never offered again.
    QSet<QString> m_seen;
    QStringList m_queue;
    bool m_busy = false;
    quint64 m_nextTicket = 0;
    quint64 m_nextDelivery = 0;
    QMap<quint64, Scan> m_scanned;   // finished out of turn
};
