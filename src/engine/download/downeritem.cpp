/*
 * Holds the state of one download task, moves it between a live object, a history record and a
 * queue JSON object, and handles pausing, resuming, failing and clean-up. A task read from the
 * queue is checked before it is handed out and then drops partial data that can no longer be
 * continued. Control of a running task goes through two shared members: the cancel token, which
 * asks its parts to stop, and m_pausing, which tells a pause from a removal. resume() must come
 * before another run of a paused task, because it discards the cancelled token. Setters of
 * displayed values signal only real changes, so handlers are not woken for nothing.
 */
#include "download/downeritem.h"
#include "download/partfile.h"

#include "download/enginelog.h"
#include "download/storedpaths.h"
#include "download/thumbnail.h"
#include "net/canceltoken.h"
#include "utils/utils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThreadPool>
#include <QJsonArray>
#include <QTimer>
#include <algorithm>
#include <chrono>

namespace {
// Never the whole request in clear: these prove who the user is.
bool isCredentialHeader(const QString &name)
{
    // The Net:: qualifier matters: the bare name would find this wrapper itself. The same test
    // filters headers on writing and on reading the queue JSON, so both sides agree on what is
    // left out.
    return Net::isCredentialHeader(name.toUtf8());
}

// These words are written to the queue store and read back by methodOf(); changing one makes tasks
// already stored under it unreadable.
QString methodWord(DownloadRequest::Method m)
{
    switch (m) {
    case DownloadRequest::Method::Hls: return QStringLiteral("hls");
    case DownloadRequest::Method::TwoStream: return QStringLiteral("twostream");
    case DownloadRequest::Method::Direct: break;
    }
    // Direct leaves the switch by its break, so a new enumerator without a case would also be
    // stored as "direct".
    return QStringLiteral("direct");
}

std::optional<DownloadRequest::Method> methodOf(const QString &word)
{
    if (word == QLatin1String("direct"))
        return DownloadRequest::Method::Direct;
    if (word == QLatin1String("hls"))
        return DownloadRequest::Method::Hls;
    if (word == QLatin1String("twostream"))
        return DownloadRequest::Method::TwoStream;
    // An unknown or missing word gives none rather than a default, and fromQueueJson() then
    // refuses the task instead of fetching it by the wrong method.
    return std::nullopt;
}

// None becomes JSON null and an empty text stays an empty string, so textOrNone() can tell the two
// apart on the way back.
QJsonValue optionalText(const std::optional<QString> &v)
{
    return v ? QJsonValue(*v) : QJsonValue();
}

std::optional<QString> textOrNone(const QJsonValue &v)
{
    return v.isString() ? std::optional<QString>(v.toString()) : std::nullopt;
}

// A value that is not an array yields an empty list, and entries that are not strings are skipped:
// ["a", 5, "b"] becomes "a", "b".
QStringList textList(const QJsonValue &v)
{
    QStringList out;
    for (const QJsonValue &e : v.toArray())
        if (e.isString())
            out << e.toString();
    return out;
}
} // namespace

DownerItem::DownerItem(DownloadRequest request, QString savePath, Options options, QObject *parent)
    : QObject(parent)
    , m_request(std::move(request))
    , m_savePath(std::move(savePath))
    , m_thumbBase64(std::move(options.thumbBase64))
    , m_onDowned(std::move(options.onDowned))
    , m_createTaskTimestamp(nowMicros())
    , m_engine(std::move(options.engine))
    , m_services(options.services ? std::move(options.services) : std::make_shared<EngineServices>())
{
    // Options win over what the request carries: orgData, the thumbnail, headers of the same name
    // and the method are replaced only where an option is given.
    if (options.orgData)
        m_request.orgData = std::move(options.orgData);
    if (!m_thumbBase64)
        m_thumbBase64 = m_request.thumbBase64;
    m_request.thumbBase64.reset();   // held once, here
    // Goes through the setter so that a thumbnail from either source meets the size limit.
    setThumbBase64(std::move(m_thumbBase64));
    for (auto it = options.httpHeaders.cbegin(); it != options.httpHeaders.cend(); ++it)
        m_request.headers.insert(it.key(), it.value());
    if (options.method)
        m_request.method = *options.method;
    // A copy of its own: the task's name may change when a free target name is chosen, while the
    // request keeps the name it was asked for.
    m_fileName = m_request.fileName;
    // The store binds a null text as SQL NULL, which it then cannot read back as a task:
    // a missing text is an empty one.
    for (QString *text : {&m_request.title, &m_savePath, &m_fileName, &m_request.mediaUrl, &m_request.audioUrl,
                          &m_request.platform, &m_request.thumbUrl})
        if (text->isNull())
            *text = QStringLiteral("");
}

