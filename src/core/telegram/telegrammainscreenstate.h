#pragma once

#include "telegram/tdclient.h"
#include "telegram/tdobjectlistmodel.h"
#include "telegram/tgdownloadmodel.h"
#include "telegram/telegramoptions.h"

#include <QColor>
#include <QCoroTask>
#include <QImage>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QString>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <optional>

struct AppConfig;
class Notifier;
class TgChats;
class TgFiles;
class TgSession;

// The Telegram screen's face for QML: the session (client and sign-in), the chats and their
// messages, and the files, put together and forwarded. Runs without a window; the QML screen
// binds to it and forwards input.
class TelegramMainScreenState : public QObject, public QQmlParserStatus
{
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(QString pageState READ pageState NOTIFY pageStateChanged)
    Q_PROPERTY(QString qrLink READ qrLink NOTIFY qrLinkChanged)
    Q_PROPERTY(qint64 myUserId READ myUserId NOTIFY myUserChanged)
    Q_PROPERTY(QString myFirstName READ myFirstName NOTIFY myUserChanged)
    Q_PROPERTY(QString myLastName READ myLastName NOTIFY myUserChanged)
    Q_PROPERTY(QString myAvatarPath READ myAvatarPath NOTIFY myAvatarPathChanged)
    Q_PROPERTY(TdObjectListModel *chatList READ chatList CONSTANT)
    Q_PROPERTY(bool hasCurrentChat READ hasCurrentChat NOTIFY currentChatChanged)
    // The selected chat (0 and empty without one), its header avatar's photo file (0 without
    // one) and whether it takes text messages.
    Q_PROPERTY(qint64 currentChatId READ currentChatId NOTIFY currentChatChanged)
    Q_PROPERTY(QString currentChatTitle READ currentChatTitle NOTIFY currentChatChanged)
    Q_PROPERTY(qint64 currentChatPhotoFileId READ currentChatPhotoFileId NOTIFY currentChatChanged)
    Q_PROPERTY(bool canSendMessages READ canSendMessages NOTIFY currentChatChanged)
    Q_PROPERTY(TdObjectListModel *messageList READ messageList CONSTANT)
    Q_PROPERTY(TgDownloadListModel *downloadMaps READ downloadMaps CONSTANT)
    Q_PROPERTY(QVariantMap thumbPaths READ thumbPaths NOTIFY thumbPathsChanged)
    Q_PROPERTY(int hoverIndex READ hoverIndex WRITE setHoverIndex NOTIFY hoverIndexChanged)
    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY searchTextChanged)
    Q_PROPERTY(QString msgContent READ msgContent WRITE setMsgContent NOTIFY msgContentChanged)
    // Why TDLib was not started (no API id and hash, or no library); empty otherwise.
    Q_PROPERTY(QString setupError READ setupError NOTIFY setupErrorChanged)

