#pragma once

#include "telegram/tdobjectlistmodel.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <optional>

class Notifier;
class TgSession;

// The chat list, the selected chat and its history, kept current from TDLib's updates; the
// t.me links that open a chat or a message; the text that goes out.
class TgChats : public QObject
{
    Q_OBJECT

public:
    struct Limits
    {
        int chats = 1000;
        int historyPage = 100;
        int historyRepeatMs = 500;   // before asking again for a one-message first page
    };

    // `linkPrefix` is the address links start with ("https://t.me/"); failures of a link
    // are told through `notifier`.
    TgChats(TgSession *session, Notifier *notifier, QString linkPrefix, Limits limits, QObject *parent = nullptr);

    TdObjectListModel *chatList() const { return m_chatList; }
    TdObjectListModel *messageList() const { return m_messageList; }
    const std::optional<QJsonObject> &currentChat() const { return m_currentChat; }
    qint64 currentChatId() const;

    // Every chat the client knows, announced as updateNewChat.
    QCoro::Task<> loadChats();
    // An update of the running client (chats, messages).
    void onUpdate(const QJsonObject &update);
    void clear();

    // Selects the listed chat `chatId` and loads its history; an unlisted id is ignored.
    void clickChat(qint64 chatId, qint64 fromMessageId = 0);
    QCoro::Task<> getChatHistory(qint64 chatId, qint64 fromMessageId, int offset = -1);
    void clearCurrentChat();

    // A link typed into the search box: a public chat (t.me/name) or a message (t.me/name/id).
    QCoro::Task<> openLink(QString text);
    QCoro::Task<> openPublicChat(QString url);
    QCoro::Task<> openMessageLink(QString url);

    // A text message to the selected chat; it comes back as updateNewMessage.
    void sendText(const QString &text);

    // A chat row's view: its preview (TgFormat::chatPreview), "id", "title", "channel" and
    // "photoFileId" (the big photo's file, 0 without one).
    static QVariantMap chatView(const QJsonObject &chat);
    // The file of a chat's avatar (its large size); empty without a photo.
    static QJsonObject photoFileOf(const QJsonObject &chat);
    // The TDLib file of the chat's big photo, if the chat is listed or selected and has one.
    std::optional<QJsonObject> chatPhotoFile(qint64 chatId) const;

signals:
    void currentChatChanged();

private:
    void select(const QJsonObject &chat, qint64 fromMessageId);
    QCoro::Task<> addAnnouncedChat(qint64 chatId);
    void onChatLastMessage(const QJsonObject &update);
    void onNewMessage(const QJsonObject &message);

    TgSession *m_session;
    Notifier *m_notifier;
    QString m_linkPrefix;
    Limits m_limits;
    TdObjectListModel *m_chatList;
    std::optional<QJsonObject> m_currentChat;
    TdObjectListModel *m_messageList;
    // Bumped at each selection and each first page: a history reply of an older load is
    // dropped even when the same chat was selected again meanwhile.
    quint64 m_historyGeneration = 0;
};
