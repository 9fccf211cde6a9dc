/*
 * Runs a TDLib client through sign-in and replaces it when it closes. start() checks the
 * credentials, loads the library and connects the client to onEvent(), which sends authorization
 * states to onAuthorizationState() and passes other updates on. That handler answers each state
 * with the request TDLib waits for, until the user is known and signedIn() goes out. The methods
 * share m_client: null means no client runs, which makes request() skip and lets start() create
 * one. Since many methods are coroutines, the session may be gone after a co_await, hence the
 * QPointer checks.
 */
#include "telegram/tgsession.h"

#include "app/programfolders.h"
#include "context/corelog.h"
#include "telegram/tdvalues.h"
#include "utils/utils.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QPointer>
#include <QRegularExpression>
#include <chrono>
#include <qcorotimer.h>

using namespace TdValues;

TgSession::TgSession(AppConfig config, QString libraryPath, int logOutPauseMs,
                     std::function<QString()> filesDirectory, QObject *parent)
    : QObject(parent)
    , m_config(std::move(config))
    , m_libraryPath(std::move(libraryPath))
    , m_logOutPauseMs(logOutPauseMs)
    , m_filesDirectory(std::move(filesDirectory))
{
}

TgSession::~TgSession()
{
    // The client is stopped and disconnected here, while the members its update handler uses still
    // exist.
    m_disposed = true;
    destroyClient();
}

void TgSession::setPageState(const QString &v)
{
    // The signal goes out only on a real change, after the value is stored. Callers can set the
    // same state twice, as the QR code branches do, without the views reacting again. The two
    // setters below work the same way.
    if (m_pageState == v)
        return;
    m_pageState = v;
    emit pageStateChanged();
}

void TgSession::setQrLink(const QString &v)
{
    if (m_qrLink == v)
        return;
    m_qrLink = v;
    emit qrLinkChanged();
}

void TgSession::setSetupError(const QString &v)
{
    if (m_setupError == v)
        return;
    m_setupError = v;
    emit setupErrorChanged();
}

QString TgSession::appDir() const
{
    return m_config.appDir.isEmpty() ? Utils::getAppPath() : m_config.appDir;
}

QString TgSession::databaseDirectory() const
{
    return QDir(ProgramFolders::writableFolder(appDir())).filePath(QStringLiteral("database"));
}

QCoro::Task<std::optional<QJsonObject>> TgSession::request(QJsonObject request, QString expectedType)
{
    // Without a client the caller gets nullopt, not an exception, and has to test for it. A
    // TdError from send() passes through to whoever awaits this task.
    if (!m_client)
        co_return std::nullopt;
    auto send = m_client->send(std::move(request), std::move(expectedType));
    co_return co_await send;
}

bool TgSession::checkCredentials()
{
    bool idOk = false;
    const int apiId = m_config.telegramApiId.trimmed().toInt(&idOk);
    static const QRegularExpression hex32(QStringLiteral("^[0-9a-fA-F]{32}$"));
    // The id must be a whole positive int: " 12345 " passes after trimming, while "0", "-5" and
    // "12a" do not. The hash must be exactly 32 hex digits. Success also clears an earlier error
    // message.
    if (idOk && apiId > 0 && hex32.match(m_config.telegramApiHash.trimmed()).hasMatch()) {
        setSetupError(QString());
        return true;
    }
    // No credentials are built in: the installation supplies its own.
    setSetupError(QStringLiteral("未配置 Telegram 应用凭据：请在程序目录下的 velk.ini 中填写 telegramApiId 和 "
                                 "telegramApiHash（或构建时设置 VELK_TELEGRAM_API_ID、VELK_TELEGRAM_API_HASH）"));
    return false;
}