DownerItem::DownerItem(QString title, QString savePath, QString fileName, QString sourceUrl, QString platform,
                       QString thumbUrl, Options options, QObject *parent)
    : DownerItem(DownloadRequest::fromSource(std::move(title), std::move(fileName), sourceUrl, std::move(platform),
                                             std::move(thumbUrl)),
                 std::move(savePath), std::move(options), parent)
{
}

DownerItem::~DownerItem()
{
    // Transfers and FFmpeg of a task that dies stop too. Queued: their coroutines must
    // not resume inside this destructor.
    if (m_cancelToken && !m_cancelToken->isCancelled()) {
        // The lambda's copy keeps the token alive after the task is gone. The token is also the
        // timer's context object, so the call does not depend on the dying task.
        std::shared_ptr<CancelToken> token = m_cancelToken;
        QTimer::singleShot(0, token.get(), [token]() { token->cancel(); });
    }
}

DownerItem *DownerItem::fromRecord(const DownerRecord &r, QObject *parent)
{
    // A stored record states no method: its platform and link imply it.
    auto *item = new DownerItem(DownloadRequest::fromSource(r.title, r.fileName, r.sourceUrl, r.platform, r.thumbUrl),
                                r.savePath, {}, parent);
    // The stored status, downSize and thumbnail are not applied here; the task keeps its start
    // values for them.
    item->setId(r.id);
    item->setDataSize(r.dataSize);
    if (r.createTaskTimestamp)
        item->setCreateTaskTimestamp(*r.createTaskTimestamp);
    item->setEndTaskTimestamp(r.endTaskTimestamp);
    item->setStartTaskTimestamp(r.startTaskTimestamp);
    return item;
}

DownerRecord DownerItem::toRecord() const
{
    DownerRecord r;
    r.id = m_id;
    r.title = m_request.title;
    r.savePath = m_savePath;
    r.fileName = m_fileName;
    r.sourceUrl = m_request.sourceUrl();
    r.platform = m_request.platform;
    // Stored as a word, not as the enum's number, so reordering the enum does not change the
    // meaning of old records.
    r.status = TaskStatus::word(m_status);
    r.downSize = m_downSize;
    r.dataSize = m_dataSize;
    r.thumbUrl = m_request.thumbUrl;
    r.thumbBase64 = m_thumbBase64;
    r.orgData = m_request.orgData;
    r.createTaskTimestamp = m_createTaskTimestamp;
    r.startTaskTimestamp = m_startTaskTimestamp;
    r.endTaskTimestamp = m_endTaskTimestamp;
    return r;
}

// Counterpart of fromQueueJson(): a key renamed here must be renamed there too. Reading tolerates
// many absent values, but needs the version, a known method, a media address and a save path.
QJsonObject DownerItem::toQueueJson() const
{
    QJsonObject req;
    req.insert(QStringLiteral("title"), m_request.title);
    req.insert(QStringLiteral("fileName"), m_request.fileName);
    req.insert(QStringLiteral("platform"), m_request.platform);
    req.insert(QStringLiteral("thumbUrl"), m_request.thumbUrl);
    req.insert(QStringLiteral("orgData"), optionalText(m_request.orgData));
    QJsonObject headers;
    // Credential headers are left out without a trace; credentialHeaders() hands them out
    // separately, and setCredentialHeaders() has to put them back after loading.
    for (auto it = m_request.headers.cbegin(); it != m_request.headers.cend(); ++it)
        if (!isCredentialHeader(it.key()))
            headers.insert(it.key(), it.value().toString());
    req.insert(QStringLiteral("headers"), headers);
    req.insert(QStringLiteral("method"), methodWord(m_request.method));
    req.insert(QStringLiteral("mediaUrl"), m_request.mediaUrl);
    req.insert(QStringLiteral("audioUrl"), m_request.audioUrl);
    req.insert(QStringLiteral("mediaBackupUrls"), QJsonArray::fromStringList(m_request.mediaBackupUrls));
    req.insert(QStringLiteral("audioBackupUrls"), QJsonArray::fromStringList(m_request.audioBackupUrls));

    QJsonObject resume;
    // The position in the array is the meaning: 0 is the file or video stream, 1 the audio. Both
    // are written even when unused, so the audio never moves to index 0.
    resume.insert(QStringLiteral("streams"), QJsonArray{m_streams[0].toJson(), m_streams[1].toJson()});
    resume.insert(QStringLiteral("hls"), m_hls.toJson());

    QJsonObject o;
    o.insert(QStringLiteral("version"), 1);
    o.insert(QStringLiteral("request"), req);
    o.insert(QStringLiteral("savePath"), m_savePath);
    // Differs from the request's fileName once a target name was chosen; both are kept, so
    // continuing uses the chosen one.
    o.insert(QStringLiteral("fileName"), m_fileName);
    o.insert(QStringLiteral("status"), TaskStatus::word(m_status));
    o.insert(QStringLiteral("failReason"), m_failReason);
    o.insert(QStringLiteral("downSize"), m_downSize);
    o.insert(QStringLiteral("dataSize"), m_dataSize);
    o.insert(QStringLiteral("progress"), m_progress);
    o.insert(QStringLiteral("createTaskTimestamp"), m_createTaskTimestamp);
    // Left out when the task never started; the reader tests for the key, so absence comes back as
    // none and not as time 0.
    if (m_startTaskTimestamp)
        o.insert(QStringLiteral("startTaskTimestamp"), *m_startTaskTimestamp);
    o.insert(QStringLiteral("resume"), resume);
    return o;
}

