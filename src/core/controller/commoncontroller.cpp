#include "controller/commoncontroller.h"

#include "api/commonapi.h"
#include "app/settingsstore.h"
#include "app/secretstore.h"
#include "context/appcontext.h"
#include "context/corelog.h"

#include <QCoroSignal>
#include <QDebug>
#include <QQmlEngine>
#include <QTimer>
#include <QUrl>

CommonController::CommonController(const AppConfig &config, SettingsStore &store, SecretStore &vault, CommonApi &api,
                                   QObject *parent)
    : QObject(parent)
    , m_config(config)
    , m_store(store)
    , m_vault(vault)
    , m_api(api)
    , m_account(new AccountSession(store, vault, api, this))
    , m_probe(new NetworkProbe(config.probeUrl, config.probeIntervalMs, this))
{
    // The queue's tasks save into the chosen folder, or where the picker says.
    m_queue = new DownloadQueue(
        config, *m_account, api.notifier(), vault,
        [this]() -> QCoro::Task<std::optional<QString>> {
            // A copy: QCoro's task moves from whatever lvalue it is handed, and this one is
            // the folder every later download and the screen use.
            if (!m_downloadFolder.isEmpty())
                co_return QString(m_downloadFolder);
            auto ask = getDownloadFolder();
            co_return co_await ask;
        },
        this);
    m_updater = new SelfUpdater(config.version, *m_queue, api, this);

    connect(m_queue, &DownloadQueue::maxDownTaskCountChanged, this, &CommonController::maxDownTaskCountChanged);
    connect(m_queue, &DownloadQueue::downingCountChanged, this, &CommonController::downingCountChanged);
    connect(m_queue, &DownloadQueue::failedCountChanged, this, &CommonController::failedCountChanged);
    connect(m_account, &AccountSession::usernameChanged, this, &CommonController::usernameChanged);
    connect(m_account, &AccountSession::tokenChanged, this, &CommonController::tokenChanged);
    connect(m_probe, &NetworkProbe::outsideNetOkChanged, this, &CommonController::outsideNetOkChanged);
    connect(m_probe, &NetworkProbe::probeFinished, this, &CommonController::probeFinished);
    connect(m_updater, &SelfUpdater::retryCountChanged, this, &CommonController::updateRetryCountChanged);
    connect(m_updater, &SelfUpdater::progressChanged, this, &CommonController::updateProgressChanged);
    connect(m_updater, &SelfUpdater::statusTextChanged, this, &CommonController::updateStatusTextChanged);
    connect(m_updater, &SelfUpdater::installingChanged, this, &CommonController::updateInstallingChanged);
    connect(m_updater, &SelfUpdater::exitPendingChanged, this, &CommonController::updateExitPendingChanged);
}

CommonController::~CommonController() = default;

Notifier &CommonController::notifier() const
{
    return m_api.notifier();
}

CommonController *CommonController::create(QQmlEngine *engine, QJSEngine *)
{
    CommonController *controller = &AppContext::require(engine, "CommonController").controller();
    QQmlEngine::setObjectOwnership(controller, QQmlEngine::CppOwnership);
    return controller;
}

void CommonController::setLanguage(const QString &v)
{
    if (m_language == v)
        return;
    m_language = v;
    emit languageChanged();
}

void CommonController::setDownloadFolder(const QString &v)
{
    if (m_downloadFolder == v)
        return;
    m_downloadFolder = v;
    emit downloadFolderChanged();
}

void CommonController::setAppState(const QString &state)
{
    if (m_appState == state)
        return;
    m_appState = state;
    emit appStateChanged();
}

QCoro::Task<> CommonController::initDownloadConfig()
{
    const QString folder = m_store.value(QStringLiteral("downloadFolder"));
    if (!folder.isEmpty())
        setDownloadFolder(folder);
    const QString count = m_store.value(QStringLiteral("maxDownTaskCount"));
    if (!count.isEmpty()) {
        bool ok = false;
        const int n = count.trimmed().toInt(&ok);
        if (ok)
            setMaxDownTaskCount(n);
        else
            qCWarning(lcCore) << "maxDownTaskCount is not a number === " << count;
    }
    m_queue->restoreQueue();   // runs on by itself; the tasks arrive when the store answers
    auto load = m_queue->loadHistory();
    co_await load;
}

