#pragma once

#include "busygate.h"
#include "linkguard.h"

#include <QJsonObject>
#include <QString>
#include <chrono>
#include <optional>

namespace proto {
class VelkSearch;
}

class FilterProxy;

// Turns a link into one downloadable item: a media file or HLS playlist is recognised by
// its content type; every other page is handed to yt-dlp. Every connection of a resolution,
// the service's own and yt-dlp's, goes through a FilterProxy, and the links in the answer
// are checked by the same guard. A few resolutions run at once; beyond a short queue the
// answer is "busy" at once.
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
    std::variant<Probe, ProbeFailure> probe(const LinkGuard::Checked &checked, const FilterProxy &proxy) const;
    Outcome runYtDlp(const QUrl &link, const FilterProxy &proxy, std::chrono::steady_clock::time_point deadline) const;
    // Refuses an answer whose media links the guard refuses; drops other refused links.
    Outcome checkAnswer(QJsonObject item, const QUrl &link) const;
    bool allowed(const QString &url) const;

    const LinkGuard &m_guard;
    QString m_ytDlp;
    std::chrono::seconds m_timeLimit;
    // yt-dlp is a whole Python process per link.
    mutable BusyGate m_slots{2, 4, std::chrono::seconds(10)};
};
