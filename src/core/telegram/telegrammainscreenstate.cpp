#include "telegram/telegrammainscreenstate.h"

#include "context/appcontext.h"

#include "app/notifier.h"
#include "app/programfolders.h"
#include "controller/commoncontroller.h"
#include "utils/utils.h"

#include <QClipboard>
#include <QCryptographicHash>
#include <QDebug>
#include <QGuiApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTimer>
#include <chrono>
#include <qcorotimer.h>

namespace {

QString typeOf(const QJsonObject &o)
{
    return o.value(QLatin1String("@type")).toString();
}

QJsonObject objectOf(const QJsonObject &o, const char *key)
{
    return o.value(QLatin1String(key)).toObject();
}

qint64 idOf(const QJsonObject &o, const char *key = "id")
{
    return o.value(QLatin1String(key)).toInteger();
}

QJsonObject td(const char *type, QJsonObject fields = {})
{
    fields.insert(QStringLiteral("@type"), QLatin1String(type));
    return fields;
}

// Log lines name the request and TDLib's code, never texts, links or tokens.
void logFailure(const char *what, const TdError &e)
{
    qDebug() << "Telegram 请求失败 === " << what << e.code;
}

QString formattedText(const QJsonObject &o, const char *key)
{
    return objectOf(o, key).value(QLatin1String("text")).toString();
}

} // namespace

TelegramMainScreenState::TelegramMainScreenState(QObject *parent)
    : TelegramMainScreenState(AppContext::currentController(),
                              AppContext::current() ? AppContext::current()->telegram() : Options(), parent)
{
}

TelegramMainScreenState::TelegramMainScreenState(CommonController *controller, const Options &options,
                                                 QObject *parent)
    : QObject(parent)
    , m_controller(controller)
    , m_notifier(controller ? &controller->notifier() : new Notifier(this))
    , m_config(controller ? controller->config() : AppConfig::defaults())
    , m_options(options)
    , m_chatList(new TdObjectListModel(this))
    , m_messageList(new TdObjectListModel(this))
    , m_downloadMaps(new TgDownloadListModel(this))
{
}

TelegramMainScreenState::~TelegramMainScreenState()
{
    m_disposed = true;
    _destroy();
}

// ---------------------------------------------------------------- fields

void TelegramMainScreenState::setPageState(const QString &v)
{
    if (m_pageState == v)
        return;
    m_pageState = v;
    emit pageStateChanged();
}

void TelegramMainScreenState::setQrLink(const QString &v)
{
    if (m_qrLink == v)
        return;
    m_qrLink = v;
    emit qrLinkChanged();
}

void TelegramMainScreenState::setSetupError(const QString &v)
{
    if (m_setupError == v)
        return;
    m_setupError = v;
    emit setupErrorChanged();
}

void TelegramMainScreenState::setHoverIndex(int v)
{
    if (m_hoverIndex == v)
        return;
    m_hoverIndex = v;
    emit hoverIndexChanged();
}

void TelegramMainScreenState::setSearchText(const QString &v)
{
    if (m_searchText == v)
        return;
    m_searchText = v;
    emit searchTextChanged();
}

void TelegramMainScreenState::setMsgContent(const QString &v)
{
    // A line break at the very start is dropped (the Enter that sent the last text).
    const QString text = v.startsWith(QLatin1Char('\n')) ? v.mid(1) : v;
    if (m_msgContent == text) {
        if (text != v)
            emit msgContentChanged();   // the box still shows the break: tell it
        return;
    }
    m_msgContent = text;
    emit msgContentChanged();
}

QString TelegramMainScreenState::appDir() const
{
    return m_config.appDir.isEmpty() ? Utils::getAppPath() : m_config.appDir;
}

qint64 TelegramMainScreenState::currentChatId() const
{
    return m_currentChat ? idOf(*m_currentChat) : 0;
}

QCoro::Task<std::optional<QJsonObject>> TelegramMainScreenState::request(QJsonObject request, QString expectedType)
{
    if (!m_client)
        co_return std::nullopt;
    auto send = m_client->send(std::move(request), std::move(expectedType));
    co_return co_await send;
}

// ---------------------------------------------------------------- start and sign-in

void TelegramMainScreenState::initState()
{
    _initialize();   // runs on by itself
}

void TelegramMainScreenState::dispose()
{
    m_disposed = true;
    _destroy();
}

