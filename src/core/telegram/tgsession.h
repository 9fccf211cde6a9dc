#pragma once

#include "app/appconfig.h"
#include "telegram/tdclient.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <optional>

// One TDLib client at a time and its sign-in: loading the library, the parameters, the QR
// code, the signed-in user; a closed client is replaced by a fresh one. Every other update
// goes out through updateReceived().
class TgSession : public QObject
{
    Q_OBJECT

public:
    // `filesDirectory` gives the folder TDLib downloads into, asked when TDLib wants it.
    TgSession(AppConfig config, QString libraryPath, int logOutPauseMs, std::function<QString()> filesDirectory,
              QObject *parent = nullptr);
    ~TgSession() override;

    TdClient *client() const { return m_client; }
    // "" before the start, "loading", "qrcode" or "ready".
    QString pageState() const { return m_pageState; }
    QString qrLink() const { return m_qrLink; }
    // Why TDLib was not started (no API id and hash, or no library); empty otherwise.
    QString setupError() const { return m_setupError; }
    qint64 myUserId() const { return m_myUserId; }
    QString myFirstName() const { return m_myFirstName; }
    QString myLastName() const { return m_myLastName; }

    // Starts a client unless one runs (or the session was disposed).
    QCoro::Task<> start();
    // Signs out, forgets the user, and after a pause starts a fresh client for the QR code.
    QCoro::Task<> logOut();
    // The client stops for good: no further start.
    void dispose();

    // Sends through the running client; none when no client runs (the request is skipped).
    // Throws TdError as TdClient::send does.
    QCoro::Task<std::optional<QJsonObject>> request(QJsonObject request, QString expectedType);
    // Grows with every client: a reply of an earlier one is dropped by who compares it.
    quint64 clientGeneration() const { return m_clientGeneration; }

    // The folder of TDLib's own database: beside the executable, or in the user's data
    // folder when a package manager owns the program's folder.
    QString databaseDirectory() const;

    // The setTdlibParameters request this program sends (production data centres).
    static QJsonObject tdlibParameters(const QString &apiId, const QString &apiHash, const QString &databaseDirectory,
                                       const QString &filesDirectory);

signals:
    void pageStateChanged();
    void qrLinkChanged();
    void setupErrorChanged();
    void myUserChanged();
    // The signed-in user's profile photo (a TDLib file), once known.
    void profilePhotoAnnounced(const QJsonObject &file);
    // Signed in: the chats may be asked for.
    void signedIn();
    // The client closed; a fresh one starts right after.
    void clientClosed();
    // Every update but the authorization state.
    void updateReceived(const QJsonObject &update);

private:
    QCoro::Task<> onEvent(QJsonObject event);
    QCoro::Task<> onAuthorizationState(QJsonObject state);
    bool checkCredentials();
    void destroyClient();
    void setPageState(const QString &v);
    void setQrLink(const QString &v);
    void setSetupError(const QString &v);
    QString appDir() const;

    AppConfig m_config;
    QString m_libraryPath;
    int m_logOutPauseMs;
    std::function<QString()> m_filesDirectory;

    TdClient *m_client = nullptr;
    quint64 m_clientGeneration = 0;
    QMetaObject::Connection m_eventSubscription;
    bool m_disposed = false;

    QString m_pageState;
    QString m_qrLink;
    QString m_setupError;
    qint64 m_myUserId = 0;
    QString m_myFirstName;
    QString m_myLastName;
};
