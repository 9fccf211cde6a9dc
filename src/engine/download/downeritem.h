#pragma once

#include "download/downerrecord.h"
#include "download/downloadrequest.h"
#include "download/enginesettings.h"
#include "download/engineservices.h"
#include "download/ffmpeg.h"
#include "download/mediarequests.h"
#include "download/outcome.h"
#include "download/resumestate.h"
#include "download/targetnames.h"
#include "download/taskstatus.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <optional>

class CancelToken;
class DownerItem;
namespace Net {
struct Request;
}
class QTimer;

// Optional constructor arguments of a task (outside the class so that `= {}` works as a
// default argument).
struct DownerItemOptions
{
    using DownedCallback = std::function<void(DownerItem *)>;
    QVariantMap httpHeaders;
    DownedCallback onDowned;
    std::optional<QString> orgData;
    std::optional<QString> thumbBase64;
    // How the task fetches; unset: implied by the platform and the link, as stored records are.
    std::optional<DownloadRequest::Method> method;
    // Installation settings the download methods need (FFmpeg, the idle time-out).
    EngineSettings engine = EngineSettings::defaults();
    // Shared with the other tasks of the same queue; unset: the task's own.
    std::shared_ptr<EngineServices> services;
};

// One download task: what to fetch, where to save it, how far it has come.
// Timestamps count microseconds since the Unix epoch.
class DownerItem : public QObject
{
    Q_OBJECT

    Q_PROPERTY(qint64 id READ id NOTIFY idChanged)
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString savePath READ savePath CONSTANT)
    Q_PROPERTY(QString fileName READ fileName NOTIFY fileNameChanged)
    Q_PROPERTY(QString sourceUrl READ sourceUrl CONSTANT)
    Q_PROPERTY(QString platform READ platform CONSTANT)
    Q_PROPERTY(QString thumbUrl READ thumbUrl CONSTANT)
    Q_PROPERTY(QString status READ status NOTIFY statusChanged)
    Q_PROPERTY(TaskStatus::Value statusKind READ statusKind NOTIFY statusChanged)
    Q_PROPERTY(QString statusText READ statusText NOTIFY statusChanged)
    Q_PROPERTY(QString failReason READ failReason NOTIFY statusChanged)
    Q_PROPERTY(double progress READ progress NOTIFY progressChanged)
    Q_PROPERTY(qint64 downSize READ downSize NOTIFY downSizeChanged)
    Q_PROPERTY(QString speed READ speed NOTIFY speedChanged)
    Q_PROPERTY(qint64 dataSize READ dataSize NOTIFY dataSizeChanged)
    Q_PROPERTY(qint64 createTaskTimestamp READ createTaskTimestamp CONSTANT)
    Q_PROPERTY(QVariant startTaskTimestampValue READ startTaskTimestampValue NOTIFY timestampsChanged)
    Q_PROPERTY(QVariant endTaskTimestampValue READ endTaskTimestampValue NOTIFY timestampsChanged)