bool TelegramMainScreenState::checkCredentials()
{
    bool idOk = false;
    const int apiId = m_config.telegramApiId.trimmed().toInt(&idOk);
    static const QRegularExpression hex32(QStringLiteral("^[0-9a-fA-F]{32}$"));
    if (idOk && apiId > 0 && hex32.match(m_config.telegramApiHash.trimmed()).hasMatch()) {
        setSetupError(QString());
        return true;
    }
    // No credentials are built in: the installation supplies its own.
    setSetupError(QStringLiteral("未配置 Telegram 应用凭据：请在程序目录下的 velk.ini 中填写 telegramApiId 和 "
                                 "telegramApiHash（或构建时设置 VELK_TELEGRAM_API_ID、VELK_TELEGRAM_API_HASH）"));
    return false;
}

QCoro::Task<> TelegramMainScreenState::_initialize()
{
    if (m_client || m_disposed)
        co_return;
    if (!checkCredentials())
        co_return;
    const QString path = m_options.libraryPath.isEmpty() ? TdJson::defaultPath(appDir()) : m_options.libraryPath;
    QString error;
    const auto lib = TdJson::load(path, &error);
    if (!lib) {
        qDebug() << "TDLib 加载失败 === " << error;
        setSetupError(QStringLiteral("无法加载 TDLib：") + QFileInfo(path).fileName());
        co_return;
    }
    setPageState(QStringLiteral("loading"));
    // Quiet before the first client exists: TDLib otherwise logs its start-up to stderr.
    if (lib->execute)
        lib->execute(nullptr, R"({"@type":"setLogVerbosityLevel","new_verbosity_level":0})");

    m_client = new TdClient(lib, this);
    ++m_clientGeneration;
    if (m_eventSubscription)
        disconnect(m_eventSubscription);
    m_eventSubscription = connect(m_client, &TdClient::updateReceived, this,
                                  [this](const QJsonObject &update) { _onNewEvent(update); });
    QPointer<TelegramMainScreenState> self(this);
    try {
        auto start = m_client->initialize();
        co_await start;
        if (!self)
            co_return;
        auto quiet = request(td("setLogVerbosityLevel", {{QStringLiteral("new_verbosity_level"), 0}}),
                             QStringLiteral("ok"));
        co_await quiet;
    } catch (const TdError &e) {
        logFailure("start", e);
    }
}

QCoro::Task<> TelegramMainScreenState::_onNewEvent(QJsonObject event)
{
    const QString type = typeOf(event);
    if (type == QLatin1String("updateAuthorizationState")) {
        auto handle = _onAuthorizationState(objectOf(event, "authorization_state"));
        co_await handle;
        co_return;
    }
    _onTdUpdate(event);
}

QCoro::Task<QString> TelegramMainScreenState::_getDatabaseDirectory()
{
    // Beside the executable, or in the user's data folder when a package manager owns the
    // program's folder.
    co_return QDir(ProgramFolders::writableFolder(appDir())).filePath(QStringLiteral("database"));
}

