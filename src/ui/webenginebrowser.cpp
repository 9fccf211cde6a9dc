/*
 * Runs web pages in a WebEngineView built from the QML text below and lets C++ drive it.
 * initialize() creates the view and wires its two QML signals to onScriptDone() and
 * onLoadStatus(). A script goes out under a number while its caller waits on a ScriptCall in
 * m_pending; settle() ends that wait, whether an answer, the timeout or close() gets there first.
 * Until initialize() has succeeded and again after close(), which is final, navigation and scripts
 * do nothing.
 */
#include "webenginebrowser.h"

#include "uilog.h"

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
    // Its own profile, off the record: no cookies, no cache, nothing on disk, shared with no one.
    profile: WebEngineProfile {
        offTheRecord: true
        httpCacheType: WebEngineProfile.MemoryHttpCache
    }
    signal scriptDone(int id, string json, bool hasValue)
    signal loadStatus(int status, int errorDomain, int errorCode)
    // Set before the view goes: late answers (the engine runs them while the page is torn
    // down) then reach no one.
    property bool closing: false
    function runScript(id, source) {
        view.runJavaScript(source, function (result) {
            if (view.closing)
                return;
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
    onLoadingChanged: (info) => view.loadStatus(info.status, info.errorDomain, info.errorCode)
    // Left unanswered, a request for a new window opens nothing.
    onNewWindowRequested: (request) => {}
}
)QML";

// QWebEngineLoadingInfo::LoadStatus and ErrorDomain
enum { LoadStarted = 0, LoadFailed = 3 };
enum { ConnectionErrorDomain = 2, DnsErrorDomain = 6 };
// Chromium's net::ERR_ABORTED: a load the page or we replaced, not a failure to reach it.
constexpr int kAborted = -3;
} // namespace

WebEngineBrowser::WebEngineBrowser(QQmlEngine *engine, QObject *parent)
    : EmbeddedBrowser(parent)
    , m_engine(engine)
{
}

WebEngineBrowser::~WebEngineBrowser()
{
    // The virtual call resolves to this class's own close() here, and does nothing if the browser
    // was closed before.
    close();
}

QCoro::Task<bool> WebEngineBrowser::initialize()
{
    // A repeated call reports the existing view as success instead of building a second one; after
    // close() the answer is false.
    if (m_closed || m_view)
        co_return !m_closed;
    if (!m_engine)
        co_return false;
    QQmlComponent component(m_engine);
    component.setData(ViewQml, QUrl(QStringLiteral("qrc:/Velk/webenginebrowser/View.qml")));
    QObject *object = component.create(m_engine->rootContext());
    auto *item = qobject_cast<QQuickItem *>(object);
    m_profile = item ? item->property("profile").value<QQuickWebEngineProfile *>() : nullptr;
    // A QML error leaves `object` null, which delete accepts; an object of an unexpected type is
    // freed here too.
    if (!item || !m_profile) {
        qCWarning(lcUi) << "webview view:" << component.errorString();
        delete object;
        co_return false;
    }
    // The JavaScript garbage collector must not take the view: it belongs to this object through
    // the parent set next. That is ownership only; no visual parent is set here.
    QQmlEngine::setObjectOwnership(item, QQmlEngine::CppOwnership);
    item->setParent(this);
    m_view = item;
    // The view's signals are declared in QML, so they are found by name.
    const QMetaObject *viewMeta = item->metaObject();
    // Both signatures must match the declarations exactly, a QML string counting as QString. A
    // mismatch gives index -1 and shows up as a failed connect at run time, not as a compile
    // error.
    const QMetaObject &ownMeta = staticMetaObject;
    connect(item, viewMeta->method(viewMeta->indexOfSignal("scriptDone(int,QString,bool)")), this,
            ownMeta.method(ownMeta.indexOfSlot("onScriptDone(int,QString,bool)")));
    connect(item, viewMeta->method(viewMeta->indexOfSignal("loadStatus(int,int,int)")), this,
            ownMeta.method(ownMeta.indexOfSlot("onLoadStatus(int,int,int)")));
    co_return true;
}

QCoro::Task<> WebEngineBrowser::clearCookies()
{
    // Nothing waits for the deletion to finish; the task completes as soon as it has been
    // requested.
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
    // From here on the profile may hold cached data, so clearCache() starts to act.
    m_navigated = true;
    m_view->setProperty("url", url);
}