DownerItem *DownerItem::fromQueueJson(const QJsonObject &json, const EngineSettings &engine, QObject *parent,
                                      std::shared_ptr<EngineServices> services)
{
    const QJsonObject req = json.value(QStringLiteral("request")).toObject();
    const std::optional<DownloadRequest::Method> method = methodOf(req.value(QStringLiteral("method")).toString());
    // A missing version reads as 0 and is refused like any other number than 1.
    if (json.value(QStringLiteral("version")).toInt() != 1 || !method)
        return nullptr;
    DownloadRequest r;
    r.title = req.value(QStringLiteral("title")).toString();
    r.fileName = req.value(QStringLiteral("fileName")).toString();
    r.platform = req.value(QStringLiteral("platform")).toString();
    r.thumbUrl = req.value(QStringLiteral("thumbUrl")).toString();
    r.thumbBase64 = textOrNone(req.value(QStringLiteral("thumbBase64")));
    r.orgData = textOrNone(req.value(QStringLiteral("orgData")));
    const QJsonObject headers = req.value(QStringLiteral("headers")).toObject();
    // Filtered again on reading: a credential header found in the JSON is not taken over, so such
    // values enter only through setCredentialHeaders().
    for (auto it = headers.begin(); it != headers.end(); ++it)
        if (!isCredentialHeader(it.key()) && it.value().isString())
            r.headers.insert(it.key(), it.value().toString());
    r.method = *method;
    r.mediaUrl = req.value(QStringLiteral("mediaUrl")).toString();
    r.audioUrl = req.value(QStringLiteral("audioUrl")).toString();
    r.mediaBackupUrls = textList(req.value(QStringLiteral("mediaBackupUrls")));
    r.audioBackupUrls = textList(req.value(QStringLiteral("audioBackupUrls")));
    const QString savePath = json.value(QStringLiteral("savePath")).toString();
    if (r.mediaUrl.isEmpty() || savePath.isEmpty())
        return nullptr;
    QString why;
    // Checked before the item is built, because the ownership checks further down judge the
    // partial paths relative to this folder.
    if (!StoredPaths::isTaskFolder(savePath, &why)) {
        qCWarning(lcEngine) << "stored task refused ===" << why;
        return nullptr;
    }

    Options options;
    options.engine = engine;
    options.services = std::move(services);
    auto *item = new DownerItem(std::move(r), savePath, std::move(options), parent);
    const QString fileName = json.value(QStringLiteral("fileName")).toString();
    // Set directly, as nobody can be connected to the new item yet; an empty stored name leaves
    // the request's name from the constructor.
    if (!fileName.isEmpty())
        item->m_fileName = fileName;
    item->m_downSize = json.value(QStringLiteral("downSize")).toInteger();
    item->m_dataSize = json.value(QStringLiteral("dataSize")).toInteger();
    // Keeps a damaged value in range: 1.7 becomes 1.0 and -0.2 becomes 0.0.
    item->m_progress = std::clamp(json.value(QStringLiteral("progress")).toDouble(), 0.0, 1.0);
    // Starts the speed measurement at the bytes already there. With 50 MB on disk and a last size
    // of 0, the first tick would show 50 MB in a second.
    item->m_lastDownSize = item->m_downSize;
    if (json.contains(QStringLiteral("createTaskTimestamp")))
        item->m_createTaskTimestamp = json.value(QStringLiteral("createTaskTimestamp")).toInteger();
    if (json.contains(QStringLiteral("startTaskTimestamp")))
        item->m_startTaskTimestamp = json.value(QStringLiteral("startTaskTimestamp")).toInteger();
    const QJsonObject resume = json.value(QStringLiteral("resume")).toObject();
    const QJsonArray streams = resume.value(QStringLiteral("streams")).toArray();
    // Extra entries are ignored, and a shorter array leaves the remaining streams in their default
    // state, which means a start from zero.
    for (int i = 0; i < 2 && i < streams.size(); ++i)
        item->m_streams[i] = StreamResume::fromJson(streams.at(i).toObject());
    item->m_hls = HlsResume::fromJson(resume.value(QStringLiteral("hls")).toObject());
    // Only files and folders this program makes: × and an HLS run delete them, continue
    // appends to them.
    bool own = item->m_hls.folder.isEmpty() || StoredPaths::isOwnHlsFolder(savePath, item->m_hls.folder, &why);
    // Once one check fails, the && skips the others, so `why` still holds the first reason when it
    // is logged. An empty path means nothing was recorded and passes.
    for (const StreamResume &s : item->m_streams)
        own = own && (s.partPath.isEmpty() || StoredPaths::isOwnPart(savePath, s.partPath, &why));
    if (!own) {
        qCWarning(lcEngine) << "stored task refused ===" << why;
        delete item;
        return nullptr;
    }
    // Never running after a restart: the user continues it.
    const TaskStatus::Value status = TaskStatus::fromWord(json.value(QStringLiteral("status")).toString());
    // A stored error keeps its kind; anything else, such as a task that was running, merging or
    // waiting, becomes Paused. resume() accepts all three results.
    item->m_status = status == TaskStatus::Error || status == TaskStatus::MergeError ? status : TaskStatus::Paused;
    if (item->m_status != TaskStatus::Paused)
        item->m_failReason = json.value(QStringLiteral("failReason")).toString();
    // Has to come last: it examines the stream and HLS states loaded above and may zero the sizes
    // and progress that were just read.
    item->forgetVanishedPartials();
    return item;
}

