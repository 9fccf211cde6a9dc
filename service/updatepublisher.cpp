/*
 * Decides whether a client should be offered the published package, and describes the offer. check
 * parses the client's version, reads latest.json afresh through readPublished, compares the two
 * and only for a newer release asks md5Of for the checksum. That checksum is the one thing
 * remembered between calls, and the mutex guards it; the folder and base URL stay as constructed.
 */
#include "updatepublisher.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>
#include <cstdio>

UpdatePublisher::UpdatePublisher(const QString &dataDir, QString packageUrl)
    : m_folder(QDir(dataDir).filePath(QStringLiteral("update")))
    , m_packageUrl(std::move(packageUrl))
{
}

// Accepts 1 to 8 parts of 1 to 9 ASCII digits, with white space around the whole text ignored.
// "1..2", "v1.2" and "1.2-beta" all give nothing. Nine digits always fit a quint64, so the
// conversion cannot overflow.
std::optional<std::vector<quint64>> UpdatePublisher::parseVersion(const QString &text)
{
    const QStringList parts = text.trimmed().split(QLatin1Char('.'));
    if (text.trimmed().isEmpty() || parts.size() > 8)
        return std::nullopt;
    std::vector<quint64> numbers;
    for (const QString &part : parts) {
        if (part.isEmpty() || part.size() > 9)
            return std::nullopt;
        for (const QChar c : part) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return std::nullopt;
        }
        numbers.push_back(part.toULongLong());
    }
    return numbers;
}

int UpdatePublisher::compareVersions(const std::vector<quint64> &a, const std::vector<quint64> &b)
{
    // Missing parts count as 0: "1.2" equals "1.2.0".
    for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
        const quint64 x = i < a.size() ? a[i] : 0;
        const quint64 y = i < b.size() ? b[i] : 0;
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}

// An empty result has two meanings, told apart by problem: untouched when there is no latest.json,
// so nothing is published, and filled in when something is there but unusable. The caller must
// pass it in empty.
std::optional<UpdatePublisher::Published> UpdatePublisher::readPublished(QString *problem)
{
    QFile file(QDir(m_folder).filePath(QStringLiteral("latest.json")));
    if (!file.exists())
        return std::nullopt;
    if (!file.open(QIODevice::ReadOnly) || file.size() > 64 * 1024) {
        *problem = QStringLiteral("latest.json cannot be read");
        return std::nullopt;
    }
    // Broken JSON yields an empty object, so it ends up at the version check below instead of
    // needing its own.
    const QJsonObject json = QJsonDocument::fromJson(file.readAll()).object();
    const QString version = json.value(QStringLiteral("version")).toString();
    const QString package = json.value(QStringLiteral("package")).toString();
    if (!parseVersion(version)) {
        *problem = QStringLiteral("latest.json has no valid \"version\"");
        return std::nullopt;
    }
    // A bare file name inside the update folder, never a path.
    if (package.isEmpty() || package.contains(QLatin1Char('/')) || package.contains(QLatin1Char('\\')) || package.startsWith(QLatin1Char('.'))) {
        *problem = QStringLiteral("latest.json has no valid \"package\" file name");
        return std::nullopt;
    }
    const QFileInfo info(QDir(m_folder).filePath(package));
    // Canonical paths have symbolic links resolved, so a link in the folder that leads outside it
    // is refused. The added slash keeps a sibling such as "update2" from matching "update".
    const QString folder = QFileInfo(m_folder).canonicalFilePath();
    if (!info.isFile() || folder.isEmpty() || !info.canonicalFilePath().startsWith(folder + QLatin1Char('/'))) {
        *problem = QStringLiteral("the package named in latest.json is not a file in the update folder");
        return std::nullopt;
    }
    return Published{version, info.canonicalFilePath()};
}

QString UpdatePublisher::md5Of(const QString &path)
{
    const QFileInfo info(path);
    // Held while hashing as well, so checks arriving together wait for one reading of the package
    // instead of each doing their own.
    std::lock_guard lock(m_mutex);
    // A package replaced in place shows up as a changed size or modification time and is hashed
    // again. Failures return an empty text and leave the remembered values alone, so the next call
    // tries again.
    if (path == m_md5Path && info.size() == m_md5Size && info.lastModified() == m_md5Modified)
        return m_md5;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Md5);
    if (!hash.addData(&file))
        return {};
    m_md5Path = path;
    m_md5Size = info.size();
    m_md5Modified = info.lastModified();
    m_md5 = QString::fromLatin1(hash.result().toHex());
    return m_md5;
}

UpdatePublisher::Answer UpdatePublisher::check(const QString &clientVersion)
{
    const auto client = parseVersion(clientVersion);
    if (!client)
        return {Answer::BadClientVersion, {}};
    QString problem;
    const auto published = readPublished(&problem);
    if (!published) {
        if (problem.isEmpty())
            return {Answer::UpToDate, {}};
        std::fprintf(stderr, "velk_service: update not offered: %s\n", qPrintable(problem));
        return {Answer::Broken, {}};
    }
    // readPublished has already parsed this version, so the result can be dereferenced. An equal
    // or older release is not offered: with "1.2" published, a client at "1.2.0" or "1.3" is up to
    // date.
    if (compareVersions(*parseVersion(published->version), *client) <= 0)
        return {Answer::UpToDate, {}};
    const QString md5 = md5Of(published->path);
    if (md5.isEmpty())
        return {Answer::Broken, {}};
    // The version in the query only keeps caches from handing out an older package.
    const QString url = m_packageUrl + QStringLiteral("?v=") + QString::fromLatin1(QUrl::toPercentEncoding(published->version));
    return {Answer::Newer, {published->version, url, md5}};
}

// Gives nothing both when no update is published and when latest.json is unusable; the reason is
// dropped here, whereas check prints it.
std::optional<QString> UpdatePublisher::packagePath()
{
    QString problem;
    const auto published = readPublished(&problem);
    if (!published)
        return std::nullopt;
    return published->path;
}
