#pragma once

#include "hostlookup.h"

#include <QString>
#include <QUrl>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <sys/socket.h>
#include <variant>
#include <vector>

// Decides whether a link the service is asked to fetch is one it may fetch: http(s) only,
// and, unless local targets are allowed, only hosts whose every address is public. Names
// are looked up under the caller's deadline (HostLookups).
class LinkGuard
{
public:
    using Address = HostAddress;
    using Clock = std::chrono::steady_clock;
    // Name to addresses; empty when the name does not resolve. The default asks the system.
    using Resolver = std::function<std::vector<Address>(const std::string &host)>;
    // For callers that name no deadline (tests, tools).
    static constexpr std::chrono::seconds kDefaultLookupTime{20};

    explicit LinkGuard(bool allowLocal, Resolver resolver = {}, std::vector<std::string> treatedAsPublic = {});

    struct Checked
    {
        QUrl url;
        std::string address;   // numeric address the host resolved to; connect to this one only
        Address resolved;      // the same, ready to connect to
    };
    struct Refused
    {
        QString reason;
        bool timedOut = false;   // the name did not resolve before the deadline
        bool notFound = false;   // the name does not resolve at all
    };

    // The first http(s) link in a text (a pasted share text may carry words around it).
    static QString extractLink(const QString &text);

    // The form alone (scheme, host present), no lookup: the host to look up, or the refusal.
    static std::variant<std::string, Refused> checkForm(const QUrl &url);
    std::variant<Checked, Refused> check(const QUrl &url, Clock::time_point deadline, const std::string &client = {}) const;
    std::variant<Checked, Refused> check(const QUrl &url) const { return check(url, Clock::now() + kDefaultLookupTime); }
    // Resolves a host name (or numeric address, without brackets) once and checks every
    // address; the first one is the one to connect to. `client` is whose share of the
    // lookup threads it takes.
    std::variant<Address, Refused> checkHost(const std::string &host, Clock::time_point deadline, const std::string &client = {}) const;
    std::variant<Address, Refused> checkHost(const std::string &host) const { return checkHost(host, Clock::now() + kDefaultLookupTime); }
    // Whether this address may be fetched (for addresses checked before).
    bool allowed(const Address &address) const;

    static bool isPublic(const sockaddr *address);
    static std::vector<Address> systemResolve(const std::string &host);
    static std::string addressText(const sockaddr *address);

private:
    bool m_allowLocal;
    std::unique_ptr<HostLookups> m_lookups;
    std::vector<std::string> m_treatedAsPublic;
};