QVariantMap DownerItem::credentialHeaders() const
{
    QVariantMap out;
    for (auto it = m_request.headers.cbegin(); it != m_request.headers.cend(); ++it)
        if (isCredentialHeader(it.key()))
            out.insert(it.key(), it.value());
    return out;
}

void DownerItem::setCredentialHeaders(const QVariantMap &headers)
{
    // Only adds or replaces: other headers in the map are ignored, and credentials the request
    // already has under other names stay.
    for (auto it = headers.cbegin(); it != headers.cend(); ++it)
        if (isCredentialHeader(it.key()))
            m_request.headers.insert(it.key(), it.value());
}

// The reason is appended only for the two failed states and only when there is one; otherwise the
// status's general text is shown.
QString DownerItem::statusText() const
{
    if (m_status == TaskStatus::Error && !m_failReason.isEmpty())
        return QStringLiteral("下载失败：") + m_failReason;
    if (m_status == TaskStatus::MergeError && !m_failReason.isEmpty())
        return QStringLiteral("合并失败：") + m_failReason;
    return TaskStatus::displayText(m_status);
}

void DownerItem::fail(TaskStatus::Value status, const QString &reason)
{
    // m_pausing together with Merge is the state stopForExit() leaves behind. Without this branch
    // the stopped FFmpeg would be reported as a failed merge.
    if (m_pausing && m_status == TaskStatus::Merge) {
        // A merge stopped for the exit: its inputs stay, the next run merges again.
        m_failReason.clear();
        setStatus(TaskStatus::Paused);
        return;
    }
    // Stored before the status changes, so handlers of statusChanged already read the new reason.
    m_failReason = reason;
    // setStatus() returns early for an equal status, so a second failure of the same kind has to
    // signal its new reason here; the two calls never both emit.
    if (m_status == status)
        emit statusChanged();   // the reason changed
    setStatus(status);
}