void CommonController::start()
{
    setLanguage(m_store.value(QStringLiteral("language")));
    restoreThenCheckUpdate(this);   // runs on by itself; only the update check waits for the token
    // The service client was made on the configured address with the context; the token,
    // when there is one, travels with the account session.
    const QString baseUrl = m_api.client().baseUrl();
    qCDebug(lcCore) << "初始化之前 " << baseUrl;
    startInitDownloadConfig();
    qCDebug(lcCore) << "初始化完成 " << baseUrl;
}

QCoro::Task<> CommonController::restoreThenCheckUpdate(QPointer<CommonController> controller)
{
    // The user name is set before the first suspension; the token when the vault answers.
    auto restore = controller->m_account->restore();
    co_await restore;
    if (controller)
        controller->startCheckUpdate();
}

void CommonController::startInitDownloadConfig()
{
    initDownloadConfig();   // runs on by itself; the history arrives when the database answers
}

QCoro::Task<std::optional<QString>> CommonController::getDownloadFolder()
{
    const QString stored = m_store.value(QStringLiteral("downloadFolder"));
    if (!stored.isEmpty())
        co_return stored;
    if (!isSignalConnected(QMetaMethod::fromSignal(&CommonController::folderPickerRequested)))
        co_return std::nullopt;
    QPointer<CommonController> self(this);
    QTimer::singleShot(0, this, [this]() { emit folderPickerRequested(); });
    const QVariant answer = co_await qCoro(this, &CommonController::folderPickerAnswered);
    if (!self || !answer.isValid() || answer.isNull())
        co_return std::nullopt;
    const QString path = answer.toString();
    // Kept like a folder chosen with 修改: the next download and the next start use it.
    if (!path.isEmpty())
        changeDownFolder(path);
    co_return path;
}

void CommonController::folderPicked(const QVariant &path)
{
    QVariant value = path;
    // The QML dialog hands over a file URL.
    if (value.typeId() == QMetaType::QUrl)
        value = value.toUrl().toLocalFile();
    else if (value.typeId() == QMetaType::QString && value.toString().startsWith(QLatin1String("file:")))
        value = QUrl(value.toString()).toLocalFile();
    emit folderPickerAnswered(value);
}

void CommonController::changeDownFolder(const QString &path)
{
    setDownloadFolder(path);
    m_store.setValue(QStringLiteral("downloadFolder"), path);
}

void CommonController::changeMaxDownTaskCount(int count)
{
    setMaxDownTaskCount(count);
    m_store.setValue(QStringLiteral("maxDownTaskCount"), QString::number(count));
    m_queue->checkDownerCount();
}

QCoro::Task<EnqueueOutcome> CommonController::createDownTask(QString title, QString fileName, QString sourceUrl,
                                                             QString platform, QString thumbUrl,
                                                             std::optional<QString> thumbBase64,
                                                             std::optional<QString> orgData, QVariantMap httpHeaders)
{
    DownloadRequest request = DownloadRequest::fromSource(std::move(title), std::move(fileName), sourceUrl,
                                                          std::move(platform), std::move(thumbUrl));
    request.thumbBase64 = std::move(thumbBase64);
    request.orgData = std::move(orgData);
    request.headers = std::move(httpHeaders);
    return m_queue->enqueue(std::move(request));
}

void CommonController::requestExit()
{
    m_updater->exitAfterCancel(0);   // runs on by itself; the window is already hidden
}

void CommonController::requestLogout()
{
    m_account->logout();   // runs on by itself; failures are already toasted
}

void CommonController::startCheckUpdate()
{
    m_updater->checkUpdate();   // runs on by itself; its progress is the status line
}
