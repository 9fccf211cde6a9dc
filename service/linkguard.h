#pragma once

#include <QString>
#include <QUrl>
#include <functional>
#include <string>
#include <sys/socket.h>
#include <variant>
#include <vector>

// Decides whether a link the service is asked to fetch is one it may fetch: http(s) only,
// and, unless local targets are allowed, only hosts whose every address is public.
class LinkGuard
{
public:
    // One resolved address, ready to connect to (the port is set by whoever connects).
    struct Address
    {
        sockaddr_storage storage{};
        socklen_t length = 0;
        std::string text;   // numeric form
    };
    // Name to addresses; empty when the name does not resolve. The default asks the system.
    using Resolver = std::function<std::vector<Address>(const std::string &host)>;

    explicit LinkGuard(bool allowLocal, Resolver resolver = {}, std::vector<std::string> treatedAsPublic = {});

    struct Checked
    {
        QUrl url;
        std::string address;   // numeric address the host resolved to; connect to this one only
    };
    struct Refused
    {
        QString reason;
    };

    // The first http(s) link in a text (a pasted share text may carry words around it).
    static QString extractLink(const QString &text);

    std::variant<Checked, Refused> check(const QUrl &url) const;
    // Resolves a host name (or numeric address, without brackets) once and checks every
    // address; the first one is the one to connect to.
    std::variant<Address, Refused> checkHost(const std::string &host) const;

    static bool isPublic(const sockaddr *address);
    static std::vector<Address> systemResolve(const std::string &host);
    static std::string addressText(const sockaddr *address);

private:
    bool allowed(const Address &address) const;

    bool m_allowLocal;
    Resolver m_resolver;
    std::vector<std::string> m_treatedAsPublic;
};
