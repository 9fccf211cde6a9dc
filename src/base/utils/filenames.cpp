/*
 * Cleans outside text for use as file and folder names, and compares extensions with fixed lists.
 * safeFileName() drops refused characters, while safeComponent() builds on
 * sanitizeWindowsFilename() and replaces most of them. Both limit the length in bytes and return
 * the caller's fallback when nothing usable is left; the fallback is not checked, so it must be a
 * valid name itself. The extension helpers look at the text of a name, not at the file.
 */
#include "utils/filenames.h"

#include <algorithm>

namespace FileNames {

// The lookup is exact, so callers convert a name to upper case before they search the list.
const QStringList &reservedNames()
{
    static const QStringList names = {
        QStringLiteral("CON"),  QStringLiteral("PRN"),  QStringLiteral("AUX"),  QStringLiteral("NUL"),
        QStringLiteral("COM1"), QStringLiteral("COM2"), QStringLiteral("COM3"), QStringLiteral("COM4"),
        QStringLiteral("COM5"), QStringLiteral("COM6"), QStringLiteral("COM7"), QStringLiteral("COM8"),
        QStringLiteral("COM9"), QStringLiteral("LPT1"), QStringLiteral("LPT2"), QStringLiteral("LPT3"),
        QStringLiteral("LPT4"), QStringLiteral("LPT5"), QStringLiteral("LPT6"), QStringLiteral("LPT7"),
        QStringLiteral("LPT8"), QStringLiteral("LPT9"),
        // Windows also reserves these: superscript digits and the zero.
        QStringLiteral("COM\u00B9"), QStringLiteral("COM\u00B2"), QStringLiteral("COM\u00B3"),
        QStringLiteral("LPT\u00B9"), QStringLiteral("LPT\u00B2"), QStringLiteral("LPT\u00B3"),
        QStringLiteral("COM0"), QStringLiteral("LPT0"),
    };
    return names;
}

QString sanitizeFileName(const QString &name)
{
    // Characters are dropped without a substitute: "a<b>: c" becomes "ab c". A name made up of
    // such characters comes back empty.
    static const QString removed = QStringLiteral("<>:\"|?*");
    QString out;
    out.reserve(name.size());
    for (const QChar c : name)
        if (c.unicode() >= 0x20 && !removed.contains(c))
            out += c;
    return out;
}

QString sanitizeWindowsFilename(const QString &name)
{
    static const QString bad = QStringLiteral("\\/:*?\"<>|#");
    QString out;
    out.reserve(name.size());
    // Replaced one for one, so the length stays the same: "a b/c" becomes "a_b_c".
    for (const QChar c : name)
        out += (bad.contains(c) || c.isSpace()) ? QLatin1Char('_') : c;
    // Tested after the replacement and on the whole name: "con" becomes "con_".
    if (reservedNames().contains(out.toUpper()))
        return out + QLatin1Char('_');
    // The last dot gives way to the underscore: "abc." becomes "abc_" and ".." becomes "._".
    if (out.endsWith(QLatin1Char('.'))) {
        out.chop(1);
        return out + QLatin1Char('_');
    }
    return out;
}

namespace {
// Longest component we produce, in UTF-8 bytes (file systems stop at 255).
constexpr int kMaxBytes = 200;

bool isRefused(QChar c)
{
    static const QString refused = QStringLiteral("<>:\"/\\|?*");
    return c.unicode() < 0x20 || c.unicode() == 0x7f || refused.contains(c);
}

// Also true for an empty string, which the callers rely on to reach their fallback.
bool onlyDotsOrSpaces(const QString &s)
{
    for (const QChar c : s)
        if (c != QLatin1Char('.') && !c.isSpace())
            return false;
    return true;
}

// Shortens the base from its end until base and extension together fit kMaxBytes. The size is
// measured in UTF-8: with ".mp4", a long base of three-byte characters is cut to 65 of them, 195 +
// 4 = 199 bytes.
QString truncateBase(const QString &base, const QString &ext)
{
    QString b = base;
    while (!b.isEmpty() && (b + ext).toUtf8().size() > kMaxBytes)
        b.chop(1);
    return b;
}
} // namespace

QString safeFileName(const QString &name, const QString &fallback)
{
    QString s;
    s.reserve(name.size());
    for (const QChar c : name)
        if (!isRefused(c))
            s += c;
    // Dots and spaces are taken off in any mix: "name. ." becomes "name". Windows drops them
    // itself, so the file would otherwise get another name than the one recorded.
    while (!s.isEmpty() && (s.endsWith(QLatin1Char('.')) || s.endsWith(QLatin1Char(' '))))
        s.chop(1);
    if (onlyDotsOrSpaces(s))
        return fallback;

    // Windows sees a device name in the part before the first dot, whatever follows. "con.tar.gz"
    // therefore becomes "con_.tar.gz", and "aux" becomes "aux_".
    const int firstDot = int(s.indexOf(QLatin1Char('.')));
    const QString device = firstDot < 0 ? s : s.left(firstDot);
    if (reservedNames().contains(device.trimmed().toUpper()))
        s.insert(firstDot < 0 ? s.size() : firstDot, QLatin1Char('_'));

    if (s.toUtf8().size() > kMaxBytes) {
        const int lastDot = int(s.lastIndexOf(QLatin1Char('.')));
        // An extension survives the cut only if it has at most 16 characters with its dot and does
        // not start the name. A later dot in a long sentence is thus treated as ordinary text.
        const bool shortExt = lastDot > 0 && s.size() - lastDot <= 16;
        const QString ext = shortExt ? s.mid(lastDot) : QString();
        s = truncateBase(shortExt ? s.left(lastDot) : s, ext) + ext;
    }
    return s.isEmpty() ? fallback : s;
}

QString safeComponent(const QString &name, const QString &fallback)
{
    // Control characters go first, because the next step would turn a tab into "_" as white space:
    // "a\tb" ends up as "ab".
    QString s;
    s.reserve(name.size());
    for (const QChar c : name)
        if (c.unicode() >= 0x20 && c.unicode() != 0x7f)
            s += c;
    // Separators, drive colons and the rest of Windows' refused set become "_"; a name of
    // dots ends in "_" and so is never "." or "..".
    s = sanitizeWindowsFilename(s);
    // Cut as a whole, with no extension kept, since the name is for a folder or temporary file.
    if (s.toUtf8().size() > kMaxBytes)
        s = truncateBase(s, QString());
    if (s.isEmpty() || onlyDotsOrSpaces(s))
        return fallback;
    return s;
}

const QStringList &mediaExtensions()
{
    // What the sites and the service hand out, and what FFmpeg writes: containers of video
    // and audio, and the picture formats of covers and image notes. Formats that carry
    // scripts or links (svg, html, swf, m3u/pls playlists) stay off the list.
    static const QStringList list = {
        QStringLiteral("mp4"),  QStringLiteral("m4v"),  QStringLiteral("mkv"),  QStringLiteral("webm"),
        QStringLiteral("mov"),  QStringLiteral("flv"),  QStringLiteral("ts"),   QStringLiteral("avi"),
        QStringLiteral("3gp"),  QStringLiteral("m4a"),  QStringLiteral("mp3"),  QStringLiteral("aac"),
        QStringLiteral("flac"), QStringLiteral("wav"),  QStringLiteral("ogg"),  QStringLiteral("opus"),
        QStringLiteral("jpg"),  QStringLiteral("jpeg"), QStringLiteral("png"),  QStringLiteral("webp"),
        QStringLiteral("gif"),  QStringLiteral("bmp"),  QStringLiteral("heic"), QStringLiteral("avif"),
    };
    return list;
}

const QStringList &videoExtensions()
{
    static const QStringList list = {QStringLiteral("mp4"), QStringLiteral("m4v"), QStringLiteral("mkv"),
                                     QStringLiteral("webm"), QStringLiteral("mov"), QStringLiteral("flv"),
                                     QStringLiteral("ts")};
    return list;
}

bool hasExtensionIn(const QString &name, const QStringList &allowed)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const qsizetype slash = std::max(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
    // The dot must come after the last separator of either kind and have something behind it.
    // "a.b/c" and "name." have no extension; ".mp4" counts as having one.
    if (dot < 0 || dot < slash || dot == name.size() - 1)
        return false;
    // Only the name's side is lowered, so the entries of `allowed` must be lower case.
    return allowed.contains(name.mid(dot + 1).toLower());
}

QString withExtensionIn(const QString &name, const QStringList &allowed, const QString &fallback)
{
    // The fallback itself counts as allowed: a name made safe once stays as it is.
    if (hasExtensionIn(name, allowed) || hasExtensionIn(name, {fallback}))
        return name;
    // The fallback is given without its dot and in lower case. An upper-case one would not be
    // recognized by the check above and would be appended again on each call.
    return name + QLatin1Char('.') + fallback;
}

} // namespace FileNames