public:
    using DownedCallback = DownerItemOptions::DownedCallback;

    using Options = DownerItemOptions;

    // One progress report of one stream of a two-stream download; a report carries the
    // pair of its own stream only.
    struct StreamReport
    {
        std::optional<qint64> audioNsize;
        std::optional<qint64> audioTotal;
        std::optional<qint64> videoTotal;
        std::optional<qint64> videoNSize;
    };

    // The task keeps `request` whole; its method and headers are the request's.
    DownerItem(DownloadRequest request, QString savePath, Options options = {}, QObject *parent = nullptr);
    // The old positional form: the method is options.method, else implied by the link.
    DownerItem(QString title, QString savePath, QString fileName, QString sourceUrl, QString platform,
               QString thumbUrl, Options options = {}, QObject *parent = nullptr);
    ~DownerItem() override;

    // A finished task of the history, as the history shows it: status and sizes that are
    // not read back keep their start values.
    static DownerItem *fromRecord(const DownerRecord &record, QObject *parent = nullptr);
    // Every stored value, copied; the task may die before the record is written.
    DownerRecord toRecord() const;

    // An unfinished task for the queue store: the request (no credential header values),
    // the target, status, sizes and what the method needs to continue.
    QJsonObject toQueueJson() const;
    // A task of toQueueJson(); it comes back Paused (never running). Null when `json` is
    // not such a task.
    static DownerItem *fromQueueJson(const QJsonObject &json, const EngineSettings &engine, QObject *parent = nullptr,
                                     std::shared_ptr<EngineServices> services = {});
    // The request's Cookie / Authorization / Proxy-Authorization headers (kept apart from
    // the queue store, in the secret store).
    QVariantMap credentialHeaders() const;
    void setCredentialHeaders(const QVariantMap &headers);

    const DownloadRequest &request() const { return m_request; }

    qint64 id() const { return m_id; }
    void setId(qint64 id);
    QString title() const { return m_request.title; }
    QString savePath() const { return m_savePath; }
    QString fileName() const { return m_fileName; }
    void setFileName(const QString &name);
    QString sourceUrl() const { return m_request.sourceUrl(); }
    QString platform() const { return m_request.platform; }
    QString thumbUrl() const { return m_request.thumbUrl; }

    // The stored word of the status.
    QString status() const { return TaskStatus::word(m_status); }
    TaskStatus::Value statusKind() const { return m_status; }
    // "下载失败：<reason>" for a failed task, else the status's own text.
    QString statusText() const;
    // Why the task failed, short and in Chinese ("连接被重置"); empty unless it failed.
    QString failReason() const { return m_failReason; }
    void setStatus(TaskStatus::Value status);
    void setStatus(const QString &word) { setStatus(TaskStatus::fromWord(word)); }
    double progress() const { return m_progress; }
    void setProgress(double progress);
    qint64 downSize() const { return m_downSize; }
    void setDownSize(qint64 size);
    qint64 lastDownSize() const { return m_lastDownSize; }
    QString speed() const { return m_speed; }
    void setSpeed(const QString &speed);
    qint64 dataSize() const { return m_dataSize; }
    void setDataSize(qint64 size);

    // The thumbnail as base64, at most Thumbnail::kMaxBytes of picture (a larger one is
    // not kept).
    std::optional<QString> thumbBase64() const { return m_thumbBase64; }
    void setThumbBase64(std::optional<QString> v);
    // The thumbnail is kept elsewhere (the queue store): none is held or fetched again.
    void setThumbKept(bool kept);
    std::optional<QString> orgData() const { return m_request.orgData; }
    QVariantMap httpHeaders() const { return m_request.headers; }
    const DownedCallback &onDowned() const { return m_onDowned; }
    void setOnDowned(DownedCallback cb) { m_onDowned = std::move(cb); }

    qint64 createTaskTimestamp() const { return m_createTaskTimestamp; }
    void setCreateTaskTimestamp(qint64 us) { m_createTaskTimestamp = us; }
    std::optional<qint64> startTaskTimestamp() const { return m_startTaskTimestamp; }
    void setStartTaskTimestamp(std::optional<qint64> us);
    std::optional<qint64> endTaskTimestamp() const { return m_endTaskTimestamp; }
    void setEndTaskTimestamp(std::optional<qint64> us);
    QVariant startTaskTimestampValue() const;
    QVariant endTaskTimestampValue() const;

    std::optional<QString> videoTempName() const { return m_videoTempName; }
    std::optional<QString> audioTempName() const { return m_audioTempName; }

    // One speed tick: the bytes of the last second as text.
    void checkSpeed();

    const EngineSettings &engine() const { return m_engine; }
    void setEngine(EngineSettings engine) { m_engine = std::move(engine); }
    EngineServices &services() const { return *m_services; }

    // Cleans the file name, marks the task "downing" and starts its method without
    // waiting; returns before any transfer has begun.
    void startTask();
    // A running task stops its transfers, keeps its partial data and becomes Paused
    // (settled() follows once its parts have stopped); a merge is waited for and ends as
    // it ends. A waiting task becomes Paused at once.
    void pause();
    // Leaving the program: as pause(), except that a running merge is stopped, its output
    // removed and its streams or segments kept; the task becomes Paused and merges on
    // continue.
    void stopForExit();
    // A Paused, Error or MergeError task becomes Waiting, its partial data kept; the
    // next startTask() continues from what is on disk.
    void resume();
    // Removes every temporary file and folder of the task (never the target unless this
    // task finished it... which is not a temporary file either).
    void discardPartials();
    // A name derived from fileName that names no existing file in savePath, nor one that
    // another task of this process is writing.
    QString checkFileExistAndRename(int count = 0) const;
    // Sets fileName to checkFileExistAndRename() and holds that name for the writer.
    TargetNames::Reservation reserveTarget();
    // `name` without < > : " | ? * and control characters (slashes stay).
    static QString sanitizeFileName(const QString &name);
    // Stops every transfer and child process of the task; one second later removes the
    // target file if this task created it.
    QCoro::Task<> cancelTask();
    QCoro::Task<> downThumbBase();

    // Direct method: one GET streamed into the target file.
    QCoro::Task<> downDirect();
    // How every media request of every method is made: a GET under the engine's rules with
    // the headers the request's resolver stated (Referer, User-Agent; its credentials only
    // to the origin of the media address).
    MediaRequests mediaRequests() const;
    Net::Request requestFor(const QUrl &url) const { return mediaRequests().make(url); }
    // Progress handler of the direct method.
    void onDirectProgress(qint64 received, qint64 total);

    // HLS: playlist, segments one after another, FFmpeg concat.
    QCoro::Task<> downM3u8(QString url);
    // True when the task ended "downed".
    QCoro::Task<bool> checkMergeM3u8(QStringList paths);
    // FFmpeg's exit status; -1 when it cannot be started or was stopped.
    QCoro::Task<int> runFfmpegCommand(QString program, QStringList arguments);
    // The FFmpeg program to run, provisioning it once when neither the search path nor
    // the program's "ffmpeg" folder has it; none when provisioning failed.
    QCoro::Task<std::optional<QString>> getFfmpegPath();
    // Downloads the FFmpeg archive into `folder`; the archive's path, or none.
    QCoro::Task<std::optional<QString>> downloadFfmpeg(QString folder);

    // Two-stream: video and audio at the same time, then an FFmpeg mux.
    QCoro::Task<> downTwoStream();
    void checkBilibiliProgress(const StreamReport &report);
    QCoro::Task<bool> checkMergeBilibili();

    // The playlist URL cut after its last "<any char>mp4" (and a following ".urlset").
    static QString hlsBaseUrl(const QString &playlistUrl);
    // The address of a segment (or variant) line: absolute http(s) lines as they stand;
    // under the "mp4" base when that cut ends a path component; else resolved against
    // the playlist's address.
    static QString hlsSegmentUrl(const QString &playlistUrl, const QString &line);
    // The temporary file names of a playlist's segment lines, in their order: the stem of
    // each line's last path component, cleaned; a stem met again (case-blind) gets "_2",
    // "_3", ... Linear in the number of lines.
    static QStringList hlsSegmentFileNames(const QStringList &lines);
    // The HLS temporary folder of this task (savePath/tmp/<cleaned title>).
    QString hlsTempFolder() const;
    bool isSpeedTimerActive() const;
    // No method, merge or clean-up of this task is running any more (one that never
    // started is settled too). settled() says when it becomes so.
    bool isSettled() const { return m_busy == 0; }

    static qint64 nowMicros();

