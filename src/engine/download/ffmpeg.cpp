// Running FFmpeg as a child process and providing it when the system has none.
#include "download/ffmpeg.h"

#include "app/notifier.h"
#include "download/enginelog.h"
#include "net/canceltoken.h"
#include "download/downeritem.h"
#include "download/transfer.h"
#include "utils/filenames.h"
#include "utils/utils.h"

#include <QCoroFuture>
#include <QCoroSignal>
#include <QCoroTimer>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QPromise>
#include <QUrl>
#include <chrono>
#include <limits>

using namespace std::chrono_literals;

namespace Ffmpeg {

namespace {
// Deletes through the event loop: safe when the owner's coroutine resumes from one of
// the object's own signals.
struct DeleteLater
{
    void operator()(QObject *o) const
    {
        if (o)
            o->deleteLater();
    }
};
using PathFuture = QFuture<std::optional<QString>>;
using StatePtr = std::shared_ptr<Locator::State>;
} // namespace

struct Locator::State
{
    // Provisionings in flight, by FFmpeg folder.
    QHash<QString, PathFuture> inFlight;
    // Looks on the search path and in the program folder in flight, by setting.
    QHash<QString, PathFuture> finding;
    // Programs that were found to work, by setting: looking costs a run of FFmpeg (~0.1 s)
    // per merge. Only successes are kept; a program that fails to start is dropped again.
    QHash<QString, QString> found;
};

namespace {
QString foundKey(const EngineSettings &engine)
{
    return engine.ffmpegProgram + QChar(0) + engine.ffmpegFolder();
}

std::optional<QString> remember(Locator::State &state, const EngineSettings &engine, std::optional<QString> path)
{
    if (path)
        state.found.insert(foundKey(engine), *path);
    return path;
}

QCoro::Task<> waitFor(Latch *latch)
{
    if (latch->isFired())
        co_return;
    auto signal = qCoro(latch, &Latch::fired);
    co_await signal;
}

QCoro::Task<std::optional<QString>> provision(EngineSettings engine)
{
    if (engine.notifier)
        engine.notifier->showToast(provisioningToast(), 10000);
    const QString folder = engine.ffmpegFolder();
    auto download = downloadArchive(engine.ffmpegArchiveUrl, engine.resolvedAppDir(), engine.transferIdleTimeoutMs);
    const std::optional<QString> archive = co_await download;
    if (!archive) {
        qCDebug(lcFfmpeg) << "FFmpeg archive download failed";
        co_return std::nullopt;
    }
    auto unzip = Utils::unzipFfmpeg(*archive, folder, engine.ffmpegArchiveEntries);
    const bool unpacked = co_await unzip;
    if (!unpacked)
        co_return std::nullopt;
    // An archive without the named entries yields no program: that is a failure too.
    if (!QFileInfo(engine.ffmpegExecutable()).isFile()) {
        qCWarning(lcFfmpeg) << "FFmpeg archive has no " << engine.ffmpegExecutable();
        co_return std::nullopt;
    }
    auto pause = QCoro::sleepFor(500ms);
    co_await pause;
    co_return engine.ffmpegExecutable();
}

// The search path's FFmpeg (it answers a run without arguments with status 1), else the
// program folder's.
QCoro::Task<std::optional<QString>> findInstalled(StatePtr state, EngineSettings engine)
{
    auto probe = run(engine.ffmpegProgram, {}, nullptr);
    const RunResult probed = co_await probe;
    if (probed.started && probed.exitCode == 1)
        co_return remember(*state, engine, engine.ffmpegProgram);
    if (!probed.started)
        qCInfo(lcFfmpeg) << "FFmpeg is not on the search path";
    const QString executable = engine.ffmpegExecutable();
    if (QFileInfo(executable).isFile())
        co_return remember(*state, engine, executable);
    co_return std::nullopt;
}

QCoro::Task<> findInto(StatePtr state, EngineSettings engine, std::shared_ptr<QPromise<std::optional<QString>>> promise)
{
    const QString key = foundKey(engine);
    auto work = findInstalled(state, engine);
    const std::optional<QString> path = co_await work;
    state->finding.remove(key);   // a miss is not kept: the next merge looks again
    promise->addResult(path);
    promise->finish();
}

// One look at a time per setting; callers meanwhile share its answer.
PathFuture startFinding(const StatePtr &state, const EngineSettings &engine)
{
    const QString key = foundKey(engine);
    if (state->finding.contains(key))
        return state->finding.value(key);
    auto promise = std::make_shared<QPromise<std::optional<QString>>>();
    promise->start();
    PathFuture future = promise->future();
    state->finding.insert(key, future);
    findInto(state, engine, promise);
    return future;
}

QCoro::Task<> provisionInto(StatePtr state, EngineSettings engine,
                            std::shared_ptr<QPromise<std::optional<QString>>> promise)
{
    const QString key = engine.ffmpegFolder();
    auto work = provision(engine);
    const std::optional<QString> path = co_await work;
    state->inFlight.remove(key);   // the next merge after a failure tries again
    promise->addResult(path);
    promise->finish();
}

QCoro::Task<std::optional<QString>> locateIn(StatePtr state, EngineSettings engine)
{
    const auto known = state->found.constFind(foundKey(engine));
    if (known != state->found.cend())
        co_return known.value();
    PathFuture look = startFinding(state, engine);
    const std::optional<QString> installed = co_await look;
    if (installed)
        co_return installed;

    const QString key = engine.ffmpegFolder();
    PathFuture future;
    if (state->inFlight.contains(key)) {
        future = state->inFlight.value(key);
    } else {
        auto promise = std::make_shared<QPromise<std::optional<QString>>>();
        promise->start();
        future = promise->future();
        state->inFlight.insert(key, future);
        provisionInto(state, engine, promise);   // shared by every merge that asks meanwhile
    }
    const std::optional<QString> path = co_await future;
    co_return remember(*state, engine, path);
}
} // namespace

QString provisioningToast()
{
    return QStringLiteral("本机未检测到必须的FFMPEG组件,即将开始下载,文件较大请耐心等候.\n"
                          "您也可以手动下载复制到当前目录ffmpeg目录下");
}

QStringList inputRestrictions(const QString &protocols)
{
    // Demuxers of media only: none of them opens another file or address by itself.
    static const QString formats = QStringLiteral("mpegts,mov,matroska,aac,mp3,flv,ogg,ac3,eac3,wav");
    return {QStringLiteral("-protocol_whitelist"), protocols, QStringLiteral("-format_whitelist"), formats};
}

int commandLineLength(const QString &program, const QStringList &arguments)
{
    qsizetype n = program.size() + 3;
    for (const QString &a : arguments)
        n += a.size() + 3;
    return int(std::min<qsizetype>(n, std::numeric_limits<int>::max()));
}

QStringList concatArguments(const QStringList &segmentPaths, const QString &output)
{
    // FFmpeg reads the segments through the concat protocol and only as media.
    QStringList arguments = inputRestrictions(QStringLiteral("concat,file"));
    arguments << QStringLiteral("-i") << QStringLiteral("concat:") + segmentPaths.join(QLatin1Char('|'))
              << QStringLiteral("-c") << QStringLiteral("copy") << output;
    return arguments;
}

QStringList copyArguments(const QString &joinedPath, const QString &output)
{
    QStringList arguments = inputRestrictions(QStringLiteral("file"));
    arguments << QStringLiteral("-i") << joinedPath << QStringLiteral("-c") << QStringLiteral("copy") << output;
    return arguments;
}

QStringList muxArguments(const QString &videoPath, const QString &audioPath, const QString &output)
{
    // Each stream is read from its file only and only as media.
    const QStringList only = inputRestrictions(QStringLiteral("file"));
    return only + QStringList{QStringLiteral("-i"), videoPath} + only
         + QStringList{QStringLiteral("-i"), audioPath, QStringLiteral("-c:v"), QStringLiteral("copy"),
                       QStringLiteral("-c:a"), QStringLiteral("copy"), output};
}

QCoro::Task<RunResult> run(QString program, QStringList arguments, std::shared_ptr<CancelToken> token)
{
    RunResult res;
    std::unique_ptr<QProcess, DeleteLater> process(new QProcess);
    QProcess *p = process.get();
    p->setProgram(program);
    p->setArguments(arguments);
    p->setStandardInputFile(QProcess::nullDevice());
    Latch latch;
    bool failedToStart = false;
    bool stopped = false;
    {
        QObject ctx;
        QObject::connect(p, &QProcess::finished, &ctx, [&latch]() { latch.fire(); });
        QObject::connect(p, &QProcess::errorOccurred, &ctx, [&latch, &failedToStart](QProcess::ProcessError e) {
            if (e == QProcess::FailedToStart) {
                failedToStart = true;
                latch.fire();
            }
        });
        if (token) {
            if (token->isCancelled()) {
                res.stopped = true;
                res.error = QStringLiteral("cancelled");
                co_return res;
            }
            QObject::connect(token.get(), &CancelToken::cancelled, &ctx, [p, &stopped]() {
                stopped = true;
                p->kill();
            });
        }
        p->start();
        auto finished = waitFor(&latch);
        co_await finished;
    }
    res.stopped = stopped;
    if (failedToStart) {
        res.error = p->errorString();
        co_return res;
    }
    res.started = true;
    res.output = QString::fromLocal8Bit(p->readAllStandardOutput());
    res.errorOutput = QString::fromLocal8Bit(p->readAllStandardError());
    res.exitCode = (p->exitStatus() == QProcess::NormalExit && !stopped) ? p->exitCode() : -1;
    co_return res;
}

QCoro::Task<std::optional<QString>> downloadArchive(QString url, QString folder, int idleTimeoutMs)
{
    Net::Session client;
    const QString path = QDir(folder).filePath(QStringLiteral("ffmpeg.zip"));
    QFile::remove(path);   // a leftover of an earlier failed attempt
    auto transfer =
        Transfer::downloadToFile(&client, Transfer::makeRequest(QUrl(url), idleTimeoutMs), path, nullptr, {});
    const Transfer::Result result = co_await transfer;
    if (!result.ok) {
        qCWarning(lcFfmpeg).noquote() << "FFmpeg archive not fetched ===" << EngineLog::linksForLog(result.error);
        co_return std::nullopt;
    }
    co_return path;
}

Locator::Locator()
    : m_state(std::make_shared<State>())
{
}

QCoro::Task<std::optional<QString>> Locator::locate(EngineSettings engine) const
{
    // The state, not this handle, goes into the coroutine: it may outlive its owner.
    return locateIn(m_state, std::move(engine));
}

void Locator::lookAhead(const EngineSettings &engine) const
{
    if (!m_state->found.contains(foundKey(engine)))
        startFinding(m_state, engine);
}

void Locator::forget(const QString &program) const
{
    for (auto it = m_state->found.begin(); it != m_state->found.end();)
        it = it.value() == program ? m_state->found.erase(it) : std::next(it);
}

} // namespace Ffmpeg

