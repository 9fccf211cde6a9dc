// Self-update: ask the service, fetch and verify the package, stage it, hand over to the
// installer script and leave.
#include "controller/commoncontroller.h"

#include "api/commonapi.h"
#include "app/programfolders.h"
#include "utils/utils.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QCoroNetworkReply>
#include <QCoroTimer>
#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSaveFile>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

namespace {

// The timer lives in the coroutine's frame, so it survives the suspension. Even 0 ms goes through
// the event loop, so the object that started the wait may be gone when it ends.
QCoro::Task<> sleepMs(int ms)
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(ms);
    co_await timer;
}

// Feeds the file to the hash piece by piece, so a large package is not held in memory. The result
// is lower-case hex, which is why downloadUpdate lower-cases the expected value before comparing.
// A file that cannot be opened or read gives an empty string.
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

void CommonController::startCheckUpdate()
{
    checkUpdate();   // runs on by itself; its progress is the status line
}

QCoro::Task<> CommonController::checkUpdate()
{
    // The controller can be destroyed during a co_await. `self` tells whether it still exists, and
    // the hooks are copied so that the waits and exitApp can use them without touching the object.
    QPointer<CommonController> self(this);
    const UpdateHooks hooks = m_updateHooks;
    const QString folder = hooks.appFolder.isEmpty() ? Utils::getAppPath() : hooks.appFolder;
    // An installed package is updated by the package manager: nothing here replaces its
    // files or ends the program.
    const bool managed = ProgramFolders::isManaged(folder);
    // Does nothing for a managed installation, so `fail` can call it without asking first.
    const auto exitApp = [hooks, managed](int code) {
        if (managed)
            return;
        if (hooks.exitApp)
            hooks.exitApp(code);
        else
            QCoreApplication::exit(code);
    };
    // A lambda coroutine reads its captures through the closure, so `fail` must outlive the task
    // it returns; both stay in this frame until the await is over. It leaves the message readable
    // for statusClearMs and then ends an unmanaged program, even when the version request itself
    // was what failed.
    const auto fail = [self, hooks, exitApp]() -> QCoro::Task<> {
        if (self)
            self->setUpdateStatusText(QStringLiteral("检查更新失败"));
        co_await sleepMs(hooks.statusClearMs);
        exitApp(0);
    };

    setUpdateStatusText(QStringLiteral("正在检查更新"));
    auto ask = getServerVersion();
    const std::optional<QVariantMap> reply = co_await ask;
    if (!self)
        co_return;
    if (!reply) {
        auto failing = fail();
        co_await failing;
        co_return;
    }
    const QVariant data = reply->value(QStringLiteral("data"));
    // A reply without a map under `data` (missing, null or of another type) means there is nothing
    // newer. It is not an error, so the program keeps running.
    if (!data.isValid() || data.isNull() || data.typeId() != QMetaType::QVariantMap) {
        setUpdateStatusText(QStringLiteral("已经是最新版本了"));
        co_await sleepMs(hooks.statusClearMs);
        // Clears only the text set above: another message may have replaced it during the pause.
        if (self && m_updateStatusText == QStringLiteral("已经是最新版本了"))
            setUpdateStatusText(QString());
        co_return;
    }
    setUpdateStatusText(QStringLiteral("发现新本"));
    const QVariantMap info = data.toMap();
    qDebug() << "new version === " << info.value(QStringLiteral("version")).toString();
    if (managed) {
        setUpdateStatusText(QStringLiteral("发现新版本 ") + info.value(QStringLiteral("version")).toString()
                            + QStringLiteral("，请通过软件包管理器更新"));
        co_return;
    }
    auto download = downloadUpdate(info.value(QStringLiteral("url")).toString(),
                                   info.value(QStringLiteral("md5")).toString());
    const bool ok = co_await download;
    if (!self || !ok)
        co_return;

    setUpdateStatusText(QStringLiteral("等待安装"));
    // The script is written only once the package is verified and unpacked. It goes into the
    // program folder, not the staging folder, which downloadUpdate empties at each attempt.
    auto write = writeToUpdateVbs(folder);
    const bool written = co_await write;
    if (!self)
        co_return;
    if (!written) {
        auto failing = fail();
        co_await failing;
        co_return;
    }

    // 4, 3, 2, 1, then the installer on the fifth tick.
    for (int counter = 5;;) {
        co_await sleepMs(hooks.countdownTickMs);
        if (!self)
            co_return;
        --counter;
        if (counter != 0) {
            setUpdateStatusText(QStringLiteral("更新程序将在") + QString::number(counter) + QStringLiteral("秒后执行"));
            continue;
        }
        const Platform::Command command = Platform::updateScriptCommand(folder);
        const bool started = hooks.startDetached ? hooks.startDetached(command) : Platform::startDetached(command);
        // The normal exit below depends on a started script. When the start fails, `fail` shows a
        // message before the program ends.
        if (!started) {
            qDebug() << "update script could not be started === " << command.program << command.arguments;
            auto failing = fail();
            co_await failing;
            co_return;
        }
        exitApp(0);
        co_return;
    }
}

