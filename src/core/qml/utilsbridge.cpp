/*
 * Gives QML one object over the static Utils helpers. Opening a folder or a browser adds something
 * from the context's CommonApi: its notifier for a failure toast, or its service address for a
 * relative link.
 */
#include "qml/utilsbridge.h"

#include "api/commonapi.h"
#include "context/appcontext.h"
#include "app/notifier.h"
#include "utils/utils.h"

#include <QFileInfo>
#include <QPointer>
#include <QQmlEngine>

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
    // Without this test an undefined or null value would become 0 and be formatted as a real
    // timestamp.
    if (!ms.isValid() || ms.isNull())
        return QString();
    return Utils::parseDatetimeFromTimestamp(ms.toLongLong());
}

QString UtilsBridge::getPlatformPngAssets(const QString &platform) const
{
    return Utils::getPlatformPngAssets(platform);
}

UtilsBridge::UtilsBridge(const CommonApi &api, QObject *parent)
    : QObject(parent)
    , m_api(&api)
{
}

UtilsBridge *UtilsBridge::create(QQmlEngine *engine, QJSEngine *)
{
    AppContext &context = AppContext::require(engine, "Utils");
    // The engine is the parent, so the bridge goes with it; the context's api is only pointed to
    // and must outlive the bridge.
    return new UtilsBridge(context.api(), engine);
}

QString UtilsBridge::resolveServiceUrl(const QString &url) const
{
    return m_api ? m_api->resolveServiceUrl(url) : url;
}

namespace {
// A folder no file manager could open is named in a toast, so the user can go there.
std::function<void(bool)> toastWhenUnopened(const CommonApi *api, const QString &folder)
{
    if (!api)
        return {};
    QPointer<Notifier> notifier(&api->notifier());
    // The result may arrive after the notifier is gone, hence the QPointer test.
    return [notifier, folder](bool opened) {
        if (!opened && notifier)
            notifier->showError(Utils::openFolderFailedText(folder), 6000);
    };
}
} // namespace

void UtilsBridge::openFolder(const QString &path) const
{
    Utils::openFolder(path, toastWhenUnopened(m_api, path));
}

void UtilsBridge::openFolderAndSelectFile(const QString &path) const
{
    // The toast names the folder: C:/a for C:/a/b.mp4.
    Utils::openFolderAndSelectFile(path, toastWhenUnopened(m_api, QFileInfo(path).absolutePath()));
}

bool UtilsBridge::openSystemBrowser(const QString &url) const
{
    return Utils::openSystemBrowser(resolveServiceUrl(url));
}
