#pragma once

#include "browser/embeddedbrowser.h"

#include <QHash>
#include <QPointer>
#include <QQmlEngine>

#include <QtWebEngineQuick/QQuickWebEngineProfile>

class QQuickItem;

// One script's answer. A waiter resumes through a queued signal, so each call has its own
// sender that signals once and is deleted after.
class ScriptCall : public QObject
{
    Q_OBJECT

signals:
    void answered(std::optional<QJsonValue> value);
};

// The embedded browser on QtWebEngine: a WebEngineView item on a profile of its own that is
// off the record, so every instance starts without cookies and without cache.
class WebEngineBrowser : public EmbeddedBrowser
{
    Q_OBJECT

public:
    WebEngineBrowser(QQmlEngine *engine, QObject *parent = nullptr);
    ~WebEngineBrowser() override;

    QCoro::Task<bool> initialize() override;
    QCoro::Task<> clearCookies() override;
    QCoro::Task<> clearCache() override;
    QCoro::Task<> setUserAgent(QString userAgent) override;
    QCoro::Task<> denyPopups() override;
    void navigate(const QUrl &url) override;
    QCoro::Task<std::optional<QJsonValue>> runScript(QString script) override;
    void addDocumentCreationScript(const QString &name, const QString &source) override;
    void close() override;
    bool isClosed() const override { return m_closed; }
    QObject *view() const override;

    // A script that has not answered by then answers nothing.
    static constexpr int ScriptTimeoutMs = 10000;

private slots:
    // From the view's QML signals.
    void onScriptDone(int id, const QString &json, bool hasValue);
    void onLoadStatus(int status, int errorDomain, int errorCode);

private:
    void settle(int id, std::optional<QJsonValue> value);

    QPointer<QQmlEngine> m_engine;
    QPointer<QQuickWebEngineProfile> m_profile;
    QPointer<QQuickItem> m_view;
    bool m_closed = false;
    bool m_navigated = false;
    int m_nextScriptId = 0;
    // Scripts waiting for their answer; each one is answered exactly once.
    QHash<int, QPointer<ScriptCall>> m_pending;
};

class WebEngineBrowserFactory : public EmbeddedBrowserFactory
{
public:
    explicit WebEngineBrowserFactory(QQmlEngine *engine) : m_engine(engine) {}
    EmbeddedBrowser *create(QObject *parent) override;

private:
    QPointer<QQmlEngine> m_engine;
};
