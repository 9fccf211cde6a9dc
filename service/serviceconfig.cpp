/*
 * Turns the command line into a ServiceConfig, or into a text for the user and no config at all.
 * fromArguments declares the options, lets the parser split the arguments, then converts and
 * range-checks the values one after another, stopping at the first bad one. parseListen handles
 * the listen address, and a local lambda handles the numbers. The error pointer is written without
 * a check, so it must not be null.
 */
#include "serviceconfig.h"

#include <QCommandLineParser>
#include <QDir>
#include <QStandardPaths>
#include <QUrl>

namespace {

// Splits the address at the colon before the port and writes to config only once both halves have
// passed, so a refused text leaves it untouched.
bool parseListen(const QString &text, ServiceConfig &config)
{
    // host:port, or [v6]:port
    QString host;
    QString port;
    if (text.startsWith(QLatin1Char('['))) {
        // For "[::1]:80" the "]:" is at index 4: the host is the 3 characters from index 1, the
        // port starts at index 6. Searching for both characters together skips the colons inside
        // the address.
        const qsizetype close = text.indexOf(QLatin1String("]:"));
        if (close < 0)
            return false;
        host = text.mid(1, close - 1);
        port = text.mid(close + 2);
    } else {
        // The last colon separates the port, so earlier ones stay in the host. An index of 0 would
        // mean an empty host and is refused along with a missing colon.
        const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
        if (colon <= 0)
            return false;
        host = text.left(colon);
        port = text.mid(colon + 1);
    }
    bool ok = false;
    const int p = port.toInt(&ok);
    // An empty or non-numeric port leaves ok false. The host test is for "[]:80", which gets
    // through the bracket branch with nothing between the brackets.
    if (!ok || p < 0 || p > 65535 || host.isEmpty())
        return false;
    config.host = host.toStdString();
    config.port = p;
    return true;
}

} // namespace

