/*
 * Joins the Telegram screen to three helpers: the session, the files and the chats. setUp()
 * creates them and wires the session's signals, so that signing in loads the chats, a closed
 * client clears them, and each update goes to either the files or the chats. Most getters and
 * actions hand straight on to a helper, while small screen state such as the draft, the search
 * text and the avatar path is kept here. setUp() has to run before those getters and actions, as
 * they use the helpers without a null check.
 */
#include "telegram/telegrammainscreenstate.h"

#include "context/appcontext.h"

#include "app/notifier.h"
#include "controller/commoncontroller.h"
#include "telegram/tdvalues.h"
#include "telegram/tgchats.h"
#include "telegram/tgfiles.h"
#include "telegram/tgformat.h"
#include "telegram/tgsession.h"

#include <QClipboard>
#include <QGuiApplication>

namespace {
// The folder is asked for at each call, so a later change of it is seen. The QPointer turns the
// call into an empty string once the controller is gone, instead of reading a deleted object.
std::function<QString()> folderOf(CommonController *controller)
{
    QPointer<CommonController> source(controller);
    return [source] { return source ? source->downloadFolder() : QString(); };
}
} // namespace

// Creates no helpers; an object made this way is usable only after classBegin().
TelegramMainScreenState::TelegramMainScreenState(QObject *parent)
    : QObject(parent)
{
}

// Takes its dependencies as arguments and sets up at once, so it needs neither an AppContext nor
// classBegin().
TelegramMainScreenState::TelegramMainScreenState(const AppConfig &config, std::function<QString()> downloadFolder,
                                                 Notifier &notifier, const Options &options, QObject *parent)
    : QObject(parent)
{
    setUp(config, std::move(downloadFolder), notifier, options);
}

// The QML engine calls this after construction but before it sets any property, so the helpers
// exist by the time bindings read the getters.
void TelegramMainScreenState::classBegin()
{
    AppContext &context = AppContext::require(this, "TelegramMainScreenState");
    setUp(context.config(), folderOf(&context.controller()), context.notifier(), context.telegram());
}

void TelegramMainScreenState::setUp(const AppConfig &config, std::function<QString()> downloadFolder,
                                    Notifier &notifier, const Options &options)
{
    m_notifier = &notifier;
    // The session comes first because the files and the chats are both built on its pointer.
    m_session = new TgSession(config, options.libraryPath, options.timings.logOutPauseMs, std::move(downloadFolder),
                              this);
    m_files = new TgFiles(m_session, this);
    m_chats = new TgChats(m_session, m_notifier, config.telegramPrefix,
                          {kChatLimit, kHistoryLimit, options.timings.historyRepeatMs}, this);

    connect(m_session, &TgSession::pageStateChanged, this, &TelegramMainScreenState::pageStateChanged);
    connect(m_session, &TgSession::qrLinkChanged, this, &TelegramMainScreenState::qrLinkChanged);
    connect(m_session, &TgSession::setupErrorChanged, this, &TelegramMainScreenState::setupErrorChanged);
    connect(m_session, &TgSession::myUserChanged, this, &TelegramMainScreenState::myUserChanged);
    // The returned task is dropped; the coroutine runs on to its end without it.
    connect(m_session, &TgSession::profilePhotoAnnounced, this, [this](const QJsonObject &file) { loadMyAvatar(file); });
    // With m_chats as the context object, the connection ends when the chats object does.
    connect(m_session, &TgSession::signedIn, m_chats, [this] { m_chats->loadChats(); });
    connect(m_session, &TgSession::clientClosed, m_chats, &TgChats::clear);
    // Splits the stream by "@type": "updateFile" goes to the files, everything else to the chats,
    // so no update reaches both.
    connect(m_session, &TgSession::updateReceived, this, [this](const QJsonObject &update) {
        if (update.value(QLatin1String("@type")).toString() == QLatin1String("updateFile"))
            m_files->onFileUpdate(update);
        else
            m_chats->onUpdate(update);
    });
    connect(m_chats, &TgChats::currentChatChanged, this, &TelegramMainScreenState::currentChatChanged);
    connect(m_files, &TgFiles::thumbPathsChanged, this, &TelegramMainScreenState::thumbPathsChanged);
}

TelegramMainScreenState::~TelegramMainScreenState()
{
    // Runs before QObject's destructor deletes the children, so the files and chats still exist
    // while the session shuts down. The check covers an object destroyed before setUp() ran.
    if (m_session)
        m_session->dispose();
}