void DownerItem::forgetVanishedPartials()
{
    // A partial file that is gone means that stream starts from zero.
    bool reset = false;
    for (StreamResume &s : m_streams) {
        // Gone, or not the file this program left there (replaced, shortened, changed):
        // that stream starts again in a file of its own; the other file is left alone.
        if (!s.partPath.isEmpty() && (s.fileId.isEmpty() ? !QFileInfo(s.partPath).isFile() : !PartFile::isContinuable(s))) {
            s = StreamResume{};
            reset = true;
        }
    }
    if (!m_hls.folder.isEmpty() && !QFileInfo(m_hls.folder).isDir()) {
        m_hls = HlsResume{};
        reset = true;
    }
    if (reset) {
        // The counters cover the whole task, so losing one of two streams zeroes them even if the
        // other is still continued. Both sizes are reset together, or the next speed tick would
        // come out negative.
        m_downSize = m_lastDownSize = 0;
        m_progress = 0;
    }
}

qint64 DownerItem::nowMicros()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

void DownerItem::setThumbBase64(std::optional<QString> v)
{
    // Base64 takes 4 characters for 3 bytes.
    if (v && v->size() > (Thumbnail::kMaxBytes + 2) / 3 * 4) {
        qCDebug(lcEngine) << "thumbnail over the size limit, not kept ===" << v->size();
        v.reset();
    }
    m_thumbBase64 = std::move(v);
}

// Passing true frees the text held here; passing false only clears the mark and does not bring a
// thumbnail back.
void DownerItem::setThumbKept(bool kept)
{
    m_thumbKept = kept;
    if (kept)
        m_thumbBase64.reset();
}

void DownerItem::setId(qint64 id)
{
    if (m_id == id)
        return;
    m_id = id;
    emit idChanged();
}

void DownerItem::setFileName(const QString &name)
{
    if (m_fileName == name)
        return;
    m_fileName = name;
    emit fileNameChanged();
}

void DownerItem::setStatus(TaskStatus::Value status)
{
    if (m_status == status)
        return;
    m_status = status;
    // Leaving the failed states drops the reason, so a task that is resumed or finished does not
    // carry an old one. It happens before the signal, which also announces failReason.
    if (status != TaskStatus::Error && status != TaskStatus::MergeError)
        m_failReason.clear();
    emit statusChanged();
}

void DownerItem::setProgress(double progress)
{
    if (m_progress == progress)
        return;
    m_progress = progress;
    emit progressChanged();
}

void DownerItem::setDownSize(qint64 size)
{
    if (m_downSize == size)
        return;
    m_downSize = size;
    emit downSizeChanged();
}

void DownerItem::setSpeed(const QString &speed)
{
    if (m_speed == speed)
        return;
    m_speed = speed;
    emit speedChanged();
}

void DownerItem::setDataSize(qint64 size)
{
    if (m_dataSize == size)
        return;
    m_dataSize = size;
    emit dataSizeChanged();
}

void DownerItem::setStartTaskTimestamp(std::optional<qint64> us)
{
    if (m_startTaskTimestamp == us)
        return;
    m_startTaskTimestamp = us;
    emit timestampsChanged();
}

void DownerItem::setEndTaskTimestamp(std::optional<qint64> us)
{
    if (m_endTaskTimestamp == us)
        return;
    m_endTaskTimestamp = us;
    emit timestampsChanged();
}

QVariant DownerItem::startTaskTimestampValue() const
{
    // An unset time becomes an invalid QVariant, which QML sees as undefined, so it cannot be
    // mistaken for the epoch.
    return m_startTaskTimestamp ? QVariant(*m_startTaskTimestamp) : QVariant();
}

QVariant DownerItem::endTaskTimestampValue() const
{
    return m_endTaskTimestamp ? QVariant(*m_endTaskTimestamp) : QVariant();
}

void DownerItem::checkSpeed()
{
    // The difference is a rate per second only because the timer ticks every 1000 ms: from
    // 3,000,000 to 5,000,000 bytes shows 2,000,000. Another interval would need a division here.
    setSpeed(Utils::formatBytes(m_downSize - m_lastDownSize));
    m_lastDownSize = m_downSize;
}

void DownerItem::startSpeedTimer()
{
    // Made on first use and connected once; later calls only restart it, so a resumed task does
    // not get two ticks per second. As a child of the task it dies with it.
    if (!m_speedTimer) {
        m_speedTimer = new QTimer(this);
        m_speedTimer->setInterval(1000);
        connect(m_speedTimer, &QTimer::timeout, this, &DownerItem::checkSpeed);
    }
    m_speedTimer->start();
}

