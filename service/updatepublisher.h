#pragma once

#include <QDateTime>
#include <QString>
#include <mutex>
#include <optional>
#include <vector>

// The update published in <data>/update: latest.json {"version": "1.2.0", "package":
// "velk-1.2.0.zip"} beside the package itself. Read on every check, so publishing is
// copying two files.
class UpdatePublisher
{
public:
    UpdatePublisher(const QString &dataDir, QString packageUrl);

    struct Offer
    {
        QString version;
        QString url;
        QString md5;
    };
    struct Answer
    {
        enum Kind { UpToDate, Newer, BadClientVersion, Broken } kind = UpToDate;
        Offer offer;
    };
    Answer check(const QString &clientVersion);

    // The package file being published, when there is one.
    std::optional<QString> packagePath();

    // Dotted numbers, compared number by number ("1.10" is newer than "1.9").
    static std::optional<std::vector<quint64>> parseVersion(const QString &text);
    static int compareVersions(const std::vector<quint64> &a, const std::vector<quint64> &b);

private:
    struct Published
    {
        QString version;
        QString path;
    };
    std::optional<Published> readPublished(QString *problem);
    QString md5Of(const QString &path);

    QString m_folder;
    QString m_packageUrl;
    std::mutex m_mutex;
    QString m_md5Path;
    qint64 m_md5Size = -1;
    QDateTime m_md5Modified;
    QString m_md5;
};