QCoro::Task<> TelegramMainScreenState::_onAuthorizationState(QJsonObject state)
{
    const QString type = typeOf(state);
    QPointer<TelegramMainScreenState> self(this);
    try {
        if (type == QLatin1String("authorizationStateWaitTdlibParameters")) {
            auto dirTask = _getDatabaseDirectory();
            const QString databaseDirectory = co_await dirTask;
            if (!self)
                co_return;
            const QString files = m_controller ? m_controller->downloadFolder() : QString();
            const QJsonObject params = td("setTdlibParameters",
                                          {
                                              {QStringLiteral("use_test_dc"), false},
                                              {QStringLiteral("database_directory"), databaseDirectory},
                                              {QStringLiteral("files_directory"), files},
                                              {QStringLiteral("database_encryption_key"), QString()},
                                              {QStringLiteral("use_file_database"), true},
                                              {QStringLiteral("use_chat_info_database"), true},
                                              {QStringLiteral("use_message_database"), true},
                                              {QStringLiteral("use_secret_chats"), false},
                                              {QStringLiteral("api_id"), m_config.telegramApiId.trimmed().toInt()},
                                              {QStringLiteral("api_hash"), m_config.telegramApiHash.trimmed()},
                                              {QStringLiteral("system_language_code"), QStringLiteral("en")},
                                              {QStringLiteral("device_model"), QStringLiteral("VelkDownloader")},
                                              {QStringLiteral("system_version"), QStringLiteral("0.0.1")},
                                              {QStringLiteral("application_version"), QStringLiteral("0.0.1")},
                                          });
            auto send = request(params, QStringLiteral("ok"));
            co_await send;
        } else if (type == QLatin1String("authorizationStateWaitPhoneNumber")) {
            auto send = request(td("requestQrCodeAuthentication", {{QStringLiteral("other_user_ids"), QJsonArray()}}),
                                QStringLiteral("ok"));
            co_await send;
            if (!self)
                co_return;
            setPageState(QStringLiteral("qrcode"));
        } else if (type == QLatin1String("authorizationStateWaitOtherDeviceConfirmation")) {
            setPageState(QStringLiteral("qrcode"));
            setQrLink(state.value(QLatin1String("link")).toString());
        } else if (type == QLatin1String("authorizationStateReady")) {
            setPageState(QStringLiteral("ready"));
            auto getMe = request(td("getMe"), QStringLiteral("user"));
            const std::optional<QJsonObject> user = co_await getMe;
            if (!self || !user)
                co_return;
            const QJsonObject photo = objectOf(*user, "profile_photo");
            if (!photo.isEmpty())
                _loadMyAvatar(objectOf(photo, "big"));   // without waiting
            m_myUserId = idOf(*user);
            m_myFirstName = user->value(QLatin1String("first_name")).toString();
            m_myLastName = user->value(QLatin1String("last_name")).toString();
            emit myUserChanged();
            auto chats = _getChats();
            co_await chats;
        } else if (type == QLatin1String("authorizationStateClosed")) {
            // A closed client is of no further use; a fresh one starts from the beginning
            // and announces its chats anew.
            _destroy();
            m_chatList->clear();
            _initialize();
        }
    } catch (const TdError &e) {
        // The handler ends; the page stays and later updates are still handled.
        if (self)
            logFailure(qPrintable(type), e);
    }
}

QCoro::Task<> TelegramMainScreenState::_loadMyAvatar(QJsonObject file)
{
    QPointer<TelegramMainScreenState> self(this);
    auto down = _downFile(file);
    const QString path = co_await down;
    if (!self || path.isEmpty())
        co_return;
    m_myAvatarPath = path;
    emit myAvatarPathChanged();
}

QCoro::Task<> TelegramMainScreenState::logOut()
{
    if (m_client) {
        // Not waited for: the client is torn down right after.
        [](QCoro::Task<std::optional<QJsonObject>> send) -> QCoro::Task<> {
            try {
                co_await send;
            } catch (const TdError &) {
            }
        }(request(td("logOut"), QString()));
    }
    emit drawerCloseRequested();
    m_myFirstName.clear();
    m_myLastName.clear();
    m_myUserId = 0;
    emit myUserChanged();
    if (!m_myAvatarPath.isEmpty()) {
        m_myAvatarPath.clear();
        emit myAvatarPathChanged();
    }
    setQrLink(QString());
    m_chatList->clear();
    setMsgContent(QString());
    setPageState(QStringLiteral("loading"));
    _destroy();

    QPointer<TelegramMainScreenState> self(this);
    co_await QCoro::sleepFor(std::chrono::milliseconds(m_options.timings.logOutPauseMs));
    if (!self)
        co_return;
    auto start = _initialize();
    co_await start;
}

void TelegramMainScreenState::_destroy()
{
    if (m_client) {
        m_client->destroy();
        // Possibly called from inside the client's own update signal.
        m_client->deleteLater();
    }
    if (m_eventSubscription)
        disconnect(m_eventSubscription);
    m_eventSubscription = {};
    m_client = nullptr;
}

// ---------------------------------------------------------------- chats and history

QCoro::Task<> TelegramMainScreenState::_getChats()
{
    try {
        auto send = request(td("getChats", {{QStringLiteral("chat_list"), QJsonValue::Null},
                                            {QStringLiteral("limit"), kChatLimit}}),
                            QStringLiteral("chats"));
        co_await send;
    } catch (const TdError &e) {
        logFailure("getChats", e);
    }
}

void TelegramMainScreenState::_onTdUpdate(const QJsonObject &update)
{
    const QString type = typeOf(update);
    if (type == QLatin1String("updateNewChat"))
        _addAnnouncedChat(idOf(objectOf(update, "chat")));
    else if (type == QLatin1String("updateNewMessage"))
        _onNewMessage(objectOf(update, "message"));
    else if (type == QLatin1String("updateChatLastMessage"))
        _onChatLastMessage(update);
    else if (type == QLatin1String("updateFile"))
        updateFile(update);
}