signals:
    void idChanged();
    void fileNameChanged();
    void statusChanged();
    void progressChanged();
    void downSizeChanged();
    void speedChanged();
    void dataSizeChanged();
    void timestampsChanged();
    // FFmpeg has been started for this task (diagnostics and tests).
    void ffmpegStarted(const QString &program, const QStringList &arguments);
    // The last running part of the task (transfer, merge, removal of its temporary files)
    // has ended.
    void settled();

private:
    // Held by each running part of the task; the last one out emits settled().
    class Busy
    {
    public:
        explicit Busy(DownerItem *item);
        ~Busy();
        Busy(const Busy &) = delete;
        Busy &operator=(const Busy &) = delete;

    private:
        QPointer<DownerItem> m_item;
    };

    QCoro::Task<Ffmpeg::RunResult> runFfmpeg(QString program, QStringList arguments);
    // Runs FFmpeg writing `temp` (mergeTempPath()); when it exits cleanly with the file
    // written, the file takes the target's name.
    QCoro::Task<bool> finishWithFfmpeg(QString program, QStringList arguments, QString temp);
    // Where FFmpeg writes a merge before it is whole: beside the target, of this task only,
    // with the target's extension (FFmpeg picks the container by it).
    QString mergeTempPath() const;
    // Removes what a merge of this task left under mergeTempPath() (the program ended
    // during it).
    void removeMergeTemp() const;
    // Starts the request's method (the task is Downing).
    void runMethod();
    // Ends a run that did not succeed: Paused when the user paused, else failed with
    // the outcome's reason (the detail goes to the log).
    void settleFailure(const Outcome &outcome);
    // A new temporary file name beside the target, of this task only.
    QString newPartPath(const QString &tag) const;
    // Ends the task failed with a short reason (shown after "下载失败：").
    void fail(TaskStatus::Value status, const QString &reason);
    // Drops the resume state of partial files that are no longer on disk.
    void forgetVanishedPartials();
    void startSpeedTimer();
    void stopSpeedTimer();
    void finishDowned();
    std::shared_ptr<CancelToken> newCancelToken();
    bool isCancelled() const;

protected:
    qint64 m_id = 0;
    DownloadRequest m_request;
    QString m_savePath;
    QString m_fileName;
    TaskStatus::Value m_status = TaskStatus::Waiting;
    QString m_failReason;
    double m_progress = 0.0;
    qint64 m_downSize = 0;
    qint64 m_lastDownSize = 0;
    QString m_speed = QStringLiteral("0 KB");
    qint64 m_dataSize = 0;
    std::optional<QString> m_thumbBase64;
    DownedCallback m_onDowned;
    QPointer<QTimer> m_speedTimer;
    qint64 m_createTaskTimestamp = 0;
    std::optional<qint64> m_startTaskTimestamp;
    std::optional<qint64> m_endTaskTimestamp;
    std::optional<QString> m_videoTempName;
    std::optional<QString> m_audioTempName;

    EngineSettings m_engine;
    std::shared_ptr<EngineServices> m_services;
    std::shared_ptr<CancelToken> m_cancelToken;
    // What each method continues from: [0] the file or the video stream, [1] the audio.
    StreamResume m_streams[2];
    HlsResume m_hls;
    // pause() was asked while the task ran: its stop ends as Paused, not as a failure.
    bool m_pausing = false;
    // The target file under fileName was created by this task (never an older file).
    bool m_ownsTarget = false;
    bool m_downedCalled = false;
    bool m_thumbKept = false;
    int m_busy = 0;
    qint64 m_videoNSize = 0;
    qint64 m_videoTotal = 0;
    qint64 m_audioNsize = 0;
    qint64 m_audioTotal = 0;
};
