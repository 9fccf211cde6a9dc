#pragma once

#include <QString>
#include <QStringList>
#include <cstddef>
#include <optional>
#include <string>

// Everything the service is told on its command line.
struct ServiceConfig
{
    std::string host = "127.0.0.1";
    int port = 8917;                 // 0: any free port (printed at start)
    QString dataDir;                 // database, update folder
    QString publicUrl;               // base of the URLs the service hands out
    bool allowLocalLinks = false;    // search may reach loopback/private addresses
    QString ytDlp = QStringLiteral("yt-dlp");
    int resolveTimeoutSec = 45;       // under the program's 60 s receive time-out
    std::size_t maxBodyBytes = 64 * 1024;
    int signinFreeFailures = 3;      // failed sign-ins per address before the pauses start
    int signinAccountFreeFailures = 5;   // failed sign-ins on one account, from any address, before its pauses start
    int signinBackoffMs = 1000;      // first pause; doubles with each further failure
    int requestTimeoutSec = 15;      // head and body of one request
    int feedbackLimit = 10;          // feedback per hour per client address (signed out) or account; 0: none
    int registerLimit = 10;          // registration attempts per hour per client address; 0: none

    // Reads the arguments (the program name first); on failure returns nothing and sets error.
    static std::optional<ServiceConfig> fromArguments(const QStringList &arguments, QString *error);
};