QCoro::Task<> TgSession::start()
{
    // Nothing is awaited between this check and the creation of the client, so two calls in a row
    // cannot create two. The early returns below leave m_client null, so a later call can try
    // again.
    if (m_client || m_disposed)
        co_return;
    if (!checkCredentials())
        co_return;
    const QString path = m_libraryPath.isEmpty() ? TdJson::defaultPath(appDir()) : m_libraryPath;
    QString error;
    const auto lib = TdJson::load(path, &error);
    if (!lib) {
        qCWarning(lcTelegram) << "TDLib 加载失败 === " << error;
        // The page names only the library file; the detailed reason goes to the log.
        setSetupError(QStringLiteral("无法加载 TDLib：") + QFileInfo(path).fileName());
        co_return;
    }
    setPageState(QStringLiteral("loading"));
    // Quiet before the first client exists: TDLib otherwise logs its start-up to stderr.
    if (lib->execute)
        lib->execute(nullptr, R"({"@type":"setLogVerbosityLevel","new_verbosity_level":0})");

    m_client = new TdClient(lib, this);
    // Raised before the client is initialized, so whatever is sent through it already belongs to
    // the new generation.
    ++m_clientGeneration;
    if (m_eventSubscription)
        disconnect(m_eventSubscription);
    // Connected before initialize(), so that the first authorization updates, which drive the
    // sign-in, are not missed.
    m_eventSubscription = connect(m_client, &TdClient::updateReceived, this,
                                  [this](const QJsonObject &update) { onEvent(update); });
    QPointer<TgSession> self(this);
    try {
        auto begin = m_client->initialize();
        co_await begin;
        // The session may have been destroyed during the wait. If only the client is gone, the
        // request below is skipped by request().
        if (!self)
            co_return;
        auto quiet = request(td("setLogVerbosityLevel", {{QStringLiteral("new_verbosity_level"), 0}}),
                             QStringLiteral("ok"));
        co_await quiet;
    } catch (const TdError &e) {
        logFailure("start", e);
    }
}

void TgSession::dispose()
{
    // Set for good: a restart still pending, such as the one after the pause in logOut(), then
    // ends at the check in start().
    m_disposed = true;
    destroyClient();
}

// The event is taken by value: the signal's reference ends with the emission, but this coroutine
// may still be waiting then.
QCoro::Task<> TgSession::onEvent(QJsonObject event)
{
    if (typeOf(event) == QLatin1String("updateAuthorizationState")) {
        auto handle = onAuthorizationState(objectOf(event, "authorization_state"));
        co_await handle;
        co_return;
    }
    emit updateReceived(event);
}

// Built from its arguments alone. The id and hash are trimmed as in checkCredentials(), which has
// to accept them first: an id that is not a number would become 0 here.
QJsonObject TgSession::tdlibParameters(const QString &apiId, const QString &apiHash, const QString &databaseDirectory,
                                       const QString &filesDirectory)
{
    return td("setTdlibParameters", {
                                        {QStringLiteral("use_test_dc"), false},
                                        {QStringLiteral("database_directory"), databaseDirectory},
                                        {QStringLiteral("files_directory"), filesDirectory},
                                        {QStringLiteral("database_encryption_key"), QString()},
                                        {QStringLiteral("use_file_database"), true},
                                        {QStringLiteral("use_chat_info_database"), true},
                                        {QStringLiteral("use_message_database"), true},
                                        {QStringLiteral("use_secret_chats"), false},
                                        {QStringLiteral("api_id"), apiId.trimmed().toInt()},
                                        {QStringLiteral("api_hash"), apiHash.trimmed()},
                                        {QStringLiteral("system_language_code"), QStringLiteral("en")},
                                        {QStringLiteral("device_model"), QStringLiteral("VelkDownloader")},
                                        {QStringLiteral("system_version"), QStringLiteral("0.0.1")},
                                        {QStringLiteral("application_version"), QStringLiteral("0.0.1")},
                                    });
}