QCoro::Task<> TelegramMainScreenState::_addAnnouncedChat(qint64 chatId)
{
    QPointer<TelegramMainScreenState> self(this);
    const quint64 client = m_clientGeneration;
    try {
        auto send = request(td("getChat", {{QStringLiteral("chat_id"), chatId}}), QStringLiteral("chat"));
        const std::optional<QJsonObject> chat = co_await send;
        if (!self || !chat || client != m_clientGeneration)
            co_return;
        // A link may have listed it while the reply was on its way (TDLib announces a chat
        // before the reply that names it).
        if (m_chatList->indexOfId(idOf(*chat)) >= 0)
            co_return;
        m_chatList->insert(m_chatList->count(), *chat);
    } catch (const TdError &e) {
        if (self)
            logFailure("getChat", e);   // the chat is not listed
    }
}

void TelegramMainScreenState::_onNewMessage(const QJsonObject &message)
{
    if (!m_currentChat || idOf(message, "chat_id") != currentChatId())
        return;
    m_messageList->insert(0, message);
}

void TelegramMainScreenState::_onChatLastMessage(const QJsonObject &update)
{
    const int row = m_chatList->indexOfId(idOf(update, "chat_id"));
    if (row < 0)
        return;
    // The listed objects are never edited in place: a copy takes the old one's place.
    QJsonObject copy = m_chatList->at(row);
    const QJsonValue last = update.value(QLatin1String("last_message"));
    if (last.isObject())
        copy.insert(QStringLiteral("last_message"), last);
    if (row != 0)
        m_chatList->move(row, 0);
    m_chatList->replace(0, copy);
}

void TelegramMainScreenState::clickChat(const QJsonObject &chat, qint64 fromMessageId)
{
    m_currentChat = chat;
    ++m_historyGeneration;
    emit currentChatChanged();
    getChatHistory(idOf(chat), fromMessageId);   // without waiting
}

void TelegramMainScreenState::clearCurrentChat()
{
    if (!m_currentChat)
        return;
    m_currentChat.reset();
    ++m_historyGeneration;
    m_messageList->clear();
    emit currentChatChanged();
}

QCoro::Task<> TelegramMainScreenState::getChatHistory(qint64 chatId, qint64 fromMessageId, int offset)
{
    if (!m_currentChat || chatId != currentChatId())
        co_return;
    const bool firstPage = fromMessageId == 0;
    if (firstPage) {
        ++m_historyGeneration;
        m_messageList->clear();
    }
    const quint64 generation = m_historyGeneration;
    QPointer<TelegramMainScreenState> self(this);
    std::optional<QJsonObject> reply;
    try {
        auto send = request(td("getChatHistory", {{QStringLiteral("chat_id"), chatId},
                                                  {QStringLiteral("from_message_id"), fromMessageId},
                                                  {QStringLiteral("offset"), offset},
                                                  {QStringLiteral("limit"), kHistoryLimit},
                                                  {QStringLiteral("only_local"), false}}),
                            QStringLiteral("messages"));
        reply = co_await send;
    } catch (const TdError &e) {
        if (self)
            logFailure("getChatHistory", e);   // the list keeps what it had
        co_return;
    }
    if (!self)
        co_return;
    const bool stillHere = m_currentChat && currentChatId() == chatId && generation == m_historyGeneration;
    const QJsonArray messages = reply ? reply->value(QLatin1String("messages")).toArray() : QJsonArray();
    if (reply && reply->value(QLatin1String("total_count")).toInteger() > 0 && stillHere) {
        QList<QJsonObject> page;
        page.reserve(messages.size());
        for (const QJsonValue &m : messages)
            page << m.toObject();
        m_messageList->append(page);
    }
    // TDLib sometimes answers a first page with only the newest message while it fetches
    // the rest: ask again until more arrive or the user moves on.
    if (firstPage && reply && messages.size() == 1 && stillHere) {
        co_await QCoro::sleepFor(std::chrono::milliseconds(m_options.timings.historyRepeatMs));
        if (!self || generation != m_historyGeneration)
            co_return;
        getChatHistory(chatId, 0, -1);
    }
}

