#pragma once

#include "intake/urlparsehelper.h"

#include <QList>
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

    // Every web link of `text` in its order, each once.
    static QStringList extractLinks(const QString &text);
    // A dropped .txt file larger than this is not read.
    static constexpr qint64 maxTextFileBytes = 1 << 20;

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
    void enqueue(const QStringList &links);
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
};
