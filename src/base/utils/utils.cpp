#include "utils/utils.h"

#include "utils/filenames.h"
#include "platform/platform.h"

#include <QDateTime>
#include <QDebug>
#include <QDesktopServices>
#include <QDir>
#include <QUrl>
#include <QVariant>
#include <cmath>

const QStringList &Utils::platforms()
{
    static const QStringList list = {
        QStringLiteral("bilibili"), QStringLiteral("douyin"), QStringLiteral("kuaishou"), QStringLiteral("other"),
        QStringLiteral("porn"),     QStringLiteral("telegram"), QStringLiteral("test"),   QStringLiteral("youtube"),
    };
    return list;
}

const QRegularExpression &Utils::urlRegExp()
{
    // A link runs to the first character that cannot be part of one as people paste them:
    // whitespace, a control or format character (bidirectional overrides among them), a
    // non-ASCII punctuation mark or symbol (share texts glue ，。！、】）」” and the like to
    // the link), or one of < > " `. Printable ASCII and letters of any script stay.
    static const QRegularExpression re(QStringLiteral("https?://(?:[!#-;=?-_a-~]|[^\\s\\p{C}\\p{P}\\p{S}\\p{Z}])+"),
                                       QRegularExpression::UseUnicodePropertiesOption);
    return re;
}

QString Utils::linkOfMatch(QStringView matched)
{
    // Punctuation that ends the sentence rather than the link, as linkifiers read it; a
    // closing bracket stays only when it closes one opened inside the link.
    const qsizetype body = matched.indexOf(u"://") + 3;
    if (body < 3)
        return {};
    static constexpr char16_t kClose[] = u")]}";
    static constexpr char16_t kOpen[] = u"([{";
    qsizetype depth[3] = {0, 0, 0};   // closing minus opening, per kind
    for (const QChar c : matched)
        for (int k = 0; k < 3; ++k)
            depth[k] += (c == QChar(kClose[k])) - (c == QChar(kOpen[k]));
    qsizetype end = matched.size();
    while (end > body) {
        const QChar c = matched.at(end - 1);
        if (QStringView(u".,:;!?'").contains(c)) {
            --end;
            continue;
        }
        const qsizetype k = QStringView(kClose).indexOf(c);
        if (k >= 0 && depth[k] > 0) {
            --depth[k];
            --end;
            continue;
        }
        break;
    }
    if (end == body)
        return {};
    return matched.left(end).toString();
}

const QStringList &Utils::reservedNames()
{
    return FileNames::reservedNames();
}

namespace {
// Two decimals, a tie rounded up (away from zero for the positive values we format).
QString twoDecimals(double value)
{
    const double scaled = std::floor(value * 100.0 + 0.5) / 100.0;
    return QString::number(scaled, 'f', 2);
}
} // namespace

QString Utils::formatBytes(qint64 bytes)
{
    constexpr qint64 kGB = 1073741824;
    constexpr qint64 kMB = 1048576;
    constexpr qint64 kKB = 1024;
    if (bytes >= kGB)
        return twoDecimals(double(bytes) / double(kGB)) + QStringLiteral(" GB");
    if (bytes >= kMB)
        return twoDecimals(double(bytes) / double(kMB)) + QStringLiteral(" MB");
    if (bytes >= kKB)
        return twoDecimals(double(bytes) / double(kKB)) + QStringLiteral(" KB");
    return QString::number(bytes) + QStringLiteral(" Bytes");
}

QString Utils::secondsToHMSTime(qint64 seconds)
{
    const qint64 h = seconds / 3600;
    const qint64 m = (seconds / 60) % 60;
    const qint64 s = seconds % 60;
    QString out;
    if (h != 0)
        out = QString::number(h) + QLatin1Char(':');
    out += QStringLiteral("%1:%2").arg(m, 2, 10, QLatin1Char('0')).arg(s, 2, 10, QLatin1Char('0'));
    return out;
}

QString Utils::parseDatetimeFromTimestamp(std::optional<qint64> milliseconds)
{
    if (!milliseconds)
        return QString();
    return QDateTime::fromMSecsSinceEpoch(*milliseconds).toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QString Utils::sanitizeWindowsFilename(const QString &name)
{
    return FileNames::sanitizeWindowsFilename(name);
}

void Utils::openFolder(const QString &path, std::function<void(bool)> done)
{
    Platform::openFolder(path, std::move(done));
}

void Utils::openFolderAndSelectFile(const QString &path, std::function<void(bool)> done)
{
    Platform::openFolderAndSelectFile(path, std::move(done));
}

QString Utils::openFolderFailedText(const QString &folder)
{
    return QStringLiteral("无法打开文件夹（没有可用的文件管理器），请手动前往：") + QDir::toNativeSeparators(folder);
}

bool Utils::openSystemBrowser(const QString &url)
{
    const QUrl u(url, QUrl::StrictMode);
    if (!u.isValid() || u.scheme().isEmpty())
        return false;
    return QDesktopServices::openUrl(u);
}

QString Utils::getAppPath()
{
    return Platform::appDir();
}

std::optional<QString> Utils::isUrl(const QString &text)
{
    auto it = urlRegExp().globalMatch(text);
    while (it.hasNext()) {
        const QString link = linkOfMatch(it.next().capturedView(0));
        if (!link.isEmpty())
            return link;
    }
    return std::nullopt;
}

QString Utils::getPlatformPngAssets(const QString &platform)
{
    const QString p = platform.toLower();
    if (platforms().contains(p))
        return QStringLiteral("assets/images/") + p + QStringLiteral(".png");
    return QStringLiteral("assets/images/other.png");
}