QCoro::Task<> TelegramMainScreenState::searchSubmit(QString text)
{
    if (text.isEmpty())
        co_return;
    static const QRegularExpression trailingSlashes(QStringLiteral("/+$"));
    text.remove(trailingSlashes);
    const std::optional<QString> link = Utils::isUrl(text);
    if (!link) {
        m_notifier->showToast(QStringLiteral("不是有效Url"));
        co_return;
    }
    QString prefix = m_config.telegramPrefix;
    if (!prefix.endsWith(QLatin1Char('/')))
        prefix += QLatin1Char('/');
    const QStringList pieces = link->split(prefix);
    if (pieces.size() < 2) {
        m_notifier->showToast(QStringLiteral("不是有效Url"));
        co_return;
    }
    if (pieces.at(1).split(QLatin1Char('/')).size() == 1) {
        parseTgUrl(*link);
        co_return;
    }
    auto open = getMessageFromUrl(*link);
    co_await open;
}

QCoro::Task<> TelegramMainScreenState::parseTgUrl(QString url)
{
    const QString username = url.split(QLatin1Char('/')).constLast();
    QPointer<TelegramMainScreenState> self(this);
    std::optional<QJsonObject> chat;
    try {
        auto send = request(td("searchPublicChat", {{QStringLiteral("username"), username}}), QStringLiteral("chat"));
        chat = co_await send;
    } catch (const TdError &e) {
        if (self)
            logFailure("searchPublicChat", e);
    }
    if (!self)
        co_return;
    if (!chat) {
        m_notifier->showToast(QStringLiteral("用户不存在"));
        co_return;
    }
    const int row = m_chatList->indexOfId(idOf(*chat));
    if (row >= 0) {
        m_chatList->move(row, 0);
    } else {
        m_chatList->insert(0, *chat);
    }
    clickChat(m_chatList->at(0));
}

QCoro::Task<> TelegramMainScreenState::getMessageFromUrl(QString url)
{
    QPointer<TelegramMainScreenState> self(this);
    std::optional<QJsonObject> info;
    try {
        auto send = request(td("getMessageLinkInfo", {{QStringLiteral("url"), url}}), QStringLiteral("messageLinkInfo"));
        info = co_await send;
    } catch (const TdError &e) {
        if (self)
            logFailure("getMessageLinkInfo", e);
        info.reset();
    }
    if (!self)
        co_return;
    const QJsonValue message = info ? info->value(QLatin1String("message")) : QJsonValue();
    if (!info || !message.isObject()) {
        m_notifier->showToast(QStringLiteral("无效信息"));
        co_return;
    }
    const qint64 chatId = idOf(*info, "chat_id");
    if (m_chatList->indexOfId(chatId) < 0) {
        // Announced just before this reply, its own getChat still on the way: TDLib knows it.
        std::optional<QJsonObject> chat;
        try {
            auto send = request(td("getChat", {{QStringLiteral("chat_id"), chatId}}), QStringLiteral("chat"));
            chat = co_await send;
        } catch (const TdError &e) {
            if (self)
                logFailure("getChat", e);
        }
        if (!self)
            co_return;
        if (!chat) {
            m_notifier->showToast(QStringLiteral("无效信息"));
            co_return;
        }
        if (m_chatList->indexOfId(chatId) < 0)
            m_chatList->insert(0, *chat);
    }
    const int row = m_chatList->indexOfId(chatId);
    m_chatList->move(row, 0);
    m_messageList->clear();
    clickChat(m_chatList->at(0), idOf(message.toObject()));
}

// ---------------------------------------------------------------- media

QVariantMap TelegramMainScreenState::createOrGetDownloadMap(const QJsonObject &file, const QString &fileName,
                                                            const QString &fileType, std::optional<int> duration)
{
    const qint64 id = idOf(file);
    if (m_downloadMaps->contains(id))
        return m_downloadMaps->get(id);
    const QJsonObject local = objectOf(file, "local");
    const qint64 size = file.value(QLatin1String("size")).toInteger();
    const bool completed = local.value(QLatin1String("is_downloading_completed")).toBool();
    QVariantMap record{
        {QStringLiteral("id"), id},
        {QStringLiteral("size"), size},
        {QStringLiteral("downloadedSize"), completed ? size : qint64(0)},
        {QStringLiteral("isDownloadingCompleted"), completed},
        {QStringLiteral("isDownloadingActive"), local.value(QLatin1String("is_downloading_active")).toBool()},
        {QStringLiteral("path"), local.value(QLatin1String("path")).toString()},
        {QStringLiteral("fileName"), fileName},
        {QStringLiteral("fileType"), fileType},
        {QStringLiteral("progress"), 0.0},
        {QStringLiteral("duration"), duration ? QVariant(*duration) : QVariant()},
        {QStringLiteral("durationStr"),
         duration && *duration >= 1 ? Utils::secondsToHMSTime(*duration) : QString()},
        {QStringLiteral("sizeStr"), Utils::formatBytes(size)},
    };
    m_downloadMaps->append(record);
    return record;
}

