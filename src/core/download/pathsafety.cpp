/*
 * Turns outside text into a single path component, by two routes. fileName drops refused
 * characters and guards device names itself, while component leaves replacement to
 * Utils::sanitizeWindowsFilename. Both then cap the length in UTF-8 bytes and use the caller's
 * fallback when nothing usable is left.
 */
#include "download/pathsafety.h"

#include "utils/utils.h"

namespace PathSafety {

namespace {
// Longest component we produce, in UTF-8 bytes (file systems stop at 255).
constexpr int kMaxBytes = 200;

bool isRefused(QChar c)
{
    static const QString refused = QStringLiteral("<>:\"/\\|?*");
    return c.unicode() < 0x20 || c.unicode() == 0x7f || refused.contains(c);
}

bool onlyDotsOrSpaces(const QString &s)
{
    for (const QChar c : s)
        if (c != QLatin1Char('.') && !c.isSpace())
            return false;
    return true;
}

QString truncateBase(const QString &base, const QString &ext)
{
    // Measured in bytes because characters differ in size: 100 characters of 3 bytes each are cut
    // to 66, or 198 bytes.
    QString b = base;
    while (!b.isEmpty() && (b + ext).toUtf8().size() > kMaxBytes)
        b.chop(1);
    return b;
}
} // namespace

QString fileName(const QString &name, const QString &fallback)
{
    QString s;
    s.reserve(name.size());
    for (const QChar c : name)
        if (!isRefused(c))
            s += c;
    while (!s.isEmpty() && (s.endsWith(QLatin1Char('.')) || s.endsWith(QLatin1Char(' '))))
        s.chop(1);
    if (onlyDotsOrSpaces(s))
        return fallback;

    // Looks at the part before the first dot, since Windows reserves a device name with an
    // extension too: "CON.tar.gz" becomes "CON_.tar.gz".
    const int firstDot = int(s.indexOf(QLatin1Char('.')));
    const QString device = firstDot < 0 ? s : s.left(firstDot);
    if (Utils::reservedNames().contains(device.trimmed().toUpper()))
        s.insert(firstDot < 0 ? s.size() : firstDot, QLatin1Char('_'));

    if (s.toUtf8().size() > kMaxBytes) {
        const int lastDot = int(s.lastIndexOf(QLatin1Char('.')));
        // An ending of up to 16 characters, dot included, is kept and the base gives way: 300
        // letters plus ".mp4" become 196 letters plus ".mp4". A longer ending is cut like the
        // rest.
        const bool shortExt = lastDot > 0 && s.size() - lastDot <= 16;
        const QString ext = shortExt ? s.mid(lastDot) : QString();
        s = truncateBase(shortExt ? s.left(lastDot) : s, ext) + ext;
    }
    return s.isEmpty() ? fallback : s;
}

QString component(const QString &name, const QString &fallback)
{
    QString s;
    s.reserve(name.size());
    for (const QChar c : name)
        if (c.unicode() >= 0x20 && c.unicode() != 0x7f)
            s += c;
    // Separators, drive colons and the rest of Windows' refused set become "_"; a name of
    // dots ends in "_" and so is never "." or "..".
    s = Utils::sanitizeWindowsFilename(s);
    if (s.toUtf8().size() > kMaxBytes)
        s = truncateBase(s, QString());
    if (s.isEmpty() || onlyDotsOrSpaces(s))
        return fallback;
    return s;
}

} // namespace PathSafety
