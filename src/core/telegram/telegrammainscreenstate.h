#pragma once

#include "app/appconfig.h"
#include "telegram/tdclient.h"
#include "telegram/tdobjectlistmodel.h"
#include "telegram/tgdownloadmodel.h"

#include <QByteArray>
#include <QColor>
#include <QCoroTask>
#include <QImage>
#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>
#include <optional>

class CommonController;
class Notifier;

// The Telegram screen's state: one TDLib client while the screen is open, the QR sign-in,
// the chat list, the selected chat's history, message links and the media downloads.
// Runs without a window; the QML screen binds to it and forwards input.
class TelegramMainScreenState : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString pageState READ pageState NOTIFY pageStateChanged)
    Q_PROPERTY(QString qrLink READ qrLink NOTIFY qrLinkChanged)
    Q_PROPERTY(qint64 myUserId READ myUserId NOTIFY myUserChanged)
    Q_PROPERTY(QString myFirstName READ myFirstName NOTIFY myUserChanged)
    Q_PROPERTY(QString myLastName READ myLastName NOTIFY myUserChanged)
    Q_PROPERTY(QString myAvatarPath READ myAvatarPath NOTIFY myAvatarPathChanged)
    Q_PROPERTY(TdObjectListModel *chatList READ chatList CONSTANT)
    Q_PROPERTY(QJsonObject currentChat READ currentChat NOTIFY currentChatChanged)
    Q_PROPERTY(bool hasCurrentChat READ hasCurrentChat NOTIFY currentChatChanged)
    Q_PROPERTY(TdObjectListModel *messageList READ messageList CONSTANT)
    Q_PROPERTY(TgDownloadListModel *downloadMaps READ downloadMaps CONSTANT)
    Q_PROPERTY(QVariantMap thumbPaths READ thumbPaths NOTIFY thumbPathsChanged)
    Q_PROPERTY(int hoverIndex READ hoverIndex WRITE setHoverIndex NOTIFY hoverIndexChanged)
    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY searchTextChanged)
    Q_PROPERTY(QString msgContent READ msgContent WRITE setMsgContent NOTIFY msgContentChanged)
    // Why TDLib was not started (no API id and hash, or no library); empty otherwise.
    Q_PROPERTY(QString setupError READ setupError NOTIFY setupErrorChanged)

public:
    // Pauses of the screen; tests shorten them.
    struct Timings
    {
        int historyRepeatMs = 500;   // before asking again for a one-message first page
        int logOutPauseMs = 1000;    // between tearing down and starting a fresh client
    };
    struct Options
    {
        QString libraryPath;   // empty: the library beside the executable
        Timings timings;
    };

    static constexpr int kChatLimit = 1000;
    static constexpr int kHistoryLimit = 100;

    // The author's public chat, named by the drawer's credit line.
    static inline const QString kAuthorLink = QStringLiteral("https://t.me/velk_downloader");

    // For QML: the current context's controller and Telegram options (by default the
    // library beside the executable).
    explicit TelegramMainScreenState(QObject *parent = nullptr);
    TelegramMainScreenState(CommonController *controller, const Options &options, QObject *parent = nullptr);
    ~TelegramMainScreenState() override;

    QString pageState() const { return m_pageState; }
    QString qrLink() const { return m_qrLink; }
    qint64 myUserId() const { return m_myUserId; }
    QString myFirstName() const { return m_myFirstName; }
    QString myLastName() const { return m_myLastName; }
    QString myAvatarPath() const { return m_myAvatarPath; }
    TdObjectListModel *chatList() const { return m_chatList; }
    QJsonObject currentChat() const { return m_currentChat.value_or(QJsonObject()); }
    bool hasCurrentChat() const { return m_currentChat.has_value(); }
    TdObjectListModel *messageList() const { return m_messageList; }
    TgDownloadListModel *downloadMaps() const { return m_downloadMaps; }
    QVariantMap thumbPaths() const { return m_thumbPaths; }
    int hoverIndex() const { return m_hoverIndex; }
    void setHoverIndex(int v);
    QString searchText() const { return m_searchText; }
    void setSearchText(const QString &v);
    QString msgContent() const { return m_msgContent; }
    void setMsgContent(const QString &v);
    QString setupError() const { return m_setupError; }
    TdClient *client() const { return m_client; }

    // ---- start, sign-in, sign-out
    Q_INVOKABLE void initState();
    Q_INVOKABLE void dispose();
    QCoro::Task<> _initialize();
    QCoro::Task<> _onNewEvent(QJsonObject event);
    QCoro::Task<> _onAuthorizationState(QJsonObject state);
    QCoro::Task<QString> _getDatabaseDirectory();
    QCoro::Task<> logOut();
    Q_INVOKABLE void signOut() { logOut(); }
    void _destroy();

    // ---- chats, history, links
    QCoro::Task<> _getChats();
    void _onTdUpdate(const QJsonObject &update);
    Q_INVOKABLE void clickChat(const QJsonObject &chat, qint64 fromMessageId = 0);
    QCoro::Task<> getChatHistory(qint64 chatId, qint64 fromMessageId, int offset = -1);
    QCoro::Task<> searchSubmit(QString text);
    Q_INVOKABLE void submitSearch(const QString &text) { searchSubmit(text); }
    QCoro::Task<> parseTgUrl(QString url);
    QCoro::Task<> getMessageFromUrl(QString url);
    // Esc: no chat selected, an empty message pane.
    Q_INVOKABLE void clearCurrentChat();

    // ---- media
    QVariantMap createOrGetDownloadMap(const QJsonObject &file, const QString &fileName, const QString &fileType,
                                       std::optional<int> duration = std::nullopt);
    QCoro::Task<QString> _downFile(QJsonObject file);
    void updateFile(const QJsonObject &update);
    // What the views start when they show a file.
    Q_INVOKABLE QVariantMap showChatPhoto(const QJsonObject &file);
    Q_INVOKABLE QVariantMap showMessagePhoto(const QJsonObject &file);
    Q_INVOKABLE QString showVideoThumbnail(const QJsonObject &file);
    Q_INVOKABLE void downloadVideo(const QJsonObject &file, const QString &fileName, int duration);
    // The decoded minithumbnail of a chat preview, kept per message id.
    Q_INVOKABLE QByteArray miniThumb(qint64 messageId, const QString &base64Data);

    // Decoded once per message id, like miniThumb; null when there is nothing to decode.
    Q_INVOKABLE QImage miniThumbImage(qint64 messageId, const QString &base64Data);

    // ---- what the views draw
    // Opaque colour of the first three bytes of the MD5 of the name's UTF-8.
    Q_INVOKABLE static QColor _getColorFromName(const QString &name);
    // First character of a title (a whole surrogate pair), empty for an empty title.
    Q_INVOKABLE static QString firstCharacter(const QString &title);
    Q_INVOKABLE static bool isChannel(const QJsonObject &chat);
    Q_INVOKABLE static bool canSendBasicMessages(const QJsonObject &chat);
    // A chat row's second line: kind ("text", "photo", "video", "service", "other"),
    // text, and for photos and videos the message id and minithumbnail data, if any.
    Q_INVOKABLE static QVariantMap chatPreview(const QJsonObject &chat);
    // A message entry: kind ("video", "photo", "text", "other"), own, text or caption and
    // the files and sizes its kind draws. The user id is an argument so that a QML binding
    // passing `myUserId` is redrawn when the user changes (a sign-in after a sign-out).
    Q_INVOKABLE static QVariantMap buildChatMsgInfo(const QJsonObject &message, qint64 myUserId);
    Q_INVOKABLE static bool isOwnMessage(const QJsonObject &message, qint64 myUserId);
    // The record of a shown video, made on first sight with its name and duration.
    Q_INVOKABLE QVariantMap showVideo(const QJsonObject &file, const QString &fileName, int duration);
    // The credit line: copy the author's link, say so, open the author's chat.
    Q_INVOKABLE void copyAuthorLink();

    // ---- the message box
    // Enter: the box's text goes out and the box is emptied.
    Q_INVOKABLE void submitMsgContent();
    QCoro::Task<> sendTgTextMsg(QString text);