QCoro::Task<std::optional<QVariantMap>> CommonController::getServerVersion()
{
    QPointer<CommonController> self(this);
    const QString version = m_config.version;
    const int delay = m_updateHooks.retryDelayMs;
    // The counter is a member shared with downloadUpdate, so both set it to 0 before their loops.
    // It counts failures: the values 0 to 4 each send one request, and after the fifth failure the
    // caller gets an empty optional. The delay follows each failed request, the fifth included.
    setUpdateRetryCount(0);
    while (self && m_updateRetryCount < 5) {
        auto call = CommonApi::checkUpdate(version);
        const ServiceResult result = co_await call;
        if (!self)
            co_return std::nullopt;
        if (result.ok)
            co_return result.map;
        co_await sleepMs(delay);
        if (!self)
            co_return std::nullopt;
        setUpdateRetryCount(m_updateRetryCount + 1);
    }
    co_return std::nullopt;
}

// The strings are taken by value because checkUpdate passes temporaries that are gone by the time
// it awaits the task; references would dangle.
QCoro::Task<bool> CommonController::downloadUpdate(QString url, QString md5)
{
    QPointer<CommonController> self(this);
    const UpdateHooks hooks = m_updateHooks;
    const QString appFolder = hooks.appFolder.isEmpty() ? Utils::getAppPath() : hooks.appFolder;
    const QString staging = QDir(appFolder).filePath(updateFolderName());
    const QString package = QDir(staging).filePath(QStringLiteral("tmp.zip"));
    QNetworkAccessManager client;   // plain: no base URL, no token, no time-outs
    client.setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);

    setUpdateStatusText(QStringLiteral("正在下载更新包"));
    setUpdateRetryCount(0);
    while (m_updateRetryCount < 5) {
        // Files of an older, unverified package must never reach the installer.
        QDir(staging).removeRecursively();
        // If the folder or the file cannot be made, the transfer is skipped, but one of the five
        // attempts is still used up.
        bool attemptOk = QDir().mkpath(staging);
        QFile out(package);
        attemptOk = attemptOk && out.open(QIODevice::WriteOnly | QIODevice::Truncate);
        if (attemptOk) {
            QNetworkReply *reply = client.get(QNetworkRequest(QUrl(url)));
            // Writing the body as it arrives keeps memory use independent of the package size.
            QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, &out]() { out.write(reply->readAll()); });
            // With `this` as the context object, Qt drops the connection when the controller is
            // destroyed, so the lambda cannot run on a dead pointer. `total` is -1 when the length
            // is unknown, and the progress then stays as it was; 3 MB of 12 MB gives 0.25.
            QObject::connect(reply, &QNetworkReply::downloadProgress, this, [this](qint64 received, qint64 total) {
                if (total > 0)
                    setUpdateProgress(double(received) / double(total));
            });
            auto finished = qCoro(reply).waitForFinished();
            co_await finished;
            if (!self) {
                reply->deleteLater();
                co_return false;
            }
            // Takes what came in after the last readyRead; without it the end of the package could
            // be missing.
            out.write(reply->readAll());
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            // A reply without an HTTP status reads as 0 and fails the range test. flush() belongs
            // to the condition so that a write error, on a full disk for instance, counts as a
            // failed attempt.
            attemptOk = reply->error() == QNetworkReply::NoError && status >= 200 && status < 300 && out.flush();
            if (!attemptOk)
                qDebug() << "update download failed === " << reply->errorString();
            reply->deleteLater();
        }
        out.close();
        if (attemptOk) {
            setUpdateProgress(1.0);
            setUpdateStatusText(QStringLiteral("校验md5"));
            co_await sleepMs(hooks.settleMs);
            auto digestTask = covertMd5(package);
            const QString digest = co_await digestTask;
            if (!self)
                co_return false;
            // A mismatch ends the update at once, while failed transfers and failed unpacking go
            // on to the retry below. checkUpdate receives false and writes no script.
            if (digest != md5.toLower()) {
                setUpdateStatusText(QStringLiteral("md5验证失败,请保证网络畅通后重试"));
                co_return false;
            }
            setUpdateStatusText(QStringLiteral("开始解压文件"));
            auto unzip = Utils::unzipFile(package, staging);
            const bool unpacked = co_await unzip;
            if (!self)
                co_return false;
            if (unpacked) {
                co_await sleepMs(hooks.settleMs);
                QFile::remove(package);
                if (!self)
                    co_return false;
                setUpdateStatusText(QStringLiteral("完成"));
                co_return true;
            }
            // Unpacking failed: nothing of this package may be installed.
            QDir(staging).removeRecursively();
        }
        setUpdateRetryCount(m_updateRetryCount + 1);
    }
    co_return false;
}

// Hashes on a worker thread so that a large package does not block the event loop. No member is
// used, so the coroutine can finish after the controller has gone.
QCoro::Task<QString> CommonController::covertMd5(QString path)
{
    QFuture<QString> work = QtConcurrent::run(md5OfFile, path);
    const QString digest = co_await work;
    co_return digest;
}

QCoro::Task<bool> CommonController::writeToUpdateVbs(QString folder)
{
    // QSaveFile writes to a temporary file and replaces the target only in commit(), so a failed
    // write leaves an earlier script as it was.
    QSaveFile file(QDir(folder).filePath(Platform::updateScriptName()));
    if (!file.open(QIODevice::WriteOnly) || file.write(Platform::updateScriptContent()) < 0 || !file.commit()) {
        qDebug() << "update script not written === " << file.errorString();
        co_return false;
    }
    co_return true;
}
