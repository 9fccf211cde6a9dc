#pragma once

#include "linkguard.h"

#include <QJsonObject>
#include <QString>
#include <chrono>
#include <optional>

namespace proto {
class VelkSearch;
}

// Turns a link into one downloadable item: a media file or HLS playlist is recognised by
// its content type; every other page is handed to yt-dlp.
class MediaResolver
{
public:
    MediaResolver(const LinkGuard &guard, QString ytDlp, std::chrono::seconds timeLimit);

    struct Outcome
    {
        int code = 0;
        QString msg;
        std::optional<QJsonObject> item;   // the VelkSearch fields, by name
    };
    Outcome resolve(const QString &content) const;

    // yt-dlp's -J output (one video, or a playlist whose first entry is used) as fields.
    static std::optional<QJsonObject> fromYtDlp(const QJsonObject &info, const QString &link);
    static void fill(const QJsonObject &fields, proto::VelkSearch *out);

private:
    struct Probe
    {
        bool media = false;
        bool playlist = false;
        qint64 size = 0;
        QUrl finalUrl;
    };
    struct ProbeFailure
    {
        QString reason;
        bool refused = false;   // a redirect led somewhere the service may not go
    };
    std::variant<Probe, ProbeFailure> probe(const LinkGuard::Checked &checked) const;
    Outcome runYtDlp(const QUrl &link) const;

    const LinkGuard &m_guard;
    QString m_ytDlp;
    std::chrono::seconds m_timeLimit;
};