QCoro::Task<Ffmpeg::RunResult> DownerItem::runFfmpeg(QString program, QStringList arguments)
{
    emit ffmpegStarted(program, arguments);
    auto running = Ffmpeg::run(program, arguments, m_cancelToken);
    const Ffmpeg::RunResult r = co_await running;
    if (!r.started && !r.stopped) {
        qCWarning(lcFfmpeg).noquote() << "Error running ffmpeg command: " + r.error;
        co_return r;
    }
    qCDebug(lcFfmpeg).noquote() << "Exit code: " + QString::number(r.exitCode);
    qCDebug(lcFfmpeg).noquote() << "Standard output: " + r.output;
    qCDebug(lcFfmpeg).noquote() << "Standard error: " + r.errorOutput.right(8192);
    co_return r;
}

QCoro::Task<int> DownerItem::runFfmpegCommand(QString program, QStringList arguments)
{
    auto running = runFfmpeg(program, arguments);
    const Ffmpeg::RunResult r = co_await running;
    co_return r.started ? r.exitCode : -1;
}

QString DownerItem::mergeTempPath() const
{
    const QString name = FileNames::safeFileName(m_request.fileName.isEmpty() ? m_fileName : m_request.fileName);
    const int dot = int(name.lastIndexOf(QLatin1Char('.')));
    const QString stem = dot <= 0 ? name : name.left(dot);
    const QString ext = dot <= 0 ? QString() : name.mid(dot);
    return m_savePath + QLatin1Char('/') + stem + QLatin1Char('.') + QString::number(m_createTaskTimestamp, 36)
         + QStringLiteral(".merge") + ext;
}