QCoro::Task<QString> TelegramMainScreenState::_downFile(QJsonObject file)
{
    if (file.isEmpty())
        co_return QString();
    const QJsonObject local = objectOf(file, "local");
    const QString path = local.value(QLatin1String("path")).toString();
    if (local.value(QLatin1String("is_downloading_completed")).toBool() && !path.isEmpty()
        && QFileInfo::exists(path))
        co_return path;
    QPointer<TelegramMainScreenState> self(this);
    try {
        auto send = request(td("downloadFile", {{QStringLiteral("file_id"), idOf(file)},
                                                {QStringLiteral("priority"), 1},
                                                {QStringLiteral("offset"), 0},
                                                {QStringLiteral("limit"), 0},
                                                {QStringLiteral("synchronous"), true}}),
                            QStringLiteral("file"));
        const std::optional<QJsonObject> done = co_await send;
        if (!done)
            co_return QString();
        co_return objectOf(*done, "local").value(QLatin1String("path")).toString();
    } catch (const TdError &e) {
        if (self)
            logFailure("downloadFile", e);
    }
    co_return QString();
}

void TelegramMainScreenState::updateFile(const QJsonObject &update)
{
    const QJsonObject file = objectOf(update, "file");
    const qint64 id = idOf(file);
    if (!m_downloadMaps->contains(id))
        return;
    const QJsonObject local = objectOf(file, "local");
    const qint64 size = file.value(QLatin1String("size")).toInteger();
    const qint64 downloaded = local.value(QLatin1String("downloaded_size")).toInteger();
    // A size of 0 is not known yet: no fraction until it is.
    const double progress = size > 0 ? double(downloaded) / double(size) : 0.0;
    m_downloadMaps->update(id, {
                                   {QStringLiteral("progress"), progress},
                                   {QStringLiteral("downloadedSize"), downloaded},
                                   {QStringLiteral("isDownloadingCompleted"),
                                    local.value(QLatin1String("is_downloading_completed")).toBool()},
                                   {QStringLiteral("isDownloadingActive"),
                                    local.value(QLatin1String("is_downloading_active")).toBool()},
                                   {QStringLiteral("path"), local.value(QLatin1String("path")).toString()},
                               });
}

QVariantMap TelegramMainScreenState::showChatPhoto(const QJsonObject &file)
{
    const QVariantMap record = createOrGetDownloadMap(file, QString(), QStringLiteral("image"));
    if (!record.value(QStringLiteral("isDownloadingCompleted")).toBool())
        _downFile(file);   // asked again at every build until it completes
    return record;
}

QVariantMap TelegramMainScreenState::showMessagePhoto(const QJsonObject &file)
{
    const QVariantMap record = createOrGetDownloadMap(file, QString(), QStringLiteral("image"));
    if (!record.value(QStringLiteral("isDownloadingCompleted")).toBool()
        && !record.value(QStringLiteral("isDownloadingActive")).toBool())
        _downFile(file);
    return record;
}

QString TelegramMainScreenState::showVideoThumbnail(const QJsonObject &file)
{
    const QString key = QString::number(idOf(file));
    if (m_thumbPaths.contains(key))
        return m_thumbPaths.value(key).toString();
    const QJsonObject local = objectOf(file, "local");
    if (local.value(QLatin1String("is_downloading_completed")).toBool()) {
        const QString path = local.value(QLatin1String("path")).toString();
        m_thumbPaths.insert(key, path);
        emit thumbPathsChanged();
        return path;
    }
    if (!local.value(QLatin1String("is_downloading_active")).toBool())
        _loadThumbnail(file);
    return QString();
}

QCoro::Task<> TelegramMainScreenState::_loadThumbnail(QJsonObject file)
{
    QPointer<TelegramMainScreenState> self(this);
    auto down = _downFile(file);
    const QString path = co_await down;
    if (!self || path.isEmpty())
        co_return;
    m_thumbPaths.insert(QString::number(idOf(file)), path);
    emit thumbPathsChanged();
}

