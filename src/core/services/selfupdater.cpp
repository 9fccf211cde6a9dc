#include "services/selfupdater.h"

#include "app/baselog.h"
#include "context/corelog.h"
#include "services/downloadqueue.h"

#include "api/commonapi.h"
#include "app/programfolders.h"
#include "download/transfer.h"
#include "utils/utils.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QCoroTimer>
#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QNetworkReply>
#include <QSaveFile>
#include <QUrl>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

namespace {

QCoro::Task<> sleepMs(int ms)
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(ms);
    co_await timer;
}

QString md5OfFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Md5);
    if (!hash.addData(&file))
        return {};
    return QString::fromLatin1(hash.result().toHex());
}

} // namespace

SelfUpdater::SelfUpdater(QString version, DownloadQueue &queue, CommonApi &api, QObject *parent)
    : QObject(parent)
    , m_version(std::move(version))
    , m_recheck(new QTimer(this))
    , m_queue(queue)
    , m_api(api)
{
    m_recheck->setSingleShot(true);
    connect(m_recheck, &QTimer::timeout, this, [this]() {
        if (!m_checking)
            checkUpdate();   // runs on by itself
    });
}

bool SelfUpdater::recheckPlanned() const
{
    return m_recheck->isActive();
}

void SelfUpdater::setHooks(Hooks hooks)
{
    m_hooks = std::move(hooks);
}

void SelfUpdater::setRetryCount(int v)
{
    if (m_retryCount == v)
        return;
    m_retryCount = v;
    emit retryCountChanged();
}

void SelfUpdater::setProgress(double v)
{
    if (m_progress == v)
        return;
    m_progress = v;
    emit progressChanged();
}

void SelfUpdater::setStatusText(const QString &v)
{
    if (m_statusText == v)
        return;
    m_statusText = v;
    emit statusTextChanged();
}

void SelfUpdater::setInstalling(bool v)
{
    if (m_installing == v)
        return;
    m_installing = v;
    emit installingChanged();
}

void SelfUpdater::setExitPending(bool v)
{
    if (m_exitPending == v)
        return;
    m_exitPending = v;
    emit exitPendingChanged();
}

QCoro::Task<> SelfUpdater::exitAfterCancel(int code)
{
    QPointer<SelfUpdater> self(this);
    auto cancel = m_queue.stopAllForExit();
    co_await cancel;
    if (self)
        exitNow(code);
}

void SelfUpdater::exitNow(int code)
{
    if (m_hooks.exitApp)
        m_hooks.exitApp(code);
    else
        QCoreApplication::exit(code);
}

