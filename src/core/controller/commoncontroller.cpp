#include "controller/commoncontroller.h"

#include "api/commonapi.h"
#include "api/credentials.h"
#include "api/request.h"
#include "app/notifier.h"
#include "app/settingsstore.h"
#include "app/secretstore.h"
#include "download/downeritem.h"
#include "download/downerlistmodel.h"
#include "net/canceltoken.h"

#include <QCoreApplication>
#include <algorithm>
#include <QCoroSignal>
#include <QCoroTimer>
#include <QThreadPool>
#include <QDebug>
#include <QDir>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QQmlEngine>
#include <QTimer>

namespace {
QPointer<CommonController> g_instance;
}

CommonController::CommonController(const AppConfig &config, SettingsStore &store, SecretStore &vault, QObject *parent)
    : QObject(parent)
    , m_config(config)
    , m_store(store)
    , m_vault(vault)
    , m_taskDatabase(std::make_unique<DatabaseHelper>(
          config.documentsDir.isEmpty() ? QString() : QDir(config.documentsDir).filePath(QStringLiteral("dd"))))
    , m_downingList(new DownerListModel(this))
    , m_downedList(new DownerListModel(this))
{
}

CommonController::~CommonController() = default;

CommonController *CommonController::instance()
{
    return g_instance;
}

void CommonController::setInstance(CommonController *controller)
{
    g_instance = controller;
}

CommonController *CommonController::create(QQmlEngine *, QJSEngine *)
{
    Q_ASSERT_X(g_instance, "CommonController::create", "main() makes the controller before QML");
    QQmlEngine::setObjectOwnership(g_instance, QQmlEngine::CppOwnership);
    return g_instance;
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

void CommonController::setMaxDownTaskCount(int v)
{
    if (m_maxDownTaskCount == v)
        return;
    m_maxDownTaskCount = v;
    emit maxDownTaskCountChanged();
}

void CommonController::setDowningCount(int v)
{
    if (m_downingCount == v)
        return;
    m_downingCount = v;
    emit downingCountChanged();
}

void CommonController::setUsername(const QString &v)
{
    if (m_username == v)
        return;
    m_username = v;
    emit usernameChanged();
}

void CommonController::setToken(const QString &v)
{
    if (m_token == v)
        return;
    m_token = v;
    emit tokenChanged();
}

void CommonController::setOutsideNetOk(bool v)
{
    if (m_outsideNetOk == v)
        return;
    m_outsideNetOk = v;
    emit outsideNetOkChanged();
}

void CommonController::setUpdateRetryCount(int v)
{
    if (m_updateRetryCount == v)
        return;
    m_updateRetryCount = v;
    emit updateRetryCountChanged();
}

void CommonController::setUpdateProgress(double v)
{
    if (m_updateProgress == v)
        return;
    m_updateProgress = v;
    emit updateProgressChanged();
}

void CommonController::setUpdateStatusText(const QString &v)
{
    if (m_updateStatusText == v)
        return;
    m_updateStatusText = v;
    emit updateStatusTextChanged();
}

void CommonController::setUpdateInstalling(bool v)
{
    if (m_updateInstalling == v)
        return;
    m_updateInstalling = v;
    emit updateInstallingChanged();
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
            qDebug() << "maxDownTaskCount is not a number === " << count;
    }
    QPointer<CommonController> self(this);
    try {
        const QList<DownerRecord> records = co_await m_taskDatabase->queryRecords();
        if (!self)
            co_return;
        QList<DownerItem *> items;
        items.reserve(records.size());
        for (const DownerRecord &r : records)
            items.append(DownerItem::fromRecord(r, this));
        m_downedList->append(items);
    } catch (const DatabaseTooNewError &e) {
        qWarning() << "下载记录文件来自更新版本的程序，未读取也不会写入 === " << m_taskDatabase->path() << e.version();
        Notifier::instance()->showError(QStringLiteral("下载记录来自更新版本的程序，本次不读取也不保存"), 5000);
    } catch (const DatabaseError &e) {
        qDebug() << "读取下载记录失败 === " << e.what();
    }
}

void CommonController::startInitDownloadConfig()
{
    initDownloadConfig();   // runs on by itself; the history arrives when the database answers
}

void CommonController::initNetCheck()
{
    if (m_netCheckTimer)
        return;
    m_probeNam = new QNetworkAccessManager(this);
    m_netCheckTimer = new QTimer(this);
    m_netCheckTimer->setInterval(m_config.probeIntervalMs);
    connect(m_netCheckTimer, &QTimer::timeout, this, &CommonController::probeOnce);
    m_netCheckTimer->start();
}