void DownerItem::stopSpeedTimer()
{
    if (m_speedTimer)
        m_speedTimer->stop();
}

bool DownerItem::isSpeedTimerActive() const
{
    return m_speedTimer && m_speedTimer->isActive();
}

std::shared_ptr<CancelToken> DownerItem::newCancelToken()
{
    // A task cancelled before its method began keeps its cancelled token.
    if (!m_cancelToken || !m_cancelToken->isCancelled())
        m_cancelToken = std::make_shared<CancelToken>();
    return m_cancelToken;
}

DownerItem::Busy::Busy(DownerItem *item)
    : m_item(item)
{
    // Counts parts that overlap, such as a transfer and a clean-up; isSettled() is simply this
    // count being zero. The item must not be null here.
    ++item->m_busy;
}

DownerItem::Busy::~Busy()
{
    // The guarded pointer turns null if the task was deleted while a part still ran, and then
    // there is neither a count to lower nor anyone to signal.
    if (m_item && --m_item->m_busy == 0)
        emit m_item->settled();
}

bool DownerItem::isCancelled() const
{
    // True after a pause as well as after a removal; m_pausing has to be looked at to tell them
    // apart.
    return m_cancelToken && m_cancelToken->isCancelled();
}

void DownerItem::pause()
{
    switch (m_status) {
    case TaskStatus::Waiting:
        // Nothing runs yet, so there is no token to cancel and the status can change right here.
        // In the running case the status stays Downing until the method has stopped.
        setStatus(TaskStatus::Paused);
        break;
    case TaskStatus::Downing:
        // The method sees the stop, keeps its partial data and ends as Paused.
        m_pausing = true;
        if (!m_cancelToken)
            m_cancelToken = std::make_shared<CancelToken>();   // a run about to begin stops at once
        // Comes after m_pausing is set, so code that reacts to the cancellation already finds it
        // and ends as Paused.
        m_cancelToken->cancel();
        break;
    case TaskStatus::Merge:   // the merge is short and ends as it ends
    case TaskStatus::Downed:
    case TaskStatus::Error:
    case TaskStatus::MergeError:
    case TaskStatus::Paused:
        break;
    }
}

void DownerItem::stopForExit()
{
    if (m_status != TaskStatus::Merge) {
        pause();
        return;
    }
    m_pausing = true;
    if (!m_cancelToken)
        m_cancelToken = std::make_shared<CancelToken>();
    m_cancelToken->cancel();   // FFmpeg is stopped; fail() below turns the end into Paused
}

void DownerItem::resume()
{
    if (m_status != TaskStatus::Paused && m_status != TaskStatus::Error && m_status != TaskStatus::MergeError)
        return;
    // A cancelled (removed) task never comes back.
    if (m_cancelToken && m_cancelToken->isCancelled() && !m_pausing)
        return;
    // Drops the used token so that newCancelToken() makes a fresh one; keeping it would stop the
    // next run immediately.
    m_cancelToken.reset();
    m_pausing = false;
    // Checked again at each resume, since files may have been deleted or changed while the task
    // was paused.
    forgetVanishedPartials();
    setStatus(TaskStatus::Waiting);
}

void DownerItem::discardPartials()
{
    for (StreamResume &s : m_streams) {
        PartFile::removeRecorded(s);   // a file that is not the recorded part stays
        // Cleared even when the file was left in place, so a later run does not continue from it.
        s = StreamResume{};
    }
    removeMergeTemp();
    if (!m_hls.folder.isEmpty()) {
        // Copies for the worker thread: the member is cleared below and the task may be gone
        // before the removal runs.
        const QString folder = m_hls.folder;
        const QString savePath = m_savePath;
        // Many segment files: off the UI thread; "tmp" itself goes when it is empty. A
        // folder that became a link meanwhile is not followed.
        QThreadPool::globalInstance()->start([folder, savePath]() {
            if (!StoredPaths::isOwnHlsFolder(savePath, folder))
                return;
            QDir(folder).removeRecursively();
            // The parent of the HLS folder. rmdir() removes only an empty directory, so folders of
            // other tasks in it keep it alive.
            QDir().rmdir(QFileInfo(folder).absolutePath());
        });
        // Cleared without waiting for the removal, so the task no longer refers to a folder that
        // is about to vanish.
        m_hls = HlsResume{};
    }
}
