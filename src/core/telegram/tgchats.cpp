/*
 * Keeps a list of chats and the messages of one selected chat in two models fed by TDLib's replies
 * and updates. Requests go out through the session as coroutines, while onUpdate sorts incoming
 * updates into new chats, new messages and changed last messages. Clicks and links that find their
 * chat end in select, which sets the current chat and starts getChatHistory. Replies can arrive
 * late, so code that touches members after a wait first checks that the object still exists, and a
 * generation number tells a current history page from an outdated one.
 */
#include "telegram/tgchats.h"

#include "app/notifier.h"
#include "telegram/tdvalues.h"
#include "telegram/tgformat.h"
#include "telegram/tgsession.h"
#include "utils/utils.h"

#include <QJsonArray>
#include <QPointer>
#include <QRegularExpression>
#include <chrono>
#include <qcorotimer.h>

using namespace TdValues;

// The session and the notifier are held as plain pointers and not owned, so both must outlive
// their use here. The message model's lambda holds the session pointer too and asks for the user
// id whenever it builds a view.
TgChats::TgChats(TgSession *session, Notifier *notifier, QString linkPrefix, Limits limits, QObject *parent)
    : QObject(parent)
    , m_session(session)
    , m_notifier(notifier)
    , m_linkPrefix(std::move(linkPrefix))
    , m_limits(limits)
    , m_chatList(new TdObjectListModel(&TgChats::chatView, this))
    , m_messageList(new TdObjectListModel(
          [session](const QJsonObject &message) { return TgFormat::messageEntry(message, session->myUserId()); }, this))
{
    // Which messages are the user's own depends on who is signed in.
    connect(session, &TgSession::myUserChanged, m_messageList, &TdObjectListModel::refreshViews);
}

QJsonObject TgChats::photoFileOf(const QJsonObject &chat)
{
    return objectOf(objectOf(chat, "photo"), "big");
}

QVariantMap TgChats::chatView(const QJsonObject &chat)
{
    // The preview comes first because insert replaces an existing key: the four values set below
    // win over entries of the same name.
    QVariantMap view = TgFormat::chatPreview(chat);
    view.insert(QStringLiteral("id"), idOf(chat));
    view.insert(QStringLiteral("title"), chat.value(QLatin1String("title")).toString());
    view.insert(QStringLiteral("channel"), TgFormat::isChannel(chat));
    view.insert(QStringLiteral("photoFileId"), idOf(photoFileOf(chat)));
    return view;
}

// The listed object is preferred to the selected copy, which is not updated. With neither, `chat`
// stays empty, so its photo file is empty too and the answer is nullopt.
std::optional<QJsonObject> TgChats::chatPhotoFile(qint64 chatId) const
{
    const int row = m_chatList->indexOfId(chatId);
    QJsonObject chat;
    if (row >= 0)
        chat = m_chatList->at(row);
    else if (m_currentChat && currentChatId() == chatId)
        chat = *m_currentChat;   // selected, no longer listed (the list was emptied)
    const QJsonObject file = photoFileOf(chat);
    if (file.isEmpty())
        return std::nullopt;
    return file;
}

// 0 stands for no selection. Callers that compare ids also test m_currentChat, so that an id of 0
// is not taken for a match.
qint64 TgChats::currentChatId() const
{
    return m_currentChat ? idOf(*m_currentChat) : 0;
}

// Empties the chat rows only; the selected chat and its messages stay until clearCurrentChat or
// another selection.
void TgChats::clear()
{
    m_chatList->clear();
}

QCoro::Task<> TgChats::loadChats()
{
    try {
        auto send = m_session->request(td("getChats", {{QStringLiteral("chat_list"), QJsonValue::Null},
                                            {QStringLiteral("limit"), m_limits.chats}}),
                            QStringLiteral("chats"));
        // The reply is dropped, since the chats themselves come in through onUpdate. No member is
        // used after this wait, so no QPointer guard is needed.
        co_await send;
    } catch (const TdError &e) {
        logFailure("getChats", e);
    }
}