std::optional<ServiceConfig> ServiceConfig::fromArguments(const QStringList &arguments, QString *error)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Velk web service: accounts, update check, feedback and link search."));
    parser.addHelpOption();
    // The last argument of an option is the default that parser.value() returns when the option is
    // absent. These texts therefore replace the member initialisers of ServiceConfig, and a
    // changed default has to be changed in both places, and in the help text.
    const QCommandLineOption listen(QStringLiteral("listen"), QStringLiteral("Address to listen on (default 127.0.0.1:8917; port 0 picks a free one)."),
                                    QStringLiteral("host:port"), QStringLiteral("127.0.0.1:8917"));
    // This option and --public-url have no default value here; isSet() decides below what applies
    // without them.
    const QCommandLineOption data(QStringLiteral("data"), QStringLiteral("Data folder (default ~/.local/share/velk_service)."), QStringLiteral("dir"));
    const QCommandLineOption publicUrl(QStringLiteral("public-url"),
                                       QStringLiteral("Base URL clients reach this service at (default http://<listen address>)."),
                                       QStringLiteral("url"));
    // Without a value name this is a plain switch: its presence alone turns it on.
    const QCommandLineOption allowLocal(QStringLiteral("allow-local-links"),
                                        QStringLiteral("Let search reach loopback, private and link-local addresses."));
    const QCommandLineOption ytDlp(QStringLiteral("yt-dlp"), QStringLiteral("yt-dlp program (default: yt-dlp on the search path)."),
                                   QStringLiteral("program"), QStringLiteral("yt-dlp"));
    const QCommandLineOption timeout(QStringLiteral("resolve-timeout"), QStringLiteral("Time limit of one link resolution in seconds (default 45)."),
                                     QStringLiteral("seconds"), QStringLiteral("45"));
    const QCommandLineOption maxBody(QStringLiteral("max-body"), QStringLiteral("Largest accepted request body in bytes (default 65536)."),
                                     QStringLiteral("bytes"), QStringLiteral("65536"));
    const QCommandLineOption freeFailures(QStringLiteral("signin-free-failures"),
                                          QStringLiteral("Failed sign-ins per address before pauses start (default 3)."),
                                          QStringLiteral("count"), QStringLiteral("3"));
    const QCommandLineOption accountFreeFailures(QStringLiteral("signin-account-free-failures"),
                                                 QStringLiteral("Failed sign-ins on one account, from any address, before pauses start (default 5)."),
                                                 QStringLiteral("count"), QStringLiteral("5"));
    const QCommandLineOption backoff(QStringLiteral("signin-backoff-ms"),
                                     QStringLiteral("First pause after too many failed sign-ins (per address or per account), doubled each time (default 1000)."),
                                     QStringLiteral("ms"), QStringLiteral("1000"));
    const QCommandLineOption requestTimeout(QStringLiteral("request-timeout"),
                                            QStringLiteral("Time a client has to send one whole request, head and body, in seconds (default 15)."),
                                            QStringLiteral("seconds"), QStringLiteral("15"));
    const QCommandLineOption feedbackLimit(QStringLiteral("feedback-limit"),
                                           QStringLiteral("Feedback accepted per hour from one address, or one account when signed in (default 10; 0: no limit)."),
                                           QStringLiteral("count"), QStringLiteral("10"));
    const QCommandLineOption registerLimit(QStringLiteral("register-limit"),
                                           QStringLiteral("Registration attempts per hour from one address (default 10; 0: no limit)."),
                                           QStringLiteral("count"), QStringLiteral("10"));
    parser.addOptions({listen, data, publicUrl, allowLocal, ytDlp, timeout, maxBody, freeFailures, accountFreeFailures, backoff, requestTimeout,
                       feedbackLimit, registerLimit});

    // parse() only reports problems, where process() would print a message and exit by itself; the
    // decision stays with the caller.
    if (!parser.parse(arguments)) {
        *error = parser.errorText();
        return std::nullopt;
    }
    // Help leaves by the same way as a failure, with its text in error and no config, so the
    // caller cannot tell the two apart by the return value.
    if (parser.isSet(QStringLiteral("help"))) {
        *error = parser.helpText();
        return std::nullopt;
    }
    // Stray words are refused rather than ignored, so an option typed without its dashes does not
    // silently leave the default in force.
    if (!parser.positionalArguments().isEmpty()) {
        *error = QStringLiteral("unexpected argument: ") + parser.positionalArguments().first();
        return std::nullopt;
    }

    ServiceConfig config;
    if (!parseListen(parser.value(listen), config)) {
        *error = QStringLiteral("--listen wants host:port");
        return std::nullopt;
    }
    config.dataDir = parser.isSet(data) ? parser.value(data)
                                        : QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/velk_service");
    // Made absolute now, against the current directory, so a relative --data keeps its meaning if
    // the working directory changes later.
    config.dataDir = QDir(config.dataDir).absolutePath();
    config.allowLocalLinks = parser.isSet(allowLocal);
    config.ytDlp = parser.value(ytDlp);

    // Reads one option as a whole number within min and max, both included; despite the name, 0
    // passes where min is 0. out is written even when the check fails, so a caller must return on
    // false and not use it. A refusal names the option and its range, as in "--max-body wants a
    // number from 256 to 67108864".
    auto positive = [&](const QCommandLineOption &option, long long min, long long max, long long &out) {
        bool ok = false;
        out = parser.value(option).toLongLong(&ok);
        if (!ok || out < min || out > max) {
            *error = QStringLiteral("--%1 wants a number from %2 to %3").arg(option.names().first()).arg(min).arg(max);
            return false;
        }
        return true;
    };
    // One variable serves all the checks below, so each result has to be stored before the next
    // call overwrites it. The upper bounds also keep the narrowing casts lossless: the largest
    // value stored as an int is 3600000.
    long long value = 0;
    if (!positive(timeout, 1, 3600, value))
        return std::nullopt;
    config.resolveTimeoutSec = int(value);
    if (!positive(maxBody, 256, 64ll * 1024 * 1024, value))
        return std::nullopt;
    config.maxBodyBytes = std::size_t(value);
    if (!positive(freeFailures, 0, 1000, value))
        return std::nullopt;
    config.signinFreeFailures = int(value);
    if (!positive(accountFreeFailures, 0, 1000, value))
        return std::nullopt;
    config.signinAccountFreeFailures = int(value);
    if (!positive(backoff, 1, 3600 * 1000, value))
        return std::nullopt;
    config.signinBackoffMs = int(value);
    if (!positive(requestTimeout, 1, 3600, value))
        return std::nullopt;
    config.requestTimeoutSec = int(value);
    // Here and for registrations 0 is a valid value meaning no limit, hence the lower bound.
    if (!positive(feedbackLimit, 0, 1000000, value))
        return std::nullopt;
    config.feedbackLimit = int(value);
    if (!positive(registerLimit, 0, 1000000, value))
        return std::nullopt;
    config.registerLimit = int(value);

    if (parser.isSet(publicUrl)) {
        // Strict mode rejects malformed text instead of repairing it. QUrl lower-cases the scheme,
        // so "HTTP" passes the comparison too, while a bare host name without a scheme fails it.
        const QUrl url(parser.value(publicUrl), QUrl::StrictMode);
        if (!url.isValid() || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")) || url.host().isEmpty()) {
            *error = QStringLiteral("--public-url wants an http(s) URL");
            return std::nullopt;
        }
        // A path of "/velk/" is stored as "/velk". Without the option publicUrl stays empty.
        config.publicUrl = url.toString(QUrl::StripTrailingSlash);
    }
    return config;
}
