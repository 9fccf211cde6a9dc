#include "download/downeritem.h"

#include "net/canceltoken.h"
#include "utils/utils.h"

#include <chrono>
#include <QTimer>

DownerItem::DownerItem(QString title, QString savePath, QString fileName, QString sourceUrl, QString platform,
                       QString thumbUrl, Options options, QObject *parent)
    : QObject(parent)
    , m_title(std::move(title))
    , m_savePath(std::move(savePath))
    , m_fileName(std::move(fileName))
    , m_sourceUrl(std::move(sourceUrl))
    , m_platform(std::move(platform))
    , m_thumbUrl(std::move(thumbUrl))
    , m_thumbBase64(std::move(options.thumbBase64))
    , m_orgData(std::move(options.orgData))
    , m_httpHeaders(std::move(options.httpHeaders))
    , m_method(options.method.value_or(DownloadRequest::impliedMethod(m_platform, m_sourceUrl)))
    , m_onDowned(std::move(options.onDowned))
    , m_createTaskTimestamp(nowMicros())
    , m_engine(std::move(options.engine))
{
    // The store binds a null text as SQL NULL, which it then cannot read back as a task:
    // a missing text is an empty one.
    for (QString *text : {&m_title, &m_savePath, &m_fileName, &m_sourceUrl, &m_platform, &m_thumbUrl})
        if (text->isNull())
            *text = QStringLiteral("");
}

DownerItem::~DownerItem()
{
    // Transfers and FFmpeg of a task that dies stop too. Queued: their coroutines must
    // not resume inside this destructor.
    if (m_cancelToken && !m_cancelToken->isCancelled()) {
        std::shared_ptr<CancelToken> token = m_cancelToken;
        QTimer::singleShot(0, token.get(), [token]() { token->cancel(); });
    }
}

DownerItem *DownerItem::fromRecord(const DownerRecord &r, QObject *parent)
{
    auto *item = new DownerItem(r.title, r.savePath, r.fileName, r.sourceUrl, r.platform, r.thumbUrl, {}, parent);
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
    r.title = m_title;
    r.savePath = m_savePath;
    r.fileName = m_fileName;
    r.sourceUrl = m_sourceUrl;
    r.platform = m_platform;
    r.status = m_status;
    r.downSize = m_downSize;
    r.dataSize = m_dataSize;
    r.thumbUrl = m_thumbUrl;
    r.thumbBase64 = m_thumbBase64;
    r.orgData = m_orgData;
    r.createTaskTimestamp = m_createTaskTimestamp;
    r.startTaskTimestamp = m_startTaskTimestamp;
    r.endTaskTimestamp = m_endTaskTimestamp;
    return r;
}

qint64 DownerItem::nowMicros()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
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

void DownerItem::setStatus(const QString &status)
{
    if (m_status == status)
        return;
    m_status = status;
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
    return m_startTaskTimestamp ? QVariant(*m_startTaskTimestamp) : QVariant();
}

QVariant DownerItem::endTaskTimestampValue() const
{
    return m_endTaskTimestamp ? QVariant(*m_endTaskTimestamp) : QVariant();
}

void DownerItem::checkSpeed()
{
    setSpeed(Utils::formatBytes(m_downSize - m_lastDownSize));
    m_lastDownSize = m_downSize;
}

void DownerItem::startSpeedTimer()
{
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
    ++item->m_busy;
}

DownerItem::Busy::~Busy()
{
    if (m_item && --m_item->m_busy == 0)
        emit m_item->settled();
}

bool DownerItem::isCancelled() const
{
    return m_cancelToken && m_cancelToken->isCancelled();
}
