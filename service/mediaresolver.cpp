/*
 * Turns a pasted text into a JSON item that describes the media behind its link. resolve() drives
 * the work: it takes the client's share and a common place, has the guard check the host, then
 * lets probe() ask for the link through a filtering proxy, redirect by redirect. Media found there
 * is answered at once; otherwise runYtDlp() starts yt-dlp behind a second proxy, fromYtDlp()
 * reduces its JSON, and checkAnswer() puts the addresses in it through the guard again. One
 * deadline, set once the places are taken, runs through all these steps. fill() copies a finished
 * item into the protobuf message.
 */
#include "mediaresolver.h"

#include "accounts.h"
#include "filterproxy.h"
#include "velk.pb.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QProcessEnvironment>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <httplib.h>

namespace {

// 32 MiB, or 33,554,432 bytes, of standard output. runYtDlp() holds it all in memory before
// parsing, and kills the process once it goes beyond this.
constexpr qint64 kMaxYtDlpOutput = 32 * 1024 * 1024;
// Five redirects are followed, so at most six requests are sent; a redirect in the sixth answer
// ends the probe.
constexpr int kMaxRedirects = 5;
// The first look at a link: its head, redirects included, within this time.
constexpr auto kProbeTime = std::chrono::seconds(15);

// Best quality the program can fetch with plain HTTP: a progressive file or separate
// video and audio files it joins itself; MP4/M4A first because it writes ".mp4".
const QString kFormat = [] {
    // The prefix "http" also matches https and yt-dlp's http_dash_segments; the second condition
    // takes the latter out again. One arg() call fills every %1 below. yt-dlp tries the
    // alternatives between slashes from left to right, so an m3u8 stream is chosen only when
    // nothing before it fits.
    const QString http = QStringLiteral("[protocol^=http][protocol!*=dash]");
    return QStringLiteral("bv*[ext=mp4]%1+ba[ext=m4a]%1/b[ext=mp4]%1/bv*%1+ba%1/b%1/b[protocol^=m3u8]").arg(http);
}();

bool isHttpUrl(const QString &text)
{
    // Looks at the form only and does no lookup, so the addresses still have to pass
    // checkAnswer(). QUrl lower-cases the scheme while parsing, and an empty text is not valid.
    const QUrl url(text);
    return url.isValid() && (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https")) && !url.host().isEmpty();
}

QString mimeOf(const std::string &header)
{
    // Drops the parameters, so "Video/MP4; codecs=x" becomes "video/mp4" and can be compared
    // directly.
    QString type = QString::fromStdString(header).section(QLatin1Char(';'), 0, 0).trimmed().toLower();
    return type;
}

bool isPlaylistType(const QString &type)
{
    // Two of these types also begin with "audio/", so probe() needs this test to tell a playlist
    // from a plain audio file.
    return type == QLatin1String("application/vnd.apple.mpegurl") || type == QLatin1String("application/x-mpegurl")
        || type == QLatin1String("audio/mpegurl") || type == QLatin1String("audio/x-mpegurl");
}

QString titleFromUrl(const QUrl &url)
{
    QString name = url.fileName(QUrl::FullyDecoded);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // Only the last extension goes: "clip.final.mp4" gives "clip.final". A dot in first place is
    // kept, so ".mp4" stays whole, and a path that ends in a slash has no file name and falls back
    // to the host.
    if (dot > 0)
        name.truncate(dot);
    return name.isEmpty() ? url.host() : name;
}

QString platformOf(const QString &extractor, bool twoStreams)
{
    // The program picks its two-stream download for "youtube" and "bilibili": name them
    // only when the result really has two streams.
    const QString key = extractor.toLower();
    // Compares the start of the lower-cased key, so extractors that add a suffix to the same name
    // fall into the same group.
    if (key.startsWith(QLatin1String("youtube")))
        return twoStreams ? QStringLiteral("youtube") : QStringLiteral("other");
    if (key.startsWith(QLatin1String("bilibili")))
        return twoStreams ? QStringLiteral("bilibili") : QStringLiteral("other");
    if (key.startsWith(QLatin1String("pornhub")))
        return QStringLiteral("porn");
    if (key.startsWith(QLatin1String("douyin")))
        return QStringLiteral("douyin");
    if (key.startsWith(QLatin1String("kuaishou")))
        return QStringLiteral("kuaishou");
    return QStringLiteral("other");
}

qint64 sizeOf(const QJsonObject &format)
{
    // A missing or null field reads as 0. The estimate is used only without an exact size, and a
    // result of 0 means that neither is known.
    const double exact = format.value(QStringLiteral("filesize")).toDouble();
    return qint64(exact > 0 ? exact : format.value(QStringLiteral("filesize_approx")).toDouble());
}

QString headersJson(const QJsonValue &headers)
{
    if (!headers.isObject() || headers.toObject().isEmpty())
        return {};
    QJsonObject clean;
    const QJsonObject all = headers.toObject();
    for (auto it = all.begin(); it != all.end(); ++it) {
        // Values that are not strings are left out. No headers at all gives an empty text, while
        // an object whose values were all dropped gives "{}".
        if (it.value().isString())
            clean.insert(it.key(), it.value());
    }
    return QString::fromUtf8(QJsonDocument(clean).toJson(QJsonDocument::Compact));
}

QString timeText(const QJsonObject &info)
{
    // "20240131" becomes "2024-01-31"; only the length is tested, not the digits. Without such a
    // date a timestamp of 1700000000 gives "2023-11-14T22:13:20Z", and with neither the text is
    // empty.
    const QString date = info.value(QStringLiteral("upload_date")).toString();
    if (date.size() == 8)
        return date.left(4) + QLatin1Char('-') + date.mid(4, 2) + QLatin1Char('-') + date.mid(6, 2);
    const double stamp = info.value(QStringLiteral("timestamp")).toDouble();
    if (stamp > 0)
        return QDateTime::fromSecsSinceEpoch(qint64(stamp), Qt::UTC).toString(Qt::ISODate);
    return {};
}

} // namespace

MediaResolver::MediaResolver(const LinkGuard &guard, QString ytDlp, std::chrono::seconds timeLimit)
    : m_guard(guard)
    , m_ytDlp(std::move(ytDlp))
    , m_timeLimit(timeLimit)
{
}

// Any HTTP status, 404 included, comes back as a Probe; a ProbeFailure means that no usable answer
// came or that a redirect could not be followed. The two deadlines differ: lookups of redirect
// targets run under the overall one, while probeDeadline only helps to tell silence from a broken
// connection.
std::variant<MediaResolver::Probe, MediaResolver::ProbeFailure> MediaResolver::probe(const LinkGuard::Checked &first,
                                                                                     FilterProxy &proxy, Deadline deadline,
                                                                                     Deadline probeDeadline,
                                                                                     const std::string &owner) const
{
    const QString unreachable = QStringLiteral("无法连接到链接所在的服务器");
    LinkGuard::Checked hop = first;
    for (int redirects = 0;; ++redirects) {
        const QUrl &url = hop.url;
        const std::string scheme = url.scheme().toLower().toStdString();
        const int port = url.port(scheme == "https" ? 443 : 80);
        const std::string host = url.host(QUrl::FullyEncoded).toStdString();
        const std::string origin = scheme + "://" + (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(port);
        httplib::Client client(origin);
        // The proxy connects to the address it checked, not to whatever a later lookup says.
        client.set_proxy("127.0.0.1", proxy.port());
        client.set_connection_timeout(std::chrono::seconds(10));
        client.set_read_timeout(kProbeTime);
        // Redirects are left to this loop, which counts them and puts every target through m_guard
        // before asking it.
        client.set_follow_location(false);
        client.enable_server_certificate_verification(true);

        // A request line needs a path, so a bare host asks for "/". The fragment is not sent.
        QString target = url.path(QUrl::FullyEncoded);
        if (target.isEmpty())
            target = QStringLiteral("/");
        if (url.hasQuery())
            target += QLatin1Char('?') + url.query(QUrl::FullyEncoded);

        // Stays -1 until a response head has arrived. The handler below cancels the transfer by
        // returning false, which makes httplib report an error even for a good answer, so status
        // and not result tells whether the site replied.
        int status = -1;
        httplib::Headers headers;
        const auto asked = std::chrono::steady_clock::now();
        // Only the status and headers matter: stop before the body.
        auto result = client.Get(
            target.toStdString(), httplib::Headers{{"User-Agent", "Mozilla/5.0 (velk_service)"}},
            [&](const httplib::Response &response) {
                status = response.status;
                headers = response.headers;
                return false;
            },
            [](const char *, size_t) { return false; });
        // The proxy's own 502 for plain http is not the site's: ask it first.
        if (const int connectError = proxy.takeConnectError()) {
            // These two errors get a kind of their own, on which resolve() stops without trying
            // yt-dlp.
            if (connectError == ECONNREFUSED)
                return ProbeFailure{QStringLiteral("链接所在的服务器拒绝连接"), ProbeFailure::ConnectionRefused};
            if (connectError == ETIMEDOUT)
                return ProbeFailure{QStringLiteral("链接所在的服务器没有应答"), ProbeFailure::NoAnswer};
            return ProbeFailure{unreachable};
        }
        if (status < 0) {
            // Connected, then nothing before the read time-out or the look's own end.
            const auto now = std::chrono::steady_clock::now();
            // Timers can fire slightly early: a read that gives up after 14.9 s still counts as
            // the 15 s time-out, because the test is for 14.5 s. A read error after 2 s, with the
            // look's end still far off, is a broken connection instead.
            const auto margin = std::chrono::milliseconds(500);
            if (result.error() == httplib::Error::Read && (now - asked >= kProbeTime - margin || now >= probeDeadline - margin))
                return ProbeFailure{QStringLiteral("链接所在的服务器没有应答"), ProbeFailure::NoAnswer};
            return ProbeFailure{unreachable};
        }

        // A 3xx answer without a Location header is not followed; it falls through and is returned
        // with its status.
        if (status >= 300 && status < 400 && headers.count("Location")) {
            if (redirects >= kMaxRedirects)
                return ProbeFailure{QStringLiteral("链接重定向次数过多")};
            const QUrl next = url.resolved(QUrl(QString::fromStdString(headers.find("Location")->second)));
            auto checked = m_guard.check(next, deadline, owner);
            if (auto *refused = std::get_if<LinkGuard::Refused>(&checked)) {
                // A lookup that ran out of time counts as Unreachable, which does not end
                // resolve() by itself; the deadline test after the probe then reports it as no
                // answer.
                const auto kind = refused->timedOut ? ProbeFailure::Unreachable
                                : refused->notFound ? ProbeFailure::NotFound
                                                    : ProbeFailure::Refused;
                return ProbeFailure{refused->reason, kind};
            }
            // url refers into hop, so next had to be worked out before this assignment. The next
            // round binds url anew.
            hop = std::get<LinkGuard::Checked>(checked);
            continue;
        }

        Probe probe;
        probe.finalUrl = url;
        probe.status = status;
        // Only a 2xx answer can be media: a 404 page sent as "video/mp4" leaves the flags alone
        // and reaches resolve() as a status.
        if (status >= 200 && status < 300) {
            const auto type = headers.find("Content-Type");
            const QString mime = type == headers.end() ? QString() : mimeOf(type->second);
            probe.playlist = isPlaylistType(mime);
            probe.media = probe.playlist || mime.startsWith(QLatin1String("video/")) || mime.startsWith(QLatin1String("audio/"));
            // The length of a playlist is that of its text and not of the media, so it is not
            // taken as the size. A header that is not a number gives 0.
            const auto length = headers.find("Content-Length");
            if (length != headers.end() && !probe.playlist)
                probe.size = QString::fromStdString(length->second).toLongLong();
        }
        return probe;
    }
}

MediaResolver::Outcome MediaResolver::resolve(const QString &content, const std::string &client) const
{
    const QString text = LinkGuard::extractLink(content);
    if (text.isEmpty())
        return {ReplyCode::BadRequest, QStringLiteral("请提供链接"), {}};
    // Strict parsing rejects a malformed link instead of repairing it. The form check needs no
    // lookup, so such links are turned away before they take a place.
    const QUrl url(text, QUrl::StrictMode);
    const auto form = LinkGuard::checkForm(url);
    if (auto *refused = std::get_if<LinkGuard::Refused>(&form))
        return {ReplyCode::LinkRefused, refused->reason, {}};

    const QString busy = QStringLiteral("服务繁忙，请稍后重试");
    // The client's own share comes first, so a client that has used it up does not also take one
    // of the common places. Both results are kept in locals up to the return.
    const auto share = m_perClient.enter(client);
    if (!share)
        return {ReplyCode::Busy, busy, {}};
    const auto underWay = m_underWay.enter();
    if (!underWay)
        return {ReplyCode::Busy, busy, {}};
    // From here on everything, the name lookups included, ends at the deadline.
    const auto started = std::chrono::steady_clock::now();
    const auto deadline = started + m_timeLimit;
    // How long the site was waited for, never more than the time limit it was given.
    const auto noAnswer = [started, limit = m_timeLimit](const QString &msg) {
        // Rounds to whole seconds and keeps the result between 1 and the limit: with a limit of
        // 30, 0.3 s is reported as 1 and 30.6 s as 30. std::clamp requires the limit to be at
        // least 1.
        const auto waited = std::chrono::round<std::chrono::seconds>(std::chrono::steady_clock::now() - started);
        Outcome outcome{ReplyCode::SiteNoAnswer, msg, {}};
        outcome.waitedSeconds = int(std::clamp<std::int64_t>(waited.count(), 1, limit.count()));
        return outcome;
    };

    auto checked = m_guard.check(url, deadline, client);
    if (auto *refused = std::get_if<LinkGuard::Refused>(&checked)) {
        if (refused->timedOut)
            return noAnswer(refused->reason);
        return {refused->notFound ? ReplyCode::HostNotFound : ReplyCode::LinkRefused, refused->reason, {}};
    }
    // Refers into checked, which therefore has to stay unchanged for the rest of the method.
    const auto &link = std::get<LinkGuard::Checked>(checked);

    std::variant<Probe, ProbeFailure> probed = ProbeFailure{QStringLiteral("无法连接到链接所在的服务器")};
    {
        // The look ends after 15 s or at the overall deadline, whichever is sooner: with 8 s left
        // it gets 8. The block also ends this proxy's life before the second one is made.
        const auto probeDeadline = std::min(deadline, std::chrono::steady_clock::now() + kProbeTime);
        FilterProxy proxy(m_guard, probeDeadline, client);
        // The first look goes to the address just checked, without asking the name again.
        if (const auto linkHost = LinkGuard::checkForm(link.url); const auto *host = std::get_if<std::string>(&linkHost))
            proxy.pin(*host, link.resolved);
        if (!proxy.start())
            return {ReplyCode::Internal, QStringLiteral("链接解析服务不可用"), {}};
        probed = probe(link, proxy, deadline, probeDeadline, client);
    }
    // These values hold when the probe failed as Unreachable: yt-dlp then starts from the link
    // itself, and a status of 0 can never pass for an HTTP error below.
    QUrl page = link.url;
    int siteStatus = 0;
    if (auto *failure = std::get_if<ProbeFailure>(&probed)) {
        // yt-dlp would reach the same address through the same proxy: a refusal, a refused
        // connection or a server that keeps silent ends here. Other failures (TLS, an answer
        // that is not HTTP) still get their chance with yt-dlp, which knows sites that answer
        // plain requests oddly.
        switch (failure->kind) {
        case ProbeFailure::Refused:
            return {ReplyCode::LinkRefused, failure->reason, {}};
        case ProbeFailure::NotFound:
            return {ReplyCode::HostNotFound, failure->reason, {}};
        case ProbeFailure::ConnectionRefused:
            return {ReplyCode::ConnectionRefused, failure->reason, {}};
        case ProbeFailure::NoAnswer:
            return noAnswer(failure->reason);
        case ProbeFailure::Unreachable:
            break;
        }
    } else if (const auto &p = std::get<Probe>(probed); p.media) {
        QJsonObject item;
        item.insert(QStringLiteral("platform"), QStringLiteral("other"));
        item.insert(QStringLiteral("id"), link.url.toString());
        // The title comes from the end of the redirects, while the addresses stay those of the
        // link itself, so a download goes through the redirects again.
        item.insert(QStringLiteral("title"), titleFromUrl(p.finalUrl));
        item.insert(QStringLiteral("size"), double(p.size));
        item.insert(QStringLiteral("downloadUrl"), link.url.toString());
        item.insert(QStringLiteral("sourceUrl"), link.url.toString());
        return {ReplyCode::Ok, {}, item};
    } else {
        // yt-dlp starts at the end of the redirects checked above.
        page = p.finalUrl;
        // An error status does not end the work here, since yt-dlp may still succeed; it is kept
        // for the case that it does not.
        siteStatus = p.status;
    }
    // Tested before the wait for a slot, so that time used up by the site is reported as no answer
    // and not as a busy service.
    if (std::chrono::steady_clock::now() >= deadline)
        return noAnswer(QStringLiteral("解析超时"));
    // Only yt-dlp takes one of the few slots: a look that hangs holds none.
    const auto slot = m_slots.enter(deadline);
    if (!slot)
        return {ReplyCode::Busy, busy, {}};
    // A fresh proxy that lasts until the overall deadline, as the first one was bound to the
    // shorter probe time. Nothing is pinned in it.
    FilterProxy proxy(m_guard, deadline, client);
    if (!proxy.start())
        return {ReplyCode::Internal, QStringLiteral("链接解析服务不可用"), {}};
    Outcome outcome = runYtDlp(page, proxy, deadline);
    // The outcome from runYtDlp() has no waiting time in it, so it is built again with noAnswer(),
    // which adds the seconds.
    if (outcome.code == ReplyCode::SiteNoAnswer)
        return noAnswer(outcome.msg);
    // A site that answered the first look with an error status, and of which yt-dlp made
    // nothing either: the status is what happened.
    if (outcome.code == ReplyCode::LinkUnresolved && siteStatus >= 400) {
        // A first answer of 403 followed by LinkUnresolved is reported as HTTP 403. Other
        // outcomes, such as a yt-dlp that would not start, keep their own code.
        Outcome failed{ReplyCode::SiteHttpError, QStringLiteral("链接所在的网站返回HTTP %1").arg(siteStatus), {}};
        failed.siteStatus = siteStatus;
        return failed;
    }
    if (outcome.code != ReplyCode::Ok || !outcome.item)
        return outcome;
    outcome = checkAnswer(*outcome.item, link.url, deadline, client);
    if (outcome.code == ReplyCode::SiteNoAnswer)
        return noAnswer(outcome.msg);
    return outcome;
}

bool MediaResolver::allowed(const QString &url, Deadline deadline, const std::string &client) const
{
    // Every kind of refusal counts as no, a lookup that timed out included, so this suits only
    // fields the answer can do without.
    return std::holds_alternative<LinkGuard::Checked>(m_guard.check(QUrl(url, QUrl::StrictMode), deadline, client));
}

MediaResolver::Outcome MediaResolver::checkAnswer(QJsonObject item, const QUrl &link, Deadline deadline, const std::string &client) const
{
    // The program fetches what the answer names: only what the guard would fetch itself.
    const QStringList media = item.value(QStringLiteral("downloadUrl")).toString().split(QStringLiteral("|||"));
    // The text holds one address, or a video and an audio address joined by "|||". Each has to
    // pass, and one refusal rejects the whole answer.
    for (const QString &url : media) {
        auto checked = m_guard.check(QUrl(url, QUrl::StrictMode), deadline, client);
        if (auto *refused = std::get_if<LinkGuard::Refused>(&checked)) {
            if (refused->timedOut)
                return {ReplyCode::SiteNoAnswer, QStringLiteral("解析超时"), {}};
            std::fprintf(stderr, "velk_service: refused a media link in yt-dlp's answer\n");
            return {refused->notFound ? ReplyCode::HostNotFound : ReplyCode::LinkRefused, refused->reason, {}};
        }
    }
    // The picture and the page are extras: a refused picture is blanked and a refused page is
    // replaced by the link that passed the guard earlier, while the media stays usable.
    if (!item.value(QStringLiteral("thumbUrl")).toString().isEmpty() && !allowed(item.value(QStringLiteral("thumbUrl")).toString(), deadline, client))
        item.insert(QStringLiteral("thumbUrl"), QString());
    if (!allowed(item.value(QStringLiteral("sourceUrl")).toString(), deadline, client))
        item.insert(QStringLiteral("sourceUrl"), link.toString());
    return {ReplyCode::Ok, {}, item};
}

// Blocks the calling thread and uses only QProcess's waitFor calls, so it needs no event loop. The
// proxy has to be started already, because its address goes on the command line.
MediaResolver::Outcome MediaResolver::runYtDlp(const QUrl &link, const FilterProxy &proxy, std::chrono::steady_clock::time_point deadline) const
{
    QProcess process;
    process.setProgram(m_ytDlp);
    // Every request through the proxy: nothing in the environment may send one around it.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // keys() returns a copy, so names can be removed during the loop. The suffix covers both
    // spellings, HTTPS_PROXY and https_proxy, and also no_proxy, which would exempt hosts from the
    // proxy.
    for (const QString &name : env.keys()) {
        if (name.endsWith(QLatin1String("_proxy"), Qt::CaseInsensitive))
            env.remove(name);
    }
    process.setProcessEnvironment(env);
    // -J prints one JSON document without downloading. The arguments go to the program as a list,
    // with no shell between, and "--" ends the options, so the link can't be read as one.
    // --ignore-config keeps a local yt-dlp configuration from adding options.
    process.setArguments({QStringLiteral("-J"), QStringLiteral("--no-playlist"), QStringLiteral("--ignore-config"),
                          QStringLiteral("--no-cache-dir"), QStringLiteral("--no-progress"), QStringLiteral("--socket-timeout"),
                          QStringLiteral("20"), QStringLiteral("--proxy"), proxy.url(), QStringLiteral("-f"), kFormat,
                          QStringLiteral("--"), link.toString(QUrl::FullyEncoded)});
    // A prompt would read end-of-file at once instead of waiting for input until the deadline.
    process.setStandardInputFile(QProcess::nullDevice());
    process.start();
    if (!process.waitForStarted(10000)) {
        std::fprintf(stderr, "velk_service: cannot start %s\n", qPrintable(m_ytDlp));
        return {ReplyCode::Internal, QStringLiteral("链接解析服务不可用"), {}};
    }

    QByteArray out;
    QByteArray err;
    bool timedOut = false;
    while (process.state() != QProcess::NotRunning) {
        // Waits in slices of 200 ms, so that the deadline and the output size are looked at
        // several times a second.
        process.waitForFinished(200);
        out += process.readAllStandardOutput();
        // Keeps the first 65,536 bytes: with 65,000 held, at most 536 more are added. What comes
        // later is still read, then dropped.
        err += process.readAllStandardError().left(64 * 1024 - err.size());
        // Set even when the process ended in this same slice, so an answer that is complete only
        // after the deadline is dropped.
        timedOut = std::chrono::steady_clock::now() >= deadline;
        if (timedOut || out.size() > kMaxYtDlpOutput) {
            process.kill();
            process.waitForFinished(5000);
            break;
        }
    }
    out += process.readAllStandardOutput();
    if (timedOut)
        return {ReplyCode::SiteNoAnswer, QStringLiteral("解析超时"), {}};
    // The size is tested again because a process may finish by itself with too much output,
    // without having been killed for it.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0 || out.size() > kMaxYtDlpOutput) {
        // Only the last line of the error output, cut to 300 characters, goes to the log; the
        // caller gets a general message.
        const QString lastLine = QString::fromUtf8(err).trimmed().section(QLatin1Char('\n'), -1);
        std::fprintf(stderr, "velk_service: yt-dlp failed (%d): %s\n", process.exitCode(), qPrintable(lastLine.left(300)));
        return {ReplyCode::LinkUnresolved, QStringLiteral("无法解析该链接"), {}};
    }
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(out, &error);
    // Broken JSON leaves an empty document, which is no object, and so ends as LinkUnresolved like
    // an answer without a usable address.
    const auto item = doc.isObject() ? fromYtDlp(doc.object(), link.toString()) : std::nullopt;
    if (!item)
        return {ReplyCode::LinkUnresolved, QStringLiteral("无法解析该链接"), {}};
    return {ReplyCode::Ok, {}, item};
}

// Works on the JSON alone, without lookups. Gives nothing when there is no http(s) media address;
// other missing fields become empty or 0.
std::optional<QJsonObject> MediaResolver::fromYtDlp(const QJsonObject &given, const QString &link)
{
    QJsonObject info = given;
    // For a playlist the first entry that is an object stands for the whole; null entries are
    // skipped. Everything below then reads that entry.
    if (info.value(QStringLiteral("_type")).toString() == QLatin1String("playlist")) {
        const QJsonArray entries = info.value(QStringLiteral("entries")).toArray();
        auto first = std::find_if(entries.begin(), entries.end(), [](const QJsonValue &v) { return v.isObject(); });
        if (first == entries.end())
            return std::nullopt;
        info = first->toObject();
    }

    const QJsonArray requested = info.value(QStringLiteral("requested_formats")).toArray();
    QString downloadUrl;
    QJsonObject main = info;
    qint64 size = 0;
    bool twoStreams = false;
    // Two requested formats are the video and audio halves of a "+" choice, in that order. Any
    // other count falls back to the address at the top level.
    if (requested.size() == 2) {
        const QJsonObject video = requested.at(0).toObject();
        const QJsonObject audio = requested.at(1).toObject();
        const QString v = video.value(QStringLiteral("url")).toString();
        const QString a = audio.value(QStringLiteral("url")).toString();
        if (!isHttpUrl(v) || !isHttpUrl(a))
            return std::nullopt;
        downloadUrl = v + QStringLiteral("|||") + a;
        // Width, height and request headers are read from the video half; the audio half adds only
        // its address and size.
        main = video;
        const qint64 vs = sizeOf(video);
        const qint64 as = sizeOf(audio);
        // 50,000,000 and 4,000,000 bytes give 54,000,000, but if either is unknown the total is 0,
        // since one half alone would pass for the whole.
        size = vs > 0 && as > 0 ? vs + as : 0;
        twoStreams = true;
    } else {
        downloadUrl = info.value(QStringLiteral("url")).toString();
        if (!isHttpUrl(downloadUrl))
            return std::nullopt;
        size = sizeOf(info);
    }

    auto number = [](const QJsonObject &a, const QJsonObject &b, const QString &key) {
        // Takes the value of the chosen format if it is above 0, else that of the whole entry.
        // With a single stream both are the same object.
        const double v = a.value(key).toDouble();
        return v > 0 ? v : b.value(key).toDouble();
    };
    QString author = info.value(QStringLiteral("uploader")).toString();
    if (author.isEmpty())
        author = info.value(QStringLiteral("channel")).toString();
    const QString thumb = info.value(QStringLiteral("thumbnail")).toString();
    QString source = info.value(QStringLiteral("webpage_url")).toString();
    if (!isHttpUrl(source))
        source = link;

    QJsonObject item;
    item.insert(QStringLiteral("platform"), platformOf(info.value(QStringLiteral("extractor_key")).toString(), twoStreams));
    item.insert(QStringLiteral("id"), info.value(QStringLiteral("id")).toString());
    item.insert(QStringLiteral("title"), info.value(QStringLiteral("title")).toString());
    item.insert(QStringLiteral("author"), author);
    // JSON numbers are doubles, exact for whole numbers up to 2^53; fill() turns this back into an
    // integer.
    item.insert(QStringLiteral("size"), double(size));
    item.insert(QStringLiteral("duration"), info.value(QStringLiteral("duration")).toDouble());
    // An address that is not http(s) becomes an empty text, for which checkAnswer() skips the
    // lookup.
    item.insert(QStringLiteral("thumbUrl"), isHttpUrl(thumb) ? thumb : QString());
    item.insert(QStringLiteral("timeAt"), timeText(info));
    item.insert(QStringLiteral("merge"), twoStreams);
    item.insert(QStringLiteral("downloadUrl"), downloadUrl);
    item.insert(QStringLiteral("description"), info.value(QStringLiteral("description")).toString().left(2000));
    item.insert(QStringLiteral("width"), number(main, info, QStringLiteral("width")));
    item.insert(QStringLiteral("height"), number(main, info, QStringLiteral("height")));
    item.insert(QStringLiteral("httpHeaders"), headersJson(main.value(QStringLiteral("http_headers"))));
    item.insert(QStringLiteral("sourceUrl"), source);
    return item;
}

void MediaResolver::fill(const QJsonObject &f, proto::VelkSearch *out)
{
    // A missing key gives an empty text without any error, so the names here have to match those
    // inserted by resolve() and fromYtDlp(). Items for direct media carry only six keys; their
    // other fields end up empty, 0 or false.
    auto text = [&f](const char *key) { return f.value(QLatin1String(key)).toString().toStdString(); };
    out->set_platform(text("platform"));
    out->set_id(text("id"));
    out->set_title(text("title"));
    out->set_author(text("author"));
    out->set_size(qint64(f.value(QStringLiteral("size")).toDouble()));
    out->set_duration(f.value(QStringLiteral("duration")).toDouble());
    out->set_thumburl(text("thumbUrl"));
    out->set_timeat(text("timeAt"));
    out->set_merge(f.value(QStringLiteral("merge")).toBool());
    out->set_downloadurl(text("downloadUrl"));
    out->set_description(text("description"));
    // toInt() gives 0 for a number with a fraction, so 1280.5 would be lost and not rounded.
    out->set_width(f.value(QStringLiteral("width")).toInt());
    out->set_height(f.value(QStringLiteral("height")).toInt());
    out->set_httpheaders(text("httpHeaders"));
    out->set_sourceurl(text("sourceUrl"));
}
