/*
 * Turns the resume records into JSON and back, and picks the validator for a continued request.
 * The keys written by toJson() and read by fromJson() must stay the same, since a renamed key
 * reads as absent.
 */
#include "download/resumestate.h"

// With etag W/"5" the result is lastModified; with "5" it is the etag. It is empty when neither
// can be used.
QString StreamResume::validator() const
{
    // A weak ETag is not valid in If-Range (RFC 9110, 13.1.5).
    if (!etag.isEmpty() && !etag.startsWith(QLatin1String("W/")))
        return etag;
    return lastModified;
}

QJsonObject StreamResume::toJson() const
{
    QJsonObject o;
    o.insert(QStringLiteral("part"), partPath);
    o.insert(QStringLiteral("etag"), etag);
    o.insert(QStringLiteral("lastModified"), lastModified);
    o.insert(QStringLiteral("total"), total);
    o.insert(QStringLiteral("fileId"), fileId);
    o.insert(QStringLiteral("partSize"), partSize);
    o.insert(QStringLiteral("partMtime"), partMtimeMs);
    return o;
}

StreamResume StreamResume::fromJson(const QJsonObject &json)
{
    StreamResume s;
    s.partPath = json.value(QStringLiteral("part")).toString();
    s.etag = json.value(QStringLiteral("etag")).toString();
    s.lastModified = json.value(QStringLiteral("lastModified")).toString();
    // An absent number becomes -1, not 0. For partSize that makes PartFile refuse to continue the
    // file.
    s.total = json.value(QStringLiteral("total")).toInteger(-1);
    s.fileId = json.value(QStringLiteral("fileId")).toString();
    s.partSize = json.value(QStringLiteral("partSize")).toInteger(-1);
    s.partMtimeMs = json.value(QStringLiteral("partMtime")).toInteger(-1);
    return s;
}

QJsonObject HlsResume::toJson() const
{
    QJsonObject o;
    o.insert(QStringLiteral("folder"), folder);
    o.insert(QStringLiteral("done"), done);
    o.insert(QStringLiteral("listKey"), listKey);
    return o;
}

HlsResume HlsResume::fromJson(const QJsonObject &json)
{
    HlsResume h;
    h.folder = json.value(QStringLiteral("folder")).toString();
    // An absent or negative count becomes 0, so it cannot serve as a negative segment index.
    h.done = std::max<qint64>(0, json.value(QStringLiteral("done")).toInteger());
    h.listKey = json.value(QStringLiteral("listKey")).toString();
    return h;
}
