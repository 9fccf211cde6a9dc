#pragma once

#include "api/searchresult.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

class AccountDialogs;
class CommonApi;
class DownloadQueue;
class Notifier;

// The result card of a server search: display texts and the local download.
class SearchResultScreenState : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(SearchResult result READ result WRITE setResult NOTIFY resultChanged)
    Q_PROPERTY(QString sizeText READ sizeText NOTIFY resultChanged)
    Q_PROPERTY(QString durationText READ durationText NOTIFY resultChanged)
    Q_PROPERTY(QString resolutionText READ resolutionText NOTIFY resultChanged)
    Q_PROPERTY(QString thumbSource READ thumbSource NOTIFY resultChanged)

public:
    explicit SearchResultScreenState(QObject *parent = nullptr);
    // Signed out, "本地下载" opens the sign-in dialog of `dialogs`.
    SearchResultScreenState(DownloadQueue *queue, const CommonApi *api, AccountDialogs *dialogs, QObject *parent);

    const SearchResult &result() const { return m_result; }
    void setResult(const SearchResult &result);
    QString sizeText() const;
    QString durationText() const;
    QString resolutionText() const;
    // The picture: the result's own bytes when it has them, else its URL.
    QString thumbSource() const;

    // Says "已加入下载队列" once the task is in the queue.
    Q_INVOKABLE void localDown() { runLocalDown(); }
    QCoro::Task<> runLocalDown();
    Q_INVOKABLE void copyAddress();
    Q_INVOKABLE void cloudDown();

signals:
    void resultChanged();

private:
    QPointer<DownloadQueue> m_queue;
    const CommonApi *m_api = nullptr;
    QPointer<AccountDialogs> m_dialogs;
    // The service's toast host; a private one nobody draws when made without a service.
    Notifier *m_notifier = nullptr;
    SearchResult m_result;
};