void TelegramMainScreenState::downloadVideo(const QJsonObject &file, const QString &fileName, int duration)
{
    createOrGetDownloadMap(file, fileName, QStringLiteral("video"), duration);
    _downFile(file);   // without waiting; updateFile moves the ring
    m_downloadMaps->update(idOf(file), {{QStringLiteral("isDownloadingCompleted"), false},
                                        {QStringLiteral("isDownloadingActive"), true}});
}

QByteArray TelegramMainScreenState::miniThumb(qint64 messageId, const QString &base64Data)
{
    auto it = m_miniThumbCache.constFind(messageId);
    if (it != m_miniThumbCache.constEnd())
        return it.value();
    const QByteArray bytes = QByteArray::fromBase64(base64Data.toLatin1());
    m_miniThumbCache.insert(messageId, bytes);
    return bytes;
}

QImage TelegramMainScreenState::miniThumbImage(qint64 messageId, const QString &base64Data)
{
    auto it = m_miniThumbImages.constFind(messageId);
    if (it != m_miniThumbImages.constEnd())
        return it.value();
    // A broken picture is remembered as null, so it is not decoded again either.
    const QImage image = QImage::fromData(miniThumb(messageId, base64Data));
    m_miniThumbImages.insert(messageId, image);
    return image;
}

// ---------------------------------------------------------------- what the views draw

QColor TelegramMainScreenState::_getColorFromName(const QString &name)
{
    const QByteArray digest = QCryptographicHash::hash(name.toUtf8(), QCryptographicHash::Md5);
    return QColor(quint8(digest.at(0)), quint8(digest.at(1)), quint8(digest.at(2)));
}

QString TelegramMainScreenState::firstCharacter(const QString &title)
{
    if (title.isEmpty())
        return QString();
    return title.left(title.at(0).isHighSurrogate() && title.size() > 1 ? 2 : 1);
}

bool TelegramMainScreenState::isChannel(const QJsonObject &chat)
{
    const QJsonObject type = objectOf(chat, "type");
    return typeOf(type) == QLatin1String("chatTypeSupergroup") && type.value(QLatin1String("is_channel")).toBool();
}

bool TelegramMainScreenState::canSendBasicMessages(const QJsonObject &chat)
{
    return objectOf(chat, "permissions").value(QLatin1String("can_send_basic_messages")).toBool();
}

QVariantMap TelegramMainScreenState::chatPreview(const QJsonObject &chat)
{
    const QJsonObject last = objectOf(chat, "last_message");
    const QJsonObject content = objectOf(last, "content");
    const QString type = typeOf(content);
    QVariantMap preview{{QStringLiteral("kind"), QStringLiteral("other")},
                        {QStringLiteral("text"), QStringLiteral("其他消息")},
                        {QStringLiteral("messageId"), idOf(last)},
                        {QStringLiteral("thumbData"), QString()}};
    if (type == QLatin1String("messageText")) {
        preview.insert(QStringLiteral("kind"), QStringLiteral("text"));
        preview.insert(QStringLiteral("text"), formattedText(content, "text"));
    } else if (type == QLatin1String("messagePhoto") || type == QLatin1String("messageVideo")) {
        const bool photo = type == QLatin1String("messagePhoto");
        const QJsonObject media = objectOf(content, photo ? "photo" : "video");
        preview.insert(QStringLiteral("kind"), photo ? QStringLiteral("photo") : QStringLiteral("video"));
        preview.insert(QStringLiteral("text"), formattedText(content, "caption"));
        preview.insert(QStringLiteral("thumbData"), objectOf(media, "minithumbnail").value(QLatin1String("data")).toString());
    } else if (type == QLatin1String("messageCustomServiceAction")) {
        preview.insert(QStringLiteral("kind"), QStringLiteral("service"));
        preview.insert(QStringLiteral("text"), QStringLiteral("系统消息"));
    }
    // Previews are one line: the row cuts them, a line break would hide the rest.
    preview.insert(QStringLiteral("text"), preview.value(QStringLiteral("text")).toString().replace(QLatin1Char('\n'), QLatin1Char(' ')));
    return preview;
}

bool TelegramMainScreenState::isOwnMessage(const QJsonObject &message, qint64 myUserId)
{
    const QJsonObject sender = objectOf(message, "sender_id");
    return typeOf(sender) == QLatin1String("messageSenderUser") && myUserId != 0
        && idOf(sender, "user_id") == myUserId;
}

