// velk_service: the web service of Velk下载器, for running on one's own machine.
#include "accounts.h"
#include "database.h"
#include "httpapi.h"
#include "httpfront.h"
#include "linkguard.h"
#include "mediaresolver.h"
#include "serviceconfig.h"
#include "updatepublisher.h"

#include <QCoreApplication>
#include <QDir>
#include <csignal>
#include <cstdio>
#include <sodium.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// The handler writes to the second end and the stopper thread reads the first. Both stay at -1
// until main() makes the pipe, which has to come before the handlers are registered.
int g_stopPipe[2] = {-1, -1};

void onStopSignal(int)
{
    // The byte's value is never looked at; its arrival alone ends the blocking read. write() is
    // one of the calls POSIX permits inside a handler.
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(g_stopPipe[1], &byte, 1);
}

} // namespace

int main(int argc, char *argv[])
{
    // The database holds password hashes: nothing the service creates is for other users.
    ::umask(077);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("velk_service"));

    QString error;
    const auto config = ServiceConfig::fromArguments(QCoreApplication::arguments(), &error);
    // A request for help and a bad argument both come back without a config, with the text to
    // print in error. Help goes to stdout with exit code 0, the rest to stderr with 2.
    if (!config) {
        const bool help = QCoreApplication::arguments().contains(QStringLiteral("--help"))
                          || QCoreApplication::arguments().contains(QStringLiteral("-h"));
        std::fprintf(help ? stdout : stderr, "%s\n", qPrintable(error));
        return help ? 0 : 2;
    }
    // A result of 1 means the library was already initialised, so only a negative one is a
    // failure.
    if (sodium_init() < 0) {
        std::fprintf(stderr, "velk_service: libsodium failed to start\n");
        return 1;
    }
    // Creates the data directory and its update folder in one call. It has to run before the
    // database is opened, since that file lies in the same directory.
    if (!QDir().mkpath(QDir(config->dataDir).filePath(QStringLiteral("update")))) {
        std::fprintf(stderr, "velk_service: cannot create %s\n", qPrintable(config->dataDir));
        return 1;
    }
    Database db;
    if (!db.open(QDir(config->dataDir).filePath(QStringLiteral("velk_service.sqlite3")), &error)) {
        std::fprintf(stderr, "velk_service: database: %s\n", qPrintable(error));
        return 1;
    }

    HttpFront::Limits limits;
    limits.maxBody = config->maxBodyBytes;
    limits.requestTime = std::chrono::seconds(config->requestTimeoutSec);
    HttpFront server(limits);
    const int port = server.bindTo(config->host, config->port);
    if (port <= 0) {
        std::fprintf(stderr, "velk_service: cannot listen on %s:%d\n", config->host.c_str(), config->port);
        return 1;
    }

    const QString host = QString::fromStdString(config->host);
    const QString shownHost = host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host;
    const QString listenUrl = QStringLiteral("http://%1:%2").arg(shownHost).arg(port);
    QString publicUrl = config->publicUrl;
    if (publicUrl.isEmpty()) {
        publicUrl = listenUrl;
        if (host == QLatin1String("0.0.0.0") || host == QLatin1String("::"))
            std::fprintf(stderr, "velk_service: listening on every address; pass --public-url so update links name a reachable host\n");
    }

    // Each object takes ones built above it. Locals are destroyed in reverse order, so the users
    // go before what they use.
    SigninThrottle throttle(config->signinFreeFailures, config->signinAccountFreeFailures, std::chrono::milliseconds(config->signinBackoffMs));
    Accounts accounts(db, throttle, config->registerLimit);
    UpdatePublisher updates(config->dataDir, publicUrl + QStringLiteral("/update/package"));
    LinkGuard guard(config->allowLocalLinks);
    MediaResolver resolver(guard, config->ytDlp, std::chrono::seconds(config->resolveTimeoutSec));
    HttpApi api(*config, accounts, db, updates, resolver);
    api.install(server);

    // Signals only wake a thread that stops the server: stop() is not signal-safe.
    if (::pipe(g_stopPipe) != 0)
        return 1;
    std::signal(SIGINT, onStopSignal);
    std::signal(SIGTERM, onStopSignal);
    std::signal(SIGPIPE, SIG_IGN);
    std::thread stopper([&server] {
        char byte = 0;
        while (::read(g_stopPipe[0], &byte, 1) < 0 && errno == EINTR) {
        }
        server.halt();
    });
    // The thread sits in read() until a signal comes, so a join after serve() had ended by itself
    // would hang.
    stopper.detach();

    std::printf("velk_service listening on %s (data %s)\n", qPrintable(listenUrl), qPrintable(config->dataDir));
    // Output to a pipe or file is block-buffered, and serve() does not return until the server
    // ends, so the line is pushed out now.
    std::fflush(stdout);
    const bool ok = server.serve();
    std::fprintf(stderr, "velk_service: stopped\n");
    return ok ? 0 : 1;
}