QCoro::Task<> SelfUpdater::checkUpdate()
{
    QPointer<SelfUpdater> self(this);
    const Hooks hooks = m_hooks;
    const QString folder = hooks.appFolder.isEmpty() ? Utils::getAppPath() : hooks.appFolder;
    // An installed package is updated by the package manager: nothing here replaces its
    // files or ends the program.
    const bool managed = ProgramFolders::isManaged(folder);
    // Every exit first cancels the running tasks, so nothing half-written stays behind.
    // As the countdown does, the exit waits while a task downloads or merges (a
    // download is not thrown away for an update that could not even be checked).
    const auto fail = [self, hooks, managed]() -> QCoro::Task<> {
        const QString failed = QStringLiteral("检查更新失败");
        if (self) {
            self->setInstalling(false);
            self->setExitPending(!managed);
            self->setStatusText(failed);
        }
        co_await sleepMs(hooks.statusClearMs);
        if (!self || managed)
            co_return;
        while (self->m_queue.hasActiveTasks()) {
            self->setStatusText(failedWaitingText());
            while (self && self->m_queue.hasActiveTasks())
                co_await sleepMs(hooks.countdownTickMs);
            if (!self)
                co_return;
            self->setStatusText(failed);
            co_await sleepMs(hooks.statusClearMs);
            if (!self)
                co_return;
        }
        auto leave = self->exitAfterCancel(0);
        co_await leave;
    };

    m_recheck->stop();
    m_checking = true;
    setStatusText(QStringLiteral("正在检查更新"));
    auto ask = getServerVersion();
    const std::optional<QVariantMap> reply = co_await ask;
    if (!self)
        co_return;
    m_checking = false;
    if (!reply && m_unreachable) {
        // Nothing was refused: the service is down or out of reach. Downloads, the sites the
        // program reads itself and Telegram need no service, so the program runs on and asks
        // again later (and at the next start).
        qCInfo(lcUpdate) << "update service not reachable, next check in ms === " << hooks.recheckMs;
        setExitPending(false);
        setStatusText(unreachableText());
        m_recheck->start(hooks.recheckMs);
        co_return;
    }
    if (!reply) {
        auto failing = fail();
        co_await failing;
        co_return;
    }
    const QVariant data = reply->value(QStringLiteral("data"));
    if (!data.isValid() || data.isNull() || data.typeId() != QMetaType::QVariantMap) {
        setStatusText(QStringLiteral("已经是最新版本了"));
        co_await sleepMs(hooks.statusClearMs);
        if (self && m_statusText == QStringLiteral("已经是最新版本了"))
            setStatusText(QString());
        co_return;
    }
    setStatusText(QStringLiteral("发现新本"));
    const QVariantMap info = data.toMap();
    qCInfo(lcUpdate) << "new version === " << info.value(QStringLiteral("version")).toString();
    if (managed) {
        setStatusText(QStringLiteral("发现新版本 ") + info.value(QStringLiteral("version")).toString()
                            + QStringLiteral("，请通过软件包管理器更新"));
        co_return;
    }
    auto download = downloadUpdate(info.value(QStringLiteral("url")).toString(),
                                   info.value(QStringLiteral("md5")).toString());
    const bool ok = co_await download;
    if (!self || !ok)
        co_return;

    setInstalling(true);
    setStatusText(QStringLiteral("等待安装"));
    auto write = writeToUpdateVbs(folder);
    const bool written = co_await write;
    if (!self)
        co_return;
    if (!written) {
        auto failing = fail();
        co_await failing;
        co_return;
    }

    // 4, 3, 2, 1, then the installer on the fifth tick. While a task downloads or merges
    // the countdown waits for it, and starts again from the top.
    for (int counter = 5;;) {
        co_await sleepMs(hooks.countdownTickMs);
        if (!self)
            co_return;
        if (m_queue.hasActiveTasks()) {
            setStatusText(waitingForTasksText());
            counter = 5;
            continue;
        }
        --counter;
        if (counter != 0) {
            setStatusText(QStringLiteral("更新程序将在") + QString::number(counter) + QStringLiteral("秒后执行"));
            continue;
        }
        const Platform::Command command = Platform::updateScriptCommand(folder);
        const bool started = hooks.startDetached ? hooks.startDetached(command) : Platform::startDetached(command);
        if (!started) {
            qCWarning(lcUpdate) << "update script could not be started === " << command.program << command.arguments;
            auto failing = fail();
            co_await failing;
            co_return;
        }
        auto leave = exitAfterCancel(0);
        co_await leave;
        co_return;
    }
}

QCoro::Task<std::optional<QVariantMap>> SelfUpdater::getServerVersion()
{
    QPointer<SelfUpdater> self(this);
    const QString version = m_version;
    const int delay = m_hooks.retryDelayMs;
    setRetryCount(0);
    m_unreachable = false;
    while (self && m_retryCount < 5) {
        auto call = m_api.checkUpdate(version);
        const ServiceResult result = co_await call;
        if (!self)
            co_return std::nullopt;
        if (result.ok)
            co_return result.map;
        m_unreachable = result.failure == ServiceResult::Failure::Transport
                     || (result.failure == ServiceResult::Failure::Http && result.httpStatus >= 500);
        co_await sleepMs(delay);
        if (!self)
            co_return std::nullopt;
        setRetryCount(m_retryCount + 1);
    }
    co_return std::nullopt;
}

