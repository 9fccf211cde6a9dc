#pragma once

#include "api/searchresult.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QtQml/qqmlregistration.h>

class AccountDialogs;
class CommonApi;
class DownloadQueue;
class Notifier;

// The result card of a server search: display texts and the local download.
class SearchResultScreenState : public QObject, public QQmlParserStatus
{
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(SearchResult result READ result WRITE setResult NOTIFY resultChanged)
    Q_PROPERTY(QString sizeText READ sizeText NOTIFY resultChanged)
    Q_PROPERTY(QString durationText READ durationText NOTIFY resultChanged)
    Q_PROPERTY(QString resolutionText READ resolutionText NOTIFY resultChanged)
    Q_PROPERTY(QString thumbSource READ thumbSource NOTIFY resultChanged)

public:
    // For QML: bound to its engine's context in classBegin().
    explicit SearchResultScreenState(QObject *parent = nullptr);
    // Signed out, "本地下载" opens the sign-in dialog of `dialogs`.
    SearchResultScreenState(DownloadQueue &queue, const CommonApi *api, AccountDialogs *dialogs, QObject *parent);

    void classBegin() override;
    void componentComplete() override {}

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
    void setUp(DownloadQueue &queue, const CommonApi *api, AccountDialogs *dialogs);

    QPointer<DownloadQueue> m_queue;
    const CommonApi *m_api = nullptr;
    QPointer<AccountDialogs> m_dialogs;
    // The queue's toast host.
    Notifier *m_notifier = nullptr;
    SearchResult m_result;
};