void DownerItem::removeMergeTemp() const
{
    const QString temp = mergeTempPath();
    const QFileInfo info(temp);
    if (info.isSymLink() || info.isFile())
        QFile::remove(temp);   // the link itself, never what it points at
}

QCoro::Task<bool> DownerItem::finishWithFfmpeg(QString program, QStringList arguments, QString temp)
{
    QPointer<DownerItem> self(this);
    // FFmpeg without "-y" never overwrites a file: a merge of an earlier run that was cut
    // short goes first.
    removeMergeTemp();
    auto running = runFfmpeg(program, arguments);
    Ffmpeg::RunResult run = co_await running;
    if (self && !run.started && !run.stopped && !isCancelled()) {
        // The program found earlier is gone (deleted, search path changed): look again once.
        m_services->ffmpeg().forget(program);
        auto again = getFfmpegPath();
        const std::optional<QString> found = co_await again;
        if (self && found && !isCancelled()) {
            auto retry = runFfmpeg(*found, arguments);
            run = co_await retry;
        }
    }
    const int code = run.started ? run.exitCode : -1;
    qCDebug(lcFfmpeg) << "merge exit code ===" << code;
    const bool cancelled = !self || isCancelled();
    // "downed" only with the file on disk (a folder removed meanwhile takes it along).
    const QFileInfo written(temp);
    const bool whole = code == 0 && !cancelled && written.isFile() && !written.isSymLink();
    if (code == 0 && !written.isFile())
        qCWarning(lcFfmpeg) << "merged file is missing === " << temp;
    if (whole) {
        // Only now the target's name: never a part of a merge under it. The name was free
        // when it was reserved; taken meanwhile, the next free one.
        QString target = m_savePath + QLatin1Char('/') + m_fileName;
        bool moved = QFile::rename(temp, target);
        if (!moved) {
            const TargetNames::Reservation again = reserveTarget();
            target = m_savePath + QLatin1Char('/') + m_fileName;
            moved = QFile::rename(temp, target);
        }
        if (moved) {
            m_ownsTarget = true;
            setStatus(TaskStatus::Downed);
            finishDowned();
            co_return true;
        }
        qCWarning(lcFfmpeg) << "merged file cannot take its name === " << target;
    }
    // Without "-y" FFmpeg refuses a name that is taken and writes nothing: a file there
    // then was not written by this run and stays.
    const bool refused = run.errorOutput.contains(QLatin1String("already exists"));
    if (!refused)
        removeMergeTemp();
    if (self) {
        if (cancelled)
            fail(TaskStatus::Error, QStringLiteral("已取消"));
        else if (whole)
            fail(TaskStatus::MergeError, QStringLiteral("无法保存合并后的文件"));
        else
            fail(TaskStatus::MergeError, code < 0 ? QStringLiteral("FFmpeg 无法启动") : QStringLiteral("FFmpeg 无法合并"));
    }
    co_return false;
}

QCoro::Task<std::optional<QString>> DownerItem::getFfmpegPath()
{
    auto found = m_services->ffmpeg().locate(m_engine);   // works on copies: the task may die meanwhile
    const std::optional<QString> path = co_await found;
    co_return path;
}

QCoro::Task<std::optional<QString>> DownerItem::downloadFfmpeg(QString folder)
{
    auto download = Ffmpeg::downloadArchive(m_engine.ffmpegArchiveUrl, folder, m_engine.transferIdleTimeoutMs);
    const std::optional<QString> path = co_await download;
    co_return path;
}