QCoro::Task<bool> SelfUpdater::downloadUpdate(QString url, QString md5)
{
    QPointer<SelfUpdater> self(this);
    const Hooks hooks = m_hooks;
    const QString appFolder = hooks.appFolder.isEmpty() ? Utils::getAppPath() : hooks.appFolder;
    const QString staging = QDir(appFolder).filePath(folderName());
    const QString package = QDir(staging).filePath(QStringLiteral("tmp.zip"));

    setStatusText(QStringLiteral("正在下载更新包"));
    setRetryCount(0);
    // Only a package from the web: a file: or other URL would read local files.
    const QUrl packageUrl(url, QUrl::StrictMode);
    const QString scheme = packageUrl.scheme().toLower();
    if (!packageUrl.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        || packageUrl.host().isEmpty()) {
        qCWarning(lcUpdate) << "update package URL refused === " << Logging::linkForLog(url);
        setStatusText(badUrlText());
        co_return false;
    }
    const Transfer::Progress progress = [self](qint64 received, qint64 total) {
        if (self && total > 0)
            self->setProgress(double(received) / double(total));
    };
    while (m_retryCount < 5) {
        // Files of an older, unverified package must never reach the installer.
        QDir(staging).removeRecursively();
        QDir().mkpath(staging);
        // Plain: no base URL, no token; the engine's transfer (partial file removed on
        // failure, idle watch, length check). A fresh session per attempt: a connection the
        // server cut must not be reused, or Qt silently sends the request once more.
        Net::Session client;
        auto transfer = Transfer::downloadToFile(&client, Transfer::makeRequest(packageUrl, m_queue.engineSettings().transferIdleTimeoutMs), package, nullptr, progress);
        const Transfer::Result result = co_await transfer;
        if (!self)
            co_return false;
        if (!result.ok) {
            qCWarning(lcUpdate) << "update download failed === " << result.error;
            if (result.diskFull) {
                // Another attempt cannot help; say what is wrong.
                QDir(staging).removeRecursively();
                setStatusText(diskFullText());
                co_return false;
            }
            setRetryCount(m_retryCount + 1);
            continue;
        }
        setProgress(1.0);
        setStatusText(QStringLiteral("校验md5"));
        co_await sleepMs(hooks.settleMs);
        auto digestTask = covertMd5(package);
        const QString digest = co_await digestTask;
        if (!self)
            co_return false;
        if (digest != md5.toLower()) {
            // An unverified package is never left where the installer looks.
            QDir(staging).removeRecursively();
            setStatusText(QStringLiteral("md5验证失败,请保证网络畅通后重试"));
            co_return false;
        }
        setStatusText(QStringLiteral("开始解压文件"));
        auto unzip = Utils::unzipFile(package, staging);
        const bool unpacked = co_await unzip;
        if (!self)
            co_return false;
        if (unpacked) {
            co_await sleepMs(hooks.settleMs);
            QFile::remove(package);
            if (!self)
                co_return false;
            setStatusText(QStringLiteral("完成"));
            co_return true;
        }
        // Unpacking failed: nothing of this package may be installed.
        QDir(staging).removeRecursively();
        setRetryCount(m_retryCount + 1);
    }
    QDir(staging).removeRecursively();
    setStatusText(failedText());
    co_return false;
}

QCoro::Task<QString> SelfUpdater::covertMd5(QString path)
{
    QFuture<QString> work = QtConcurrent::run(md5OfFile, path);
    const QString digest = co_await work;
    co_return digest;
}

QCoro::Task<bool> SelfUpdater::writeToUpdateVbs(QString folder)
{
    QSaveFile file(QDir(folder).filePath(Platform::updateScriptName()));
    if (!file.open(QIODevice::WriteOnly) || file.write(Platform::updateScriptContent()) < 0 || !file.commit()) {
        qCWarning(lcUpdate) << "update script not written === " << file.errorString();
        co_return false;
    }
    co_return true;
}