QString TelegramMainScreenState::pageState() const { return m_session->pageState(); }
QString TelegramMainScreenState::qrLink() const { return m_session->qrLink(); }
qint64 TelegramMainScreenState::myUserId() const { return m_session->myUserId(); }
QString TelegramMainScreenState::myFirstName() const { return m_session->myFirstName(); }
QString TelegramMainScreenState::myLastName() const { return m_session->myLastName(); }
QString TelegramMainScreenState::setupError() const { return m_session->setupError(); }
TdClient *TelegramMainScreenState::client() const { return m_session->client(); }
TdObjectListModel *TelegramMainScreenState::chatList() const { return m_chats->chatList(); }
TdObjectListModel *TelegramMainScreenState::messageList() const { return m_chats->messageList(); }
// Without an open chat this is an empty object, so currentChatTitle() gives an empty string.
// hasCurrentChat() tells that case from a chat that merely lacks a field.
QJsonObject TelegramMainScreenState::currentChat() const { return m_chats->currentChat().value_or(QJsonObject()); }
bool TelegramMainScreenState::hasCurrentChat() const { return m_chats->currentChat().has_value(); }
qint64 TelegramMainScreenState::currentChatId() const { return m_chats->currentChatId(); }
QString TelegramMainScreenState::currentChatTitle() const
{
    return currentChat().value(QLatin1String("title")).toString();
}
qint64 TelegramMainScreenState::currentChatPhotoFileId() const
{
    // idOf() reads a missing id as 0, so 0 stands for "no photo file".
    return TdValues::idOf(TgChats::photoFileOf(currentChat()));
}
bool TelegramMainScreenState::canSendMessages() const
{
    // The first test keeps the empty object of "no chat" away from the permission check.
    return hasCurrentChat() && TgFormat::canSendBasicMessages(currentChat());
}
TgDownloadListModel *TelegramMainScreenState::downloadMaps() const { return m_files->records(); }
QVariantMap TelegramMainScreenState::thumbPaths() const { return m_files->thumbPaths(); }

