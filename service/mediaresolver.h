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
// are checked by the same guard. Every name lookup runs under the resolution's deadline.
// A client has one resolution under way (one more waits its turn), a bounded number are
// under way in all, and yt-dlp runs a few at once; beyond that the answer is "busy" at once.
class MediaResolver
{
public:
    MediaResolver(const LinkGuard &guard, QString ytDlp, std::chrono::seconds timeLimit);

    struct Outcome
    {
        int code = 0;
        QString msg;
        std::optional<QJsonObject> item;   // the VelkSearch fields, by name
        int siteStatus = 0;      // SiteHttpError: the status the site answered with
        int waitedSeconds = 0;   // SiteNoAnswer: how long the site was waited for
    };
    // `client`: whose share this resolution takes (the client key of the caller's address).
    Outcome resolve(const QString &content, const std::string &client = {}) const;

    // yt-dlp's -J output (one video, or a playlist whose first entry is used) as fields.
    static std::optional<QJsonObject> fromYtDlp(const QJsonObject &info, const QString &link);
    static void fill(const QJsonObject &fields, proto::VelkSearch *out);

private:
    struct Probe
    {
        bool media = false;
        bool playlist = false;
        qint64 size = 0;
        int status = 0;
        QUrl finalUrl;
    };
    struct ProbeFailure
    {
        enum Kind {
            Unreachable,         // no usable answer; yt-dlp still gets its chance
            Refused,             // a redirect led somewhere the service may not go
            NotFound,            // a redirect's host name does not resolve
            ConnectionRefused,   // nothing listens at the address and port
            NoAnswer,            // connected (or connecting), and nothing came in time
        };
        QString reason;
        Kind kind = Unreachable;
    };
    using Deadline = std::chrono::steady_clock::time_point;
    // probeDeadline: when the first look gives up (never later than the deadline).
    std::variant<Probe, ProbeFailure> probe(const LinkGuard::Checked &checked, FilterProxy &proxy, Deadline deadline,
                                            Deadline probeDeadline, const std::string &client) const;
    Outcome runYtDlp(const QUrl &link, const FilterProxy &proxy, Deadline deadline) const;
    // Refuses an answer whose media links the guard refuses; drops other refused links.
    Outcome checkAnswer(QJsonObject item, const QUrl &link, Deadline deadline, const std::string &client) const;
    bool allowed(const QString &url, Deadline deadline, const std::string &client) const;

    const LinkGuard &m_guard;
    QString m_ytDlp;
    std::chrono::seconds m_timeLimit;
    // One resolution of a client at a time, one more waiting: one address cannot take
    // every turn.
    mutable ShareGate m_perClient{1, 1, std::chrono::seconds(10)};
    // Resolutions under way in all, name lookups included: each holds a thread that
    // answers requests, and most of those must stay free for everything else.
    mutable BusyGate m_underWay{16, 0, std::chrono::milliseconds(0)};
    // yt-dlp is a whole Python process per link.
    mutable BusyGate m_slots{2, 4, std::chrono::seconds(10)};
};
