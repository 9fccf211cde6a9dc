#pragma once

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

class CommonApi;
class DownloadQueue;
class Notifier;
namespace proto {
class VelkSearch;
}

// The result card of a server search: display texts and the local download.
class SearchResultScreenState : public QObject, public QQmlParserStatus
{
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(QVariantMap result READ result WRITE setResult NOTIFY resultChanged)
    Q_PROPERTY(QString sizeText READ sizeText NOTIFY resultChanged)
    Q_PROPERTY(QString durationText READ durationText NOTIFY resultChanged)
    Q_PROPERTY(QString resolutionText READ resolutionText NOTIFY resultChanged)
    Q_PROPERTY(QString thumbSource READ thumbSource NOTIFY resultChanged)

public:
    // For QML: bound to its engine's context in classBegin().
    explicit SearchResultScreenState(QObject *parent = nullptr);
    SearchResultScreenState(DownloadQueue &queue, const CommonApi *api, QObject *parent);

    void classBegin() override;
    void componentComplete() override {}

    // A search result as the card and QML see it (every field of the message).
    static QVariantMap toMap(const proto::VelkSearch &item);

    QVariantMap result() const { return m_result; }
    void setResult(const QVariantMap &result);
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
    void setUp(DownloadQueue &queue, const CommonApi *api);

    QPointer<DownloadQueue> m_queue;
    const CommonApi *m_api = nullptr;
    // The queue's toast host.
    Notifier *m_notifier = nullptr;
    QVariantMap m_result;
};