QCoro::Task<> TgSession::onAuthorizationState(QJsonObject state)
{
    const QString type = typeOf(state);
    QPointer<TgSession> self(this);
    try {
        if (type == QLatin1String("authorizationStateWaitTdlibParameters")) {
            // The function may be unset, and calling an empty std::function throws. Asking only
            // now picks up the folder as it is when this client needs it.
            const QString files = m_filesDirectory ? m_filesDirectory() : QString();
            const QJsonObject params = tdlibParameters(m_config.telegramApiId, m_config.telegramApiHash,
                                                       databaseDirectory(), files);
            auto send = request(params, QStringLiteral("ok"));
            co_await send;
        } else if (type == QLatin1String("authorizationStateWaitPhoneNumber")) {
            // Asks for sign-in by QR code instead of a phone number. The link to draw comes with a
            // later state, handled in the next branch.
            auto send = request(td("requestQrCodeAuthentication", {{QStringLiteral("other_user_ids"), QJsonArray()}}),
                                QStringLiteral("ok"));
            co_await send;
            if (!self)
                co_return;
            setPageState(QStringLiteral("qrcode"));
        } else if (type == QLatin1String("authorizationStateWaitOtherDeviceConfirmation")) {
            setPageState(QStringLiteral("qrcode"));
            // TDLib replaces the link when it expires and reports this state again; each new link
            // is announced through setQrLink().
            setQrLink(state.value(QLatin1String("link")).toString());
        } else if (type == QLatin1String("authorizationStateReady")) {
            // The page is ready before getMe is answered, so the id and names may still be unset
            // at this point. Without a reply, signedIn() is not emitted.
            setPageState(QStringLiteral("ready"));
            auto getMe = request(td("getMe"), QStringLiteral("user"));
            const std::optional<QJsonObject> user = co_await getMe;
            if (!self || !user)
                co_return;
            const QJsonObject photo = objectOf(*user, "profile_photo");
            if (!photo.isEmpty())
                emit profilePhotoAnnounced(objectOf(photo, "big"));
            // The photo has been announced before these fields change. The id and names are all
            // set before myUserChanged(), and signedIn() comes last, so its listeners can rely on
            // myUserId().
            m_myUserId = idOf(*user);
            m_myFirstName = user->value(QLatin1String("first_name")).toString();
            m_myLastName = user->value(QLatin1String("last_name")).toString();
            emit myUserChanged();
            emit signedIn();
        } else if (type == QLatin1String("authorizationStateClosed")) {
            // A closed client is of no further use; a fresh one starts from the beginning
            // and announces its chats anew.
            destroyClient();
            // The order matters: start() returns at once while m_client is set, so the old client
            // has to go first. Listeners clear what belonged to it before the new one begins.
            emit clientClosed();
            start();
        }
    } catch (const TdError &e) {
        // The handler ends; the page stays and later updates are still handled.
        if (self)
            logFailure(qPrintable(type), e);
    }
}

QCoro::Task<> TgSession::logOut()
{
    if (m_client) {
        // Not waited for: the client is torn down right after.
        [](QCoro::Task<std::optional<QJsonObject>> send) -> QCoro::Task<> {
            // This small coroutine owns the send task and keeps it alive until it ends. A TdError
            // is dropped here because nobody waits for the result.
            try {
                co_await send;
            } catch (const TdError &) {
            }
        }(request(td("logOut"), QString()));
    }
    // The user and the old link are cleared at once, without waiting for TDLib, so the page does
    // not show them during the pause.
    m_myFirstName.clear();
    m_myLastName.clear();
    m_myUserId = 0;
    emit myUserChanged();
    setQrLink(QString());
    setPageState(QStringLiteral("loading"));
    // This also disconnects the client, so its later updates no longer reach onEvent(). The
    // restart therefore has to be made below.
    destroyClient();

    QPointer<TgSession> self(this);
    // Much can happen in the pause: if the session is destroyed, the check ends this coroutine; if
    // it is disposed or another client was started, start() does nothing.
    co_await QCoro::sleepFor(std::chrono::milliseconds(m_logOutPauseMs));
    if (!self)
        co_return;
    auto begin = start();
    co_await begin;
}

void TgSession::destroyClient()
{
    if (m_client) {
        m_client->destroy();
        // Possibly called from inside the client's own update signal.
        m_client->deleteLater();
    }
    // The old client lives until the event loop deletes it. Without disconnecting, its late
    // updates could be handled as if they came from the next client.
    if (m_eventSubscription)
        disconnect(m_eventSubscription);
    m_eventSubscription = {};
    // Nulled last, which also makes a second call harmless: there is then no client to destroy and
    // no connection to cut.
    m_client = nullptr;
}