signals:
    void pageStateChanged();
    void qrLinkChanged();
    void myUserChanged();
    void myAvatarPathChanged();
    void currentChatChanged();
    void thumbPathsChanged();
    void hoverIndexChanged();
    void searchTextChanged();
    void msgContentChanged();
    void setupErrorChanged();
    // The side drawer closes (sign-out).
    void drawerCloseRequested();

private:
    // Sends through the running client; none when no client runs (the request is skipped).
    // Throws TdError as TdClient::send does.
    QCoro::Task<std::optional<QJsonObject>> request(QJsonObject request, QString expectedType);
    QCoro::Task<> _addAnnouncedChat(qint64 chatId);
    QCoro::Task<> _loadMyAvatar(QJsonObject file);
    QCoro::Task<> _loadThumbnail(QJsonObject file);
    void _onChatLastMessage(const QJsonObject &update);
    void _onNewMessage(const QJsonObject &message);
    void setPageState(const QString &v);
    void setQrLink(const QString &v);
    void setSetupError(const QString &v);
    bool checkCredentials();
    QString appDir() const;
    qint64 currentChatId() const;

    QPointer<CommonController> m_controller;
    // The service's toast host; a private one nobody draws when made without a service.
    Notifier *m_notifier = nullptr;
    AppConfig m_config;
    Options m_options;

    TdClient *m_client = nullptr;
    // Grows with every client: a reply of an earlier one is dropped.
    quint64 m_clientGeneration = 0;
    QMetaObject::Connection m_eventSubscription;
    bool m_disposed = false;

    QString m_pageState;
    QString m_qrLink;
    qint64 m_myUserId = 0;
    QString m_myFirstName;
    QString m_myLastName;
    QString m_myAvatarPath;
    TdObjectListModel *m_chatList;
    std::optional<QJsonObject> m_currentChat;
    TdObjectListModel *m_messageList;
    // Bumped at each selection and each first page: a history reply of an older load is
    // dropped even when the same chat was selected again meanwhile.
    quint64 m_historyGeneration = 0;
    TgDownloadListModel *m_downloadMaps;
    QVariantMap m_thumbPaths;
    QHash<qint64, QByteArray> m_miniThumbCache;
    QHash<qint64, QImage> m_miniThumbImages;
    int m_hoverIndex = -1;
    QString m_searchText;
    QString m_msgContent;
    QString m_setupError;
};