public:
    using Timings = TelegramOptions::Timings;
    using Options = TelegramOptions;

    static constexpr int kChatLimit = 1000;
    static constexpr int kHistoryLimit = 100;

    // The author's public chat, named by the drawer's credit line.
    static inline const QString kAuthorLink = QStringLiteral("https://t.me/velk_downloader");

    // For QML: bound in classBegin() to its engine's context's configuration, download
    // folder, toasts and Telegram options (by default the library beside the executable).
    explicit TelegramMainScreenState(QObject *parent = nullptr);
    // `downloadFolder` names the folder of the moment (files are saved under it).
    TelegramMainScreenState(const AppConfig &config, std::function<QString()> downloadFolder, Notifier &notifier,
                            const Options &options, QObject *parent = nullptr);
    ~TelegramMainScreenState() override;

    void classBegin() override;
    void componentComplete() override {}

    QString pageState() const;
    QString qrLink() const;
    qint64 myUserId() const;
    QString myFirstName() const;
    QString myLastName() const;
    QString myAvatarPath() const { return m_myAvatarPath; }
    TdObjectListModel *chatList() const;
    // The selected chat's TDLib object, empty without one (for C++ only).
    QJsonObject currentChat() const;
    bool hasCurrentChat() const;
    qint64 currentChatId() const;
    QString currentChatTitle() const;
    qint64 currentChatPhotoFileId() const;
    bool canSendMessages() const;
    TdObjectListModel *messageList() const;
    TgDownloadListModel *downloadMaps() const;
    QVariantMap thumbPaths() const;
    int hoverIndex() const { return m_hoverIndex; }
    void setHoverIndex(int v);
    QString searchText() const { return m_searchText; }
    void setSearchText(const QString &v);
    QString msgContent() const { return m_msgContent; }
    void setMsgContent(const QString &v);
    QString setupError() const;
    TdClient *client() const;

    // ---- start, sign-in, sign-out
    Q_INVOKABLE void initState();
    Q_INVOKABLE void dispose();
    // Starts a client unless one runs or the screen was disposed.
    QCoro::Task<> start();
    QCoro::Task<> logOut();
    Q_INVOKABLE void signOut() { logOut(); }

    // ---- chats, history, links
    // Selects a listed chat by id; an id not listed is ignored.
    Q_INVOKABLE void clickChat(qint64 chatId, qint64 fromMessageId = 0);
    QCoro::Task<> searchSubmit(QString text);
    Q_INVOKABLE void submitSearch(const QString &text) { searchSubmit(text); }
    // Esc: no chat selected, an empty message pane.
    Q_INVOKABLE void clearCurrentChat();

    // ---- media
    QVariantMap createOrGetDownloadMap(const QJsonObject &file, const QString &fileName, const QString &fileType,
                                       std::optional<int> duration = std::nullopt);
    QCoro::Task<QString> fetchFile(QJsonObject file);
    // What the views start when they show a file.
    // The record of a listed or selected chat's big photo, fetched until complete; empty
    // when the chat has no photo.
    Q_INVOKABLE QVariantMap showChatPhoto(qint64 chatId);
    // For QML, by the id of a listed message (its photo or video, and the video's thumbnail);
    // a message not listed starts nothing and gives an empty answer.
    Q_INVOKABLE QVariantMap showMessagePhoto(qint64 messageId);
    Q_INVOKABLE QString showVideoThumbnail(qint64 messageId);
    Q_INVOKABLE void downloadVideo(qint64 messageId);
    // The record of a shown video, made on first sight with its name and duration.
    Q_INVOKABLE QVariantMap showVideo(qint64 messageId);
    // The same for a TDLib file object (C++).
    QVariantMap showMessagePhoto(const QJsonObject &file);
    QString showVideoThumbnail(const QJsonObject &file);
    void downloadVideo(const QJsonObject &file, const QString &fileName, int duration);
    QVariantMap showVideo(const QJsonObject &file, const QString &fileName, int duration);
    // The decoded minithumbnail of a chat preview, kept per message id; null when there is
    // nothing to decode.
    Q_INVOKABLE QImage miniThumbImage(qint64 messageId, const QString &base64Data);

    // ---- what the views draw (TgFormat, for QML)
    Q_INVOKABLE static QColor colorFromName(const QString &name);
    Q_INVOKABLE static QString firstCharacter(const QString &title);
    // The credit line: copy the author's link, say so, open the author's chat.
    Q_INVOKABLE void copyAuthorLink();

    // ---- the message box
    // Enter: the box's text goes out and the box is emptied.
    Q_INVOKABLE void submitMsgContent();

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
    void setUp(const AppConfig &config, std::function<QString()> downloadFolder, Notifier &notifier,
               const Options &options);
    QCoro::Task<> loadMyAvatar(QJsonObject file);
    std::optional<QJsonObject> listedMessage(qint64 messageId) const;

    // The window's toasts.
    Notifier *m_notifier = nullptr;
    TgSession *m_session = nullptr;
    TgFiles *m_files = nullptr;
    TgChats *m_chats = nullptr;

    QString m_myAvatarPath;
    int m_hoverIndex = -1;
    QString m_searchText;
    QString m_msgContent;
};
