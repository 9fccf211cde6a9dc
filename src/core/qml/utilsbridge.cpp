#include "qml/utilsbridge.h"

#include "api/commonapi.h"
#include "context/appcontext.h"
#include "screens/accountdialogs.h"
#include "utils/utils.h"

QString UtilsBridge::formatBytes(qint64 bytes) const
{
    return Utils::formatBytes(bytes);
}

QString UtilsBridge::secondsToHMSTime(qint64 seconds) const
{
    return Utils::secondsToHMSTime(seconds);
}

QString UtilsBridge::parseDatetimeFromTimestamp(const QVariant &ms) const
{
    if (!ms.isValid() || ms.isNull())
        return QString();
    return Utils::parseDatetimeFromTimestamp(ms.toLongLong());
}

QString UtilsBridge::getPlatformPngAssets(const QString &platform) const
{
    return Utils::getPlatformPngAssets(platform);
}

UtilsBridge::UtilsBridge(QObject *parent)
    : QObject(parent)
    , m_api(AppContext::currentApi())
    , m_dialogs(AppContext::currentDialogs())
{
}

QString UtilsBridge::resolveServiceUrl(const QString &url) const
{
    return m_api ? m_api->resolveServiceUrl(url) : url;
}

void UtilsBridge::openFolder(const QString &path) const
{
    Utils::openFolder(path);
}

void UtilsBridge::openFolderAndSelectFile(const QString &path) const
{
    Utils::openFolderAndSelectFile(path);
}

bool UtilsBridge::openSystemBrowser(const QString &url) const
{
    return Utils::openSystemBrowser(resolveServiceUrl(url));
}

void UtilsBridge::openLoginDialog() const
{
    if (m_dialogs)
        m_dialogs->showLoginDialog();
}

void UtilsBridge::openRegisterDialog() const
{
    if (m_dialogs)
        m_dialogs->showRegisterDialog();
}
