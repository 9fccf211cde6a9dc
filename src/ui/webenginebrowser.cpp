#include "webenginebrowser.h"

#include <QCoroSignal>
#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMetaMethod>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QTimer>
#include <QWebEngineCookieStore>
#include <QtWebEngineQuick/QQuickWebEngineProfile>

namespace {
// The view and the small bridge between its JavaScript callbacks and C++.
const char *const ViewQml = R"QML(
import QtQuick
import QtWebEngine

WebEngineView {
    id: view
    signal scriptDone(int id, string json, bool hasValue)
    signal loadStatus(int status)
    function runScript(id, source) {
        view.runJavaScript(source, function (result) {
            const has = result !== undefined && result !== null;
            let json = "";
            if (has) {
                try { json = JSON.stringify(result); } catch (e) { json = ""; }
            }
            view.scriptDone(id, json === undefined ? "" : json, has && json !== undefined && json !== "");
        });
    }
    function addScript(name, source) {
        const script = WebEngine.script();
        script.name = name;
        script.sourceCode = source;
        script.injectionPoint = WebEngineScript.DocumentCreation;
        script.worldId = WebEngineScript.MainWorld;
        script.runsOnSubFrames = false;
        view.userScripts.insert(script);
    }
    onLoadingChanged: (info) => view.loadStatus(info.status)
    // Left unanswered, a request for a new window opens nothing.
    onNewWindowRequested: (request) => {}
}
)QML";

// QWebEngineLoadingInfo::LoadStatus
enum { LoadStarted = 0 };
} // namespace

WebEngineBrowser::WebEngineBrowser(QQmlEngine *engine, QObject *parent)
    : EmbeddedBrowser(parent)
    , m_engine(engine)
{
}

WebEngineBrowser::~WebEngineBrowser()
{
    close();
}

QCoro::Task<bool> WebEngineBrowser::initialize()
{
    if (m_closed || m_view)
        co_return !m_closed;
    if (!m_engine)
        co_return false;
    m_profile = new QQuickWebEngineProfile(this);
    m_profile->setOffTheRecord(true);
    m_profile->setHttpCacheType(QQuickWebEngineProfile::MemoryHttpCache);
    QQmlEngine::setObjectOwnership(m_profile, QQmlEngine::CppOwnership);

    QQmlComponent component(m_engine);
    component.setData(ViewQml, QUrl(QStringLiteral("qrc:/Velk/webenginebrowser/View.qml")));
    QObject *object = component.beginCreate(m_engine->rootContext());
    auto *item = qobject_cast<QQuickItem *>(object);
    if (!item) {
        qWarning() << "webview view:" << component.errorString();
        delete object;
        co_return false;
    }
    item->setProperty("profile", QVariant::fromValue(m_profile));
    component.completeCreate();
    QQmlEngine::setObjectOwnership(item, QQmlEngine::CppOwnership);
    item->setParent(this);
    m_view = item;
    // The view's signals are declared in QML, so they are found by name.
    const QMetaObject *viewMeta = item->metaObject();
    const QMetaObject &ownMeta = staticMetaObject;
    connect(item, viewMeta->method(viewMeta->indexOfSignal("scriptDone(int,QString,bool)")), this,
            ownMeta.method(ownMeta.indexOfSlot("onScriptDone(int,QString,bool)")));
    connect(item, viewMeta->method(viewMeta->indexOfSignal("loadStatus(int)")), this,
            ownMeta.method(ownMeta.indexOfSlot("onLoadStatus(int)")));
    co_return true;
}

QCoro::Task<> WebEngineBrowser::clearCookies()
{
    if (m_profile && !m_closed)
        m_profile->cookieStore()->deleteAllCookies();
    co_return;
}

QCoro::Task<> WebEngineBrowser::clearCache()
{
    // A new off-the-record profile has an empty memory cache; clearing it right before the
    // first load can stall that load, so only a profile that has loaded something is cleared.
    if (m_profile && !m_closed && m_navigated)
        m_profile->clearHttpCache();
    co_return;
}

QCoro::Task<> WebEngineBrowser::setUserAgent(QString userAgent)
{
    if (m_profile && !m_closed)
        m_profile->setHttpUserAgent(userAgent);
    co_return;
}

QCoro::Task<> WebEngineBrowser::denyPopups()
{
    // The view never answers newWindowRequested; nothing else can open a window.
    co_return;
}

void WebEngineBrowser::navigate(const QUrl &url)
{
    if (m_closed || !m_view)
        return;
    m_navigated = true;
    m_view->setProperty("url", url);
}

QCoro::Task<std::optional<QJsonValue>> WebEngineBrowser::runScript(QString script)
{
    if (m_closed || !m_view)
        co_return std::nullopt;
    const int id = ++m_nextScriptId;
    QPointer<WebEngineBrowser> self(this);
    QTimer::singleShot(ScriptTimeoutMs, this, [this, id]() { emit scriptSettled(id, false, QJsonValue()); });
    QMetaObject::invokeMethod(m_view, "runScript", Q_ARG(QVariant, id), Q_ARG(QVariant, script));
    while (true) {
        const auto [settledId, hasValue, value] = co_await qCoro(this, &WebEngineBrowser::scriptSettled);
        if (!self)
            co_return std::nullopt;
        if (settledId == 0)
            co_return std::nullopt;
        if (settledId == id)
            co_return hasValue && !m_closed ? std::optional<QJsonValue>(value) : std::nullopt;
    }
}

void WebEngineBrowser::onScriptDone(int id, const QString &json, bool hasValue)
{
    if (!hasValue) {
        emit scriptSettled(id, false, QJsonValue());
        return;
    }
    // Wrapped in a list so that plain values (true, 3, "x") parse as well.
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray("[") + json.toUtf8() + QByteArray("]"));
    const QJsonValue value = doc.isArray() && !doc.array().isEmpty() ? doc.array().at(0) : QJsonValue();
    const bool has = !value.isNull() && !value.isUndefined();
    emit scriptSettled(id, has, value);
}

void WebEngineBrowser::addDocumentCreationScript(const QString &name, const QString &source)
{
    if (m_closed || !m_view)
        return;
    QMetaObject::invokeMethod(m_view, "addScript", Q_ARG(QVariant, name), Q_ARG(QVariant, source));
}

void WebEngineBrowser::onLoadStatus(int status)
{
    if (m_closed)
        return;
    emit loadingStateChanged(status == LoadStarted ? LoadingState::Loading : LoadingState::NavigationCompleted);
}

void WebEngineBrowser::close()
{
    if (m_closed)
        return;
    m_closed = true;
    // Waiting scripts answer nothing now; the view's own late callbacks find no one.
    emit scriptSettled(0, false, QJsonValue());
    if (m_view) {
        m_view->disconnect(this);
        m_view->setVisible(false);
        m_view->setParentItem(nullptr);
        // The page goes before its profile.
        delete m_view.data();
    }
    delete m_profile;
    m_profile = nullptr;
    emit closed();
}

QObject *WebEngineBrowser::view() const
{
    return m_closed ? nullptr : m_view.data();
}

EmbeddedBrowser *WebEngineBrowserFactory::create(QObject *parent)
{
    if (!m_engine)
        return nullptr;
    return new WebEngineBrowser(m_engine, parent);
}