QVariantMap TelegramMainScreenState::buildChatMsgInfo(const QJsonObject &message, qint64 myUserId)
{
    const QJsonObject content = objectOf(message, "content");
    const QString type = typeOf(content);
    QVariantMap entry{{QStringLiteral("kind"), QStringLiteral("other")},
                      {QStringLiteral("own"), isOwnMessage(message, myUserId)},
                      {QStringLiteral("text"), QStringLiteral("其他消息")},
                      {QStringLiteral("caption"), QString()}};
    if (type == QLatin1String("messageText")) {
        entry.insert(QStringLiteral("kind"), QStringLiteral("text"));
        entry.insert(QStringLiteral("text"), formattedText(content, "text"));
    } else if (type == QLatin1String("messagePhoto")) {
        // The largest size by area; TDLib lists them smallest first, but that is not promised.
        QJsonObject best;
        qint64 bestArea = -1;
        for (const QJsonValue &v : objectOf(content, "photo").value(QLatin1String("sizes")).toArray()) {
            const QJsonObject size = v.toObject();
            const qint64 area = size.value(QLatin1String("width")).toInteger() * size.value(QLatin1String("height")).toInteger();
            if (area >= bestArea) {
                best = size;
                bestArea = area;
            }
        }
        entry.insert(QStringLiteral("kind"), QStringLiteral("photo"));
        entry.insert(QStringLiteral("text"), QString());
        entry.insert(QStringLiteral("caption"), formattedText(content, "caption"));
        entry.insert(QStringLiteral("file"), objectOf(best, "photo"));
        entry.insert(QStringLiteral("width"), best.value(QLatin1String("width")).toInt());
        entry.insert(QStringLiteral("height"), best.value(QLatin1String("height")).toInt());
    } else if (type == QLatin1String("messageVideo")) {
        const QJsonObject video = objectOf(content, "video");
        const QJsonObject thumbnail = objectOf(video, "thumbnail");
        entry.insert(QStringLiteral("kind"), QStringLiteral("video"));
        entry.insert(QStringLiteral("text"), QString());
        entry.insert(QStringLiteral("caption"), formattedText(content, "caption"));
        entry.insert(QStringLiteral("file"), objectOf(video, "video"));
        entry.insert(QStringLiteral("fileName"), video.value(QLatin1String("file_name")).toString());
        entry.insert(QStringLiteral("duration"), video.value(QLatin1String("duration")).toInt());
        entry.insert(QStringLiteral("thumbFile"), objectOf(thumbnail, "file"));
        entry.insert(QStringLiteral("width"), thumbnail.value(QLatin1String("width")).toInt());
        entry.insert(QStringLiteral("height"), thumbnail.value(QLatin1String("height")).toInt());
    }
    return entry;
}

QVariantMap TelegramMainScreenState::showVideo(const QJsonObject &file, const QString &fileName, int duration)
{
    return createOrGetDownloadMap(file, fileName, QStringLiteral("video"), duration);
}

void TelegramMainScreenState::copyAuthorLink()
{
    if (auto *clipboard = QGuiApplication::clipboard()) {
        clipboard->setText(kAuthorLink);
        m_notifier->showSuccess(kAuthorLink + QStringLiteral(" 复制成功"));
    }
    parseTgUrl(kAuthorLink);   // without waiting
}

void TelegramMainScreenState::submitMsgContent()
{
    const QString text = m_msgContent;
    setMsgContent(QString());
    sendTgTextMsg(text);   // without waiting
}

QCoro::Task<> TelegramMainScreenState::sendTgTextMsg(QString text)
{
    const QString trimmed = text.trimmed();
    if (text.isEmpty() || !m_currentChat)
        co_return;
    const QJsonObject content = td(
        "inputMessageText",
        {{QStringLiteral("text"), td("formattedText", {{QStringLiteral("text"), trimmed},
                                                        {QStringLiteral("entities"), QJsonArray()}})},
         {QStringLiteral("clear_draft"), false}});
    auto send = request(td("sendMessage", {{QStringLiteral("chat_id"), currentChatId()},
                                           {QStringLiteral("message_thread_id"), 0},
                                           {QStringLiteral("input_message_content"), content}}),
                        QString());
    // Not waited for: the sent message arrives as updateNewMessage.
    [](QCoro::Task<std::optional<QJsonObject>> t) -> QCoro::Task<> {
        try {
            co_await t;
        } catch (const TdError &e) {
            logFailure("sendMessage", e);
        }
    }(std::move(send));
}