// Updates of other types are ignored. addAnnouncedChat is started without waiting: a QCoro task
// runs on after its handle is discarded, so several getChat requests can be under way at once.
void TgChats::onUpdate(const QJsonObject &update)
{
    const QString type = typeOf(update);
    if (type == QLatin1String("updateNewChat"))
        addAnnouncedChat(idOf(objectOf(update, "chat")));
    else if (type == QLatin1String("updateNewMessage"))
        onNewMessage(objectOf(update, "message"));
    else if (type == QLatin1String("updateChatLastMessage"))
        onChatLastMessage(update);
}

QCoro::Task<> TgChats::addAnnouncedChat(qint64 chatId)
{
    QPointer<TgChats> self(this);
    // Remembered before the wait so that a chat fetched by an earlier client is not put into the
    // list of the client that replaced it.
    const quint64 client = m_session->clientGeneration();
    try {
        auto send = m_session->request(td("getChat", {{QStringLiteral("chat_id"), chatId}}), QStringLiteral("chat"));
        const std::optional<QJsonObject> chat = co_await send;
        // `self` must be tested first, because m_session is a member and cannot be read once the
        // object is gone.
        if (!self || !chat || client != m_session->clientGeneration())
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

void TgChats::onNewMessage(const QJsonObject &message)
{
    if (!m_currentChat || idOf(message, "chat_id") != currentChatId())
        return;
    // Row 0 holds the newest message; history pages, which run from newer to older, are appended
    // at the other end.
    m_messageList->insert(0, message);
}

void TgChats::onChatLastMessage(const QJsonObject &update)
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
    // The move has to come before this, as the updated copy is written to row 0. For a chat at row
    // 3, the move brings it to 0 and the replacement then hits the same chat.
    m_chatList->replace(0, copy);
}

void TgChats::clickChat(qint64 chatId, qint64 fromMessageId)
{
    const int row = m_chatList->indexOfId(chatId);
    if (row >= 0)
        select(m_chatList->at(row), fromMessageId);
}

void TgChats::select(const QJsonObject &chat, qint64 fromMessageId)
{
    // This is a copy, so later changes to the listed chat do not reach it and it survives the list
    // being emptied. It must be set before getChatHistory runs, which returns at once for a chat
    // that is not the current one.
    m_currentChat = chat;
    ++m_historyGeneration;
    emit currentChatChanged();
    getChatHistory(idOf(chat), fromMessageId);   // without waiting
}

void TgChats::clearCurrentChat()
{
    if (!m_currentChat)
        return;
    m_currentChat.reset();
    // Makes a history load still in progress outdated, so its reply cannot fill the emptied pane,
    // even if the same chat is selected again.
    ++m_historyGeneration;
    m_messageList->clear();
    emit currentChatChanged();
}

QCoro::Task<> TgChats::getChatHistory(qint64 chatId, qint64 fromMessageId, int offset)
{
    if (!m_currentChat || chatId != currentChatId())
        co_return;
    // A start id of 0 means the newest messages and replaces the list; any other id appends its
    // page to what is already there.
    const bool firstPage = fromMessageId == 0;
    if (firstPage) {
        ++m_historyGeneration;
        m_messageList->clear();
    }
    // Taken after the bump above, or a first page would reject its own reply. Example: from 4,
    // select makes it 5 and the first page 6, which is kept here; clicking again makes it 7, then
    // 8, and the reply carrying 6 is dropped.
    const quint64 generation = m_historyGeneration;
    QPointer<TgChats> self(this);
    std::optional<QJsonObject> reply;
    try {
        auto send = m_session->request(td("getChatHistory", {{QStringLiteral("chat_id"), chatId},
                                                  {QStringLiteral("from_message_id"), fromMessageId},
                                                  {QStringLiteral("offset"), offset},
                                                  {QStringLiteral("limit"), m_limits.historyPage},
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
        co_await QCoro::sleepFor(std::chrono::milliseconds(m_limits.historyRepeatMs));
        // The generation alone is enough here, since selecting, clearing and reloading each raise
        // it during the pause.
        if (!self || generation != m_historyGeneration)
            co_return;
        // Again a first page: it clears the single message before loading, so that message is not
        // listed twice.
        getChatHistory(chatId, 0, -1);
    }
}

QCoro::Task<> TgChats::openLink(QString text)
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
    QString prefix = m_linkPrefix;
    if (!prefix.endsWith(QLatin1Char('/')))
        prefix += QLatin1Char('/');
    const QStringList pieces = link->split(prefix);
    if (pieces.size() < 2) {
        m_notifier->showToast(QStringLiteral("不是有效Url"));
        co_return;
    }
    if (pieces.at(1).split(QLatin1Char('/')).size() == 1) {
        openPublicChat(*link);
        co_return;
    }
    auto open = openMessageLink(*link);
    co_await open;
}

QCoro::Task<> TgChats::openPublicChat(QString url)
{
    const QString username = url.split(QLatin1Char('/')).constLast();
    QPointer<TgChats> self(this);
    std::optional<QJsonObject> chat;
    try {
        auto send = m_session->request(td("searchPublicChat", {{QStringLiteral("username"), username}}), QStringLiteral("chat"));
        chat = co_await send;
    } catch (const TdError &e) {
        if (self)
            logFailure("searchPublicChat", e);
    }
    if (!self)
        co_return;
    // A failed request ends here as well, because the catch above leaves `chat` empty: the failure
    // is logged and the user sees the toast.
    if (!chat) {
        m_notifier->showToast(QStringLiteral("用户不存在"));
        co_return;
    }
    const int row = m_chatList->indexOfId(idOf(*chat));
    if (row >= 0) {
        // A chat already listed keeps its own object and only moves up; inserting the reply would
        // list it twice.
        m_chatList->move(row, 0);
    } else {
        m_chatList->insert(0, *chat);
    }
    select(m_chatList->at(0), 0);
}

QCoro::Task<> TgChats::openMessageLink(QString url)
{
    QPointer<TgChats> self(this);
    std::optional<QJsonObject> info;
    try {
        auto send = m_session->request(td("getMessageLinkInfo", {{QStringLiteral("url"), url}}), QStringLiteral("messageLinkInfo"));
        info = co_await send;
    } catch (const TdError &e) {
        if (self)
            logFailure("getMessageLinkInfo", e);
        info.reset();
    }
    if (!self)
        co_return;
    const QJsonValue message = info ? info->value(QLatin1String("message")) : QJsonValue();
    // A link whose chat is known but whose message is missing is refused too, as there is no
    // message to start the history from.
    if (!info || !message.isObject()) {
        m_notifier->showToast(QStringLiteral("无效信息"));
        co_return;
    }
    const qint64 chatId = idOf(*info, "chat_id");
    if (m_chatList->indexOfId(chatId) < 0) {
        // Announced just before this reply, its own getChat still on the way: TDLib knows it.
        std::optional<QJsonObject> chat;
        try {
            auto send = m_session->request(td("getChat", {{QStringLiteral("chat_id"), chatId}}), QStringLiteral("chat"));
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
        // Checked again because addAnnouncedChat may have listed the chat during the wait.
        if (m_chatList->indexOfId(chatId) < 0)
            m_chatList->insert(0, *chat);
    }
    // Looked up afresh, since rows can shift while a reply is awaited.
    const int row = m_chatList->indexOfId(chatId);
    m_chatList->move(row, 0);
    // Needed here because select is given a message id, and getChatHistory clears the list only
    // when the id is 0.
    m_messageList->clear();
    select(m_chatList->at(0), idOf(message.toObject()));
}

void TgChats::sendText(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (text.isEmpty() || !m_currentChat)
        return;
    const QJsonObject content = td(
        "inputMessageText",
        {{QStringLiteral("text"), td("formattedText", {{QStringLiteral("text"), trimmed},
                                                        {QStringLiteral("entities"), QJsonArray()}})},
         {QStringLiteral("clear_draft"), false}});
    auto send = m_session->request(td("sendMessage", {{QStringLiteral("chat_id"), currentChatId()},
                                           {QStringLiteral("message_thread_id"), 0},
                                           {QStringLiteral("input_message_content"), content}}),
                        QString());
    // Not waited for: the sent message arrives as updateNewMessage.
    [](QCoro::Task<std::optional<QJsonObject>> t) -> QCoro::Task<> {
        // The task is a parameter, so it lives in the coroutine's frame until the reply comes.
        // Nothing is captured, so a failure can still be logged after the TgChats object is gone.
        try {
            co_await t;
        } catch (const TdError &e) {
            logFailure("sendMessage", e);
        }
    }(std::move(send));
}
