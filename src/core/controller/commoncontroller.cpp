#include "controller/commoncontroller.h"

#include "app/settingsstore.h"
#include "app/tokenvault.h"
#include "download/downeritem.h"
#include "download/downerlistmodel.h"

#include <QCoroSignal>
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

CommonController::CommonController(const AppConfig &config, SettingsStore &store, TokenVault &vault, QObject *parent)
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
        const QList<DownerItem *> items = co_await m_taskDatabase->queryDownItem();
        if (!self) {
            qDeleteAll(items);
            co_return;
        }
        for (DownerItem *item : items)
            item->setParent(this);
        m_downedList->append(items);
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