QCoro::Task<std::optional<QJsonValue>> WebEngineBrowser::runScript(QString script)
{
    if (m_closed || !m_view)
        co_return std::nullopt;
    // Numbers are not reused, so a late answer or an old timer cannot reach a newer script.
    const int id = ++m_nextScriptId;
    auto *call = new ScriptCall;
    m_pending.insert(id, call);
    // The timer is not cancelled when an answer arrives. For a script answered after 2 s it still
    // fires at 10 s, and settle() then finds no entry.
    QTimer::singleShot(ScriptTimeoutMs, this, [this, id]() { settle(id, std::nullopt); });
    QMetaObject::invokeMethod(m_view, "runScript", Q_ARG(QVariant, id), Q_ARG(QVariant, script));
    // An answer is seen only once this line listens for it. runJavaScript() reports through the
    // event loop, so it cannot answer before the coroutine is suspended here.
    std::optional<QJsonValue> value = co_await qCoro(call, &ScriptCall::answered);
    co_return value;
}

void WebEngineBrowser::settle(int id, std::optional<QJsonValue> value)
{
    // Taking the entry out before the signal makes the first caller win; for the others take()
    // returns a null pointer.
    const QPointer<ScriptCall> call = m_pending.take(id);
    if (!call)
        return;
    // Once closed, even a real value is replaced by no answer.
    emit call->answered(m_closed ? std::nullopt : std::move(value));
    // The sender has to outlive its own emit, so it is deleted from the event loop.
    call->deleteLater();
}

void WebEngineBrowser::onScriptDone(int id, const QString &json, bool hasValue)
{
    // The script returned null or undefined, or its result could not be turned into JSON.
    if (!hasValue) {
        settle(id, std::nullopt);
        return;
    }
    // Wrapped in a list so that plain values (true, 3, "x") parse as well.
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray("[") + json.toUtf8() + QByteArray("]"));
    // For example 3 arrives as [3] and element 0 is taken out again; text that does not parse
    // gives a null value, which counts as no answer.
    const QJsonValue value = doc.isArray() && !doc.array().isEmpty() ? doc.array().at(0) : QJsonValue();
    if (value.isNull() || value.isUndefined())
        settle(id, std::nullopt);
    else
        settle(id, value);
}

void WebEngineBrowser::addDocumentCreationScript(const QString &name, const QString &source)
{
    if (m_closed || !m_view)
        return;
    // The script runs when a document is created, so it must be added before the navigate() it is
    // meant for.
    QMetaObject::invokeMethod(m_view, "addScript", Q_ARG(QVariant, name), Q_ARG(QVariant, source));
}

void WebEngineBrowser::onLoadStatus(int status, int errorDomain, int errorCode)
{
    if (m_closed)
        return;
    // A failed name lookup (domain 6) ends here. A failure in another domain, or an aborted load,
    // falls through and is reported as completed.
    if (status == LoadFailed && errorCode != kAborted
        && (errorDomain == ConnectionErrorDomain || errorDomain == DnsErrorDomain)) {
        emit loadingStateChanged(LoadingState::Unreachable);
        return;
    }
    emit loadingStateChanged(status == LoadStarted ? LoadingState::Loading : LoadingState::NavigationCompleted);
}

void WebEngineBrowser::close()
{
    if (m_closed)
        return;
    // Set first, so that settle() below drops values and a close() called from a woken listener
    // returns at once.
    m_closed = true;
    // Waiting scripts answer nothing now; the view's own late callbacks find no one.
    const QList<int> waiting = m_pending.keys();
    // The loop runs over a copy of the keys because settle() removes entries from m_pending.
    for (int id : waiting)
        settle(id, std::nullopt);
    if (m_view) {
        m_view->disconnect(this);
        m_view->setProperty("closing", true);
        m_view->setVisible(false);
        m_view->setParentItem(nullptr);
        // Later, not now: close() may run inside one of the view's own signals. The profile
        // goes with the view, after its page.
        m_view->deleteLater();
    }
    // Cleared now rather than when the deferred deletion happens, so the checks in the other
    // methods hold immediately.
    m_view = nullptr;
    m_profile = nullptr;
    // Last, so listeners find the browser already shut down.
    emit closed();
}

QObject *WebEngineBrowser::view() const
{
    return m_closed ? nullptr : m_view.data();
}

EmbeddedBrowser *WebEngineBrowserFactory::create(QObject *parent)
{
    // The engine may be gone by now, and the guarded pointer is then null. A browser that is
    // returned has no view until its initialize() succeeds.
    if (!m_engine)
        return nullptr;
    return new WebEngineBrowser(m_engine, parent);
}
