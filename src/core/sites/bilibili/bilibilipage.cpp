#include "sites/bilibili/bilibilipage.h"

#include "net/http.h"
#include "utils/utils.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QRegularExpression>

namespace {
// The page's own patterns, as the page writes them: case-sensitive, "." stops at a line break.
const QRegularExpression &playInfoPattern()
{
    static const QRegularExpression re(QStringLiteral("<script>window.__playinfo__=(.*?)</script>"));
    return re;
}
const QRegularExpression &titlePattern()
{
    static const QRegularExpression re(QString::fromUtf8(R"re("part":"(.*?)",)re"));
    return re;
}
const QRegularExpression &authorPattern()
{
    static const QRegularExpression re(QStringLiteral("视频作者 (.*?),"));
    return re;
}
const QRegularExpression &thumbnailPattern()
{
    static const QRegularExpression re(QString::fromUtf8(R"re("thumbnailUrl":\["(.*?)")re"));
    return re;
}

std::optional<QString> firstGroup(const QRegularExpression &re, const QString &text)
{
    const QRegularExpressionMatch m = re.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    return m.captured(1);
}

bool isNumber(const QVariant &v)
{
    switch (v.typeId()) {
    case QMetaType::Double:
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return true;
    default:
        return false;
    }
}

QString numberText(const QVariant &v)
{
    return QString::number(v.toDouble(), 'g', 16);
}

QString nonEmptyString(const QVariantMap &map, const QString &key)
{
    const QVariant v = map.value(key);
    return v.typeId() == QMetaType::QString ? v.toString() : QString();
}
} // namespace

namespace BilibiliPage {

QString userAgent()
{
    return QStringLiteral("Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
                          "Chrome/116.0.0.0 Safari/537.36");
}

QVariantMap initialHeaders(const QString &origin)
{
    return {
        {QStringLiteral("Origin"), origin},
        {QStringLiteral("Referer"), QString(origin + QLatin1Char('/'))},
        {QStringLiteral("User-Agent"), userAgent()},
    };
}

Read read(const QString &page)
{
    Read r;
    const std::optional<QString> playInfo = firstGroup(playInfoPattern(), page);
    if (!playInfo) {
        r.outcome = Read::Outcome::NoPlayInfo;
        r.error = QStringLiteral("no play information");
        return r;
    }
    r.outcome = Read::Outcome::Broken;
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(playInfo->toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isObject()) {
        r.error = QStringLiteral("play information is no JSON object: ") + parseError.errorString();
        return r;
    }
    const std::optional<QString> title = firstGroup(titlePattern(), page);
    const std::optional<QString> author = firstGroup(authorPattern(), page);
    const std::optional<QString> thumbnail = firstGroup(thumbnailPattern(), page);
    if (!title || !author || !thumbnail) {
        r.error = QStringLiteral("page without %1")
                      .arg(!title ? QStringLiteral("title") : !author ? QStringLiteral("author") : QStringLiteral("thumbnail"));
        return r;
    }
    r.info = doc.object().toVariantMap();
    r.info.insert(QStringLiteral("title"), *title);
    r.info.insert(QStringLiteral("author"), *author);
    r.info.insert(QStringLiteral("thumbnailUrl"), *thumbnail);
    r.outcome = Read::Outcome::Ok;
    return r;
}

QString frameRateText(const QVariant &rate)
{
    const QString text = rate.typeId() == QMetaType::QString ? rate.toString() : numberText(rate);
    const qsizetype dot = text.indexOf(QLatin1Char('.'));
    return dot < 0 ? text : text.left(dot);
}

std::optional<QList<Variant>> variants(const QVariantMap &info, QString *error)
{
    const auto fail = [error](const QString &why) -> std::optional<QList<Variant>> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    const QVariant data = info.value(QStringLiteral("data"));
    if (data.typeId() != QMetaType::QVariantMap)
        return fail(QStringLiteral("no data block"));
    const QVariant dash = data.toMap().value(QStringLiteral("dash"));
    if (dash.typeId() != QMetaType::QVariantMap)
        return fail(QStringLiteral("no dash block"));
    const QVariantMap dashMap = dash.toMap();
    const QVariant videos = dashMap.value(QStringLiteral("video"));
    const QVariant audios = dashMap.value(QStringLiteral("audio"));
    if (videos.typeId() != QMetaType::QVariantList)
        return fail(QStringLiteral("no video list"));
    if (audios.typeId() != QMetaType::QVariantList || audios.toList().isEmpty()
        || audios.toList().constFirst().typeId() != QMetaType::QVariantMap)
        return fail(QStringLiteral("no audio stream"));
    const QString audioUrl = nonEmptyString(audios.toList().constFirst().toMap(), QStringLiteral("baseUrl"));
    if (audioUrl.isEmpty())
        return fail(QStringLiteral("audio stream without baseUrl"));

    QList<Variant> out;
    const QVariantList list = videos.toList();
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (list.at(i).typeId() != QMetaType::QVariantMap)
            return fail(QStringLiteral("video %1 is no object").arg(i));
        const QVariantMap v = list.at(i).toMap();
        const QString url = nonEmptyString(v, QStringLiteral("baseUrl"));
        const QVariant width = v.value(QStringLiteral("width"));
        const QVariant height = v.value(QStringLiteral("height"));
        const QVariant rate = v.contains(QStringLiteral("frameRate")) ? v.value(QStringLiteral("frameRate"))
                                                                      : v.value(QStringLiteral("frame_rate"));
        if (url.isEmpty() || !isNumber(width) || !isNumber(height)
            || !(isNumber(rate) || rate.typeId() == QMetaType::QString))
            return fail(QStringLiteral("video %1 has an unexpected value").arg(i));
        // Only web links are offered: the answer comes from the page, not from us.
        if (!Net::isWebUrl(QUrl(url, QUrl::StrictMode)))
            continue;
        out.append({numberText(width) + QStringLiteral(" X ") + numberText(height) + QLatin1Char(' '),
                    QStringLiteral("码率:") + frameRateText(rate), url, audioUrl});
    }
    if (!Net::isWebUrl(QUrl(audioUrl, QUrl::StrictMode)))
        return fail(QStringLiteral("audio stream is not a web link"));
    return out;
}

DownloadRequest downloadRequest(const QVariantMap &info, const QString &thumbnailUrl, const QString &videoUrl,
                                const QString &audioUrl, const QString &origin)
{
    const QString title = info.value(QStringLiteral("title")).toString();
    DownloadRequest r;
    r.title = title;
    r.fileName = Utils::sanitizeWindowsFilename(title) + QStringLiteral(".mp4");
    r.platform = QStringLiteral("bilibili");
    r.thumbUrl = thumbnailUrl;
    // The stream servers answer only with the site's three headers; the cookie stays out.
    r.headers = initialHeaders(origin);
    r.method = DownloadRequest::Method::TwoStream;
    r.mediaUrl = videoUrl;
    r.audioUrl = audioUrl;
    return r;
}

} // namespace BilibiliPage