void CommonController::probeOnce()
{
    QNetworkRequest request{QUrl(m_config.probeUrl)};
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkReply *reply = m_probeNam->get(request);
    connect(reply, &QNetworkReply::finished, this, [this, reply]() {
        reply->deleteLater();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const bool ok = reply->error() == QNetworkReply::NoError && status == 200;
        setOutsideNetOk(ok);
        emit probeFinished(ok);
    });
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
    if (!path.isEmpty())
        setDownloadFolder(path);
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

QCoro::Task<> CommonController::createDownTask(QString title, QString fileName, QString sourceUrl, QString platform,
                                               QString thumbUrl, std::optional<QString> thumbBase64,
                                               std::optional<QString> orgData, QVariantMap httpHeaders)
{
    DownloadRequest request = DownloadRequest::fromSource(std::move(title), std::move(fileName), sourceUrl,
                                                          std::move(platform), std::move(thumbUrl));
    request.thumbBase64 = std::move(thumbBase64);
    request.orgData = std::move(orgData);
    request.headers = std::move(httpHeaders);
    return enqueue(std::move(request));
}

QCoro::Task<> CommonController::enqueue(DownloadRequest request)
{
    if (m_exiting)
        co_return;
    if (m_token.isEmpty()) {
        emit loginRequested();
        co_return;
    }
    QPointer<CommonController> self(this);
    QString folder = m_downloadFolder;
    if (folder.isEmpty()) {
        auto ask = getDownloadFolder();
        const std::optional<QString> chosen = co_await ask;
        if (!self || !chosen || chosen->isEmpty())
            co_return;
        folder = *chosen;
    }
    DownerItemOptions options;
    options.httpHeaders = std::move(request.headers);
    options.orgData = std::move(request.orgData);
    options.thumbBase64 = std::move(request.thumbBase64);
    options.method = request.method;
    options.engine = EngineSettings::fromConfig(m_config);
    options.onDowned = [self](DownerItem *item) {
        if (self)
            self->taskDownCallback(item);   // runs on by itself
    };
    auto *item = new DownerItem(request.title, folder, request.fileName, request.sourceUrl(), request.platform,
                                request.thumbUrl, std::move(options), this);
    m_downingList->append(item);
    checkDownerCount();
}

void CommonController::checkDownerCount()
{
    if (m_exiting)
        return;   // leaving: nothing new starts
    int n = 0;
    // startTask never waits, so the list cannot change under this walk.
    const QList<DownerItem *> tasks = m_downingList->items();
    for (DownerItem *item : tasks) {
        const QString status = item->status();
        if (status == QLatin1String("waiting")) {
            if (n < m_maxDownTaskCount)
                item->startTask();
            ++n;
        } else if (status == QLatin1String("downing")) {
            ++n;
        }
    }
    setDowningCount(n);
}

QCoro::Task<> CommonController::taskDownCallback(DownerItem *item)
{
    QPointer<CommonController> self(this);
    QPointer<DownerItem> task(item);
    m_downingList->remove(item);
    m_downedList->prepend(item);
    qDebug() << "下载完成,移除 同时检测下载";
    checkDownerCount();
    Notifier::instance()->showToast(item->title() + QStringLiteral(" 下载成功"));
    try {
        auto insert = m_taskDatabase->insertRecord(item->toRecord());
        const qint64 id = co_await insert;
        if (self && task)
            task->setId(id);
    } catch (const DatabaseError &e) {
        qDebug() << "保存下载记录失败 === " << e.what();
    }
}

void CommonController::cancelDownTask(DownerItem *item)
{
    if (!item || !m_downingList->contains(item))
        return;
    retireTask(item);   // cancels at once; the task object goes when its cancel is done
    m_downingList->remove(item);
    checkDownerCount();
}

QCoro::Task<> CommonController::retireTask(QPointer<DownerItem> item)
{
    auto cancel = item->cancelTask();
    co_await cancel;
    if (item)
        item->deleteLater();
}

void CommonController::removeDownerItem(DownerItem *item)
{
    if (!item || !m_downedList->contains(item))
        return;
    const qint64 id = item->id();
    auto forget = [](DatabaseHelper *db, qint64 rowId) -> QCoro::Task<> {
        try {
            auto remove = db->removeDownerItem(rowId);
            co_await remove;
        } catch (const DatabaseError &e) {
            qDebug() << "删除下载记录失败 === " << e.what();
        }
    };
    forget(m_taskDatabase.get(), id);   // not awaited
    m_downedList->remove(item);
    item->deleteLater();
}

namespace {
bool isActive(const DownerItem *item)
{
    const QString s = item->status();
    return s == QLatin1String("downing") || s == QLatin1String("merge");
}
} // namespace

bool CommonController::hasActiveTasks() const
{
    const QList<DownerItem *> tasks = m_downingList->items();
    return std::any_of(tasks.cbegin(), tasks.cend(), isActive);
}

QCoro::Task<> CommonController::cancelAllForExit()
{
    m_exiting = true;
    QPointer<CommonController> self(this);
    QList<QPointer<DownerItem>> tasks;
    bool anyStarted = false;
    std::vector<QCoro::Task<>> cancels;
    for (DownerItem *item : m_downingList->items()) {
        anyStarted = anyStarted || item->status() != QLatin1String("waiting");
        tasks << item;
        cancels.push_back(item->cancelTask());   // all at once; each removes its own file
    }
    for (QCoro::Task<> &cancel : cancels)
        co_await cancel;
    // A method ends with its own clean-up (segment folders, temporary streams) shortly
    // after its cancelled transfer or FFmpeg returns; each task says when (10 s at most).
    for (const QPointer<DownerItem> &t : std::as_const(tasks)) {
        if (!t || t->isSettled())
            continue;
        Latch done;
        connect(t.data(), &DownerItem::settled, &done, &Latch::fire);
        connect(t.data(), &QObject::destroyed, &done, &Latch::fire);
        QTimer::singleShot(10000, &done, &Latch::fire);
        auto wait = qCoro(&done, &Latch::fired);
        co_await wait;
    }
    if (anyStarted) {
        // Folder removals run on the pool.
        QThreadPool::globalInstance()->waitForDone(5000);
    }
    if (!self)
        co_return;
}

void CommonController::requestExit()
{
    exitAfterCancel(0);   // runs on by itself; the window is already hidden
}

QCoro::Task<> CommonController::exitAfterCancel(int code)
{
    QPointer<CommonController> self(this);
    auto cancel = cancelAllForExit();
    co_await cancel;
    if (self)
        exitNow(code);
}

void CommonController::exitNow(int code)
{
    if (m_updateHooks.exitApp)
        m_updateHooks.exitApp(code);
    else
        QCoreApplication::exit(code);
}

QCoro::Task<bool> CommonController::login(QString email, QString password)
{
    auto run = signIn(false, email, password);
    co_return co_await run;
}

QCoro::Task<bool> CommonController::registerUser(QString email, QString password)
{
    auto run = signIn(true, email, password);
    co_return co_await run;
}

QCoro::Task<bool> CommonController::signIn(bool registering, QString email, QString password)
{
    if (const std::optional<QString> problem = Credentials::problem(email, password)) {
        Notifier::instance()->showToast(*problem);
        co_return false;
    }
    QPointer<CommonController> self(this);
    auto call = registering ? CommonApi::registerUser(email, password) : CommonApi::login(email, password);
    const ServiceResult reply = co_await call;
    // A transport or HTTP failure has already been reported by the request layer.
    if (!self || !reply.ok)
        co_return false;
    const QString token = reply.map.value(QStringLiteral("data")).toString();
    if (reply.code() != 0 || token.isEmpty()) {
        Notifier::instance()->showToast(reply.code() != 0 && reply.hasMsg() ? reply.msg() : QStringLiteral("登录出错"));
        co_return false;
    }
    setUsername(email);
    setToken(token);
    Request::instance()->setUserToken(token);
    m_store.setValue(QStringLiteral("username"), email);
    // The secret store keeps the token in the background: a store that is slow or never
    // answers must not hold the dialog. If none answers, the sign-in lasts for this run.
    m_vault.write(SecretStore::Token, token);
    co_return true;
}

QCoro::Task<bool> CommonController::logout()
{
    QPointer<CommonController> self(this);
    // Sent while the token is still set, so the service knows whose session ends.
    auto call = CommonApi::logout();
    const ServiceResult reply = co_await call;
    if (!self || !reply.ok)
        co_return false;
    setToken(QString());
    setUsername(QString());
    Request::instance()->setUserToken(std::nullopt);
    m_store.remove(QStringLiteral("username"));
    m_store.remove(QStringLiteral("token"));   // never written by us; an old copy must not survive
    m_vault.remove(SecretStore::Token);   // in the background, like the write at sign-in
    co_return true;
}

void CommonController::requestLogout()
{
    logout();   // runs on by itself; failures are already toasted
}