void TelegramMainScreenState::setHoverIndex(int v)
{
    // An unchanged value emits nothing, so a binding that writes the value back does not loop.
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

// Stores the draft without one leading line break: "\nhi" becomes "hi", while "\n\nhi" keeps its
// second break.
void TelegramMainScreenState::setMsgContent(const QString &v)
{
    // A line break at the very start is dropped (the Enter that sent the last text).
    const QString text = v.startsWith(QLatin1Char('\n')) ? v.mid(1) : v;
    // Compared after the trim. With an empty draft, a lone "\n" trims to "" and changes nothing
    // here, yet the signal still has to go out so that the text box reads the value again.
    if (m_msgContent == text) {
        if (text != v)
            emit msgContentChanged();   // the box still shows the break: tell it
        return;
    }
    m_msgContent = text;
    emit msgContentChanged();
}

// ---------------------------------------------------------------- start and sign-in

void TelegramMainScreenState::initState()
{
    start();   // runs on by itself
}

QCoro::Task<> TelegramMainScreenState::start()
{
    // Not a coroutine itself: the session's task is passed on, so a caller can await it or, like
    // initState(), drop it.
    return m_session->start();
}

void TelegramMainScreenState::dispose()
{
    // The destructor calls the session's dispose() as well, so that method has to bear a second
    // call.
    m_session->dispose();
}

// `file` is taken by value because the coroutine outlives the signal that delivered it; a
// reference could dangle once the coroutine suspends.
QCoro::Task<> TelegramMainScreenState::loadMyAvatar(QJsonObject file)
{
    QPointer<TelegramMainScreenState> self(this);
    auto down = m_files->fetch(file);
    const QString path = co_await down;
    // This object may have been destroyed during the wait, so `self` is tested before any member
    // is touched. An empty path leaves the present avatar as it is.
    if (!self || path.isEmpty())
        co_return;
    m_myAvatarPath = path;
    emit myAvatarPathChanged();
}

// Empties the screen first and waits for the session last, so the avatar, chats and draft are gone
// at once, however long the log-out takes. No member is used after the co_await, which is why
// there is no QPointer guard as in loadMyAvatar(). Code added after the wait would need one.
QCoro::Task<> TelegramMainScreenState::logOut()
{
    emit drawerCloseRequested();
    if (!m_myAvatarPath.isEmpty()) {
        m_myAvatarPath.clear();
        emit myAvatarPathChanged();
    }
    m_chats->clear();
    setMsgContent(QString());
    auto out = m_session->logOut();
    co_await out;
}

// ---------------------------------------------------------------- chats

void TelegramMainScreenState::clickChat(qint64 chatId, qint64 fromMessageId)
{
    m_chats->clickChat(chatId, fromMessageId);
}

void TelegramMainScreenState::clearCurrentChat()
{
    m_chats->clearCurrentChat();
}

QCoro::Task<> TelegramMainScreenState::searchSubmit(QString text)
{
    return m_chats->openLink(std::move(text));
}

// The success notice depends on the clipboard being there; the chat is opened either way.
void TelegramMainScreenState::copyAuthorLink()
{
    if (auto *clipboard = QGuiApplication::clipboard()) {
        clipboard->setText(kAuthorLink);
        m_notifier->showSuccess(kAuthorLink + QStringLiteral(" 复制成功"));
    }
    m_chats->openPublicChat(kAuthorLink);   // without waiting
}

void TelegramMainScreenState::submitMsgContent()
{
    // Copied first, because the next line empties m_msgContent. The box is therefore already clear
    // when sendText() starts.
    const QString text = m_msgContent;
    setMsgContent(QString());
    m_chats->sendText(text);
}

// ---------------------------------------------------------------- media

QVariantMap TelegramMainScreenState::createOrGetDownloadMap(const QJsonObject &file, const QString &fileName,
                                                            const QString &fileType, std::optional<int> duration)
{
    return m_files->recordFor(file, fileName, fileType, duration);
}

QCoro::Task<QString> TelegramMainScreenState::fetchFile(QJsonObject file)
{
    return m_files->fetch(std::move(file));
}

QVariantMap TelegramMainScreenState::showChatPhoto(qint64 chatId)
{
    const std::optional<QJsonObject> file = m_chats->chatPhotoFile(chatId);
    // A chat without a known photo file gives an empty map, and the files helper is not asked.
    return file ? m_files->showChatPhoto(*file) : QVariantMap();
}

QVariantMap TelegramMainScreenState::showMessagePhoto(const QJsonObject &file)
{
    return m_files->showMessagePhoto(file);
}

QString TelegramMainScreenState::showVideoThumbnail(const QJsonObject &file)
{
    return m_files->showVideoThumbnail(file);
}

void TelegramMainScreenState::downloadVideo(const QJsonObject &file, const QString &fileName, int duration)
{
    m_files->downloadVideo(file, fileName, duration);
}

// Finds a message of the open chat's list by id and returns a copy, which stays valid when the
// list changes afterwards. The overloads that take a message id build on it, and for an id that is
// not listed they return an empty value or do nothing.
std::optional<QJsonObject> TelegramMainScreenState::listedMessage(qint64 messageId) const
{
    const TdObjectListModel *list = m_chats->messageList();
    const int row = list->indexOfId(messageId);
    if (row < 0)
        return std::nullopt;
    return list->at(row);
}

// QML knows rows by id and never holds the object, so this overload looks up the message, takes
// its file and calls the overload for file objects.
QVariantMap TelegramMainScreenState::showMessagePhoto(qint64 messageId)
{
    const std::optional<QJsonObject> message = listedMessage(messageId);
    return message ? showMessagePhoto(TgFormat::messageFile(*message)) : QVariantMap();
}

QString TelegramMainScreenState::showVideoThumbnail(qint64 messageId)
{
    const std::optional<QJsonObject> message = listedMessage(messageId);
    return message ? showVideoThumbnail(TgFormat::messageThumbFile(*message)) : QString();
}

void TelegramMainScreenState::downloadVideo(qint64 messageId)
{
    if (const std::optional<QJsonObject> message = listedMessage(messageId)) {
        // The entry supplies only the name and the duration; the file object itself comes from the
        // message.
        const QVariantMap entry = TgFormat::messageEntry(*message, 0);
        downloadVideo(TgFormat::messageFile(*message), entry.value(QStringLiteral("fileName")).toString(),
                      entry.value(QStringLiteral("duration")).toInt());
    }
}

// Picks the same file, name and duration as downloadVideo(), but returns the file's record to the
// caller instead of calling the helper's downloadVideo().
QVariantMap TelegramMainScreenState::showVideo(qint64 messageId)
{
    const std::optional<QJsonObject> message = listedMessage(messageId);
    if (!message)
        return {};
    const QVariantMap entry = TgFormat::messageEntry(*message, 0);
    return showVideo(TgFormat::messageFile(*message), entry.value(QStringLiteral("fileName")).toString(),
                     entry.value(QStringLiteral("duration")).toInt());
}

QImage TelegramMainScreenState::miniThumbImage(qint64 messageId, const QString &base64Data)
{
    return m_files->miniThumbImage(messageId, base64Data);
}

QVariantMap TelegramMainScreenState::showVideo(const QJsonObject &file, const QString &fileName, int duration)
{
    // The same record call as createOrGetDownloadMap(), with the type fixed to "video". The
    // duration is always passed: an entry without one arrives here as 0, not as an absent value.
    return m_files->recordFor(file, fileName, QStringLiteral("video"), duration);
}

// ---------------------------------------------------------------- what the views draw

QColor TelegramMainScreenState::colorFromName(const QString &name) { return TgFormat::colorFromName(name); }
// Like colorFromName(), this uses none of the helpers, so it works even before setUp().
QString TelegramMainScreenState::firstCharacter(const QString &title) { return TgFormat::firstCharacter(title); }
