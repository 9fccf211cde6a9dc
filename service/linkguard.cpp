/*
 * Decides whether a link taken from user text may be fetched, and hands back the address to
 * connect to. The text is first cut down to a link, then the url's form is checked, its host name
 * resolved under a deadline, and each resolved address tested against the ranges that are not
 * public. Results are variants, so a step either yields its value or a refusal with a message for
 * the user, and the first refusal ends the check. The cheap form check comes before the lookup, so
 * a malformed link costs no name resolution.
 */
#include "linkguard.h"

#include <QRegularExpression>
#include <algorithm>
#include <arpa/inet.h>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace {

bool publicV4(std::uint32_t a)   // host byte order
{
    auto in = [a](std::uint32_t net, int bits) { return (a >> (32 - bits)) == (net >> (32 - bits)); };
    return !(in(0x00000000, 8)         // "this" network
             || in(0x0A000000, 8)      // private
             || in(0x64400000, 10)     // carrier-grade NAT
             || in(0x7F000000, 8)      // loopback
             || in(0xA9FE0000, 16)     // link-local (cloud metadata lives here)
             || in(0xAC100000, 12)     // private
             || in(0xC0000000, 24)     // IETF protocol assignments
             || in(0xC0000200, 24)     // documentation
             || in(0xC0A80000, 16)     // private
             || in(0xC6120000, 15)     // benchmarking
             || in(0xC6336400, 24)     // documentation
             || in(0xCB007100, 24)     // documentation
             || in(0xE0000000, 4)      // multicast
             || in(0xF0000000, 4));    // reserved, broadcast
}

} // namespace

// Takes the first link found anywhere in the text, ending at whitespace, a quote or an angle
// bracket. Other punctuation directly after a link stays part of it.
QString LinkGuard::extractLink(const QString &text)
{
    static const QRegularExpression link(QStringLiteral(R"(https?://[^\s"'<>]+)"), QRegularExpression::CaseInsensitiveOption);
    const QString trimmed = text.trimmed();
    const auto match = link.match(trimmed);
    // A text that is not itself an http(s) link and holds none is taken whole, so that the
    // refusal names the real problem (file:, data:, ...).
    return match.hasMatch() ? match.captured(0) : trimmed;
}

// Families other than IPv4 and IPv6 count as not public. IPv6 forms that carry an IPv4 address are
// judged by that inner address.
bool LinkGuard::isPublic(const sockaddr *address)
{
    if (address->sa_family == AF_INET) {
        const auto *v4 = reinterpret_cast<const sockaddr_in *>(address);
        return publicV4(ntohl(v4->sin_addr.s_addr));
    }
    if (address->sa_family != AF_INET6)
        return false;
    const auto *v6 = reinterpret_cast<const sockaddr_in6 *>(address);
    const unsigned char *b = v6->sin6_addr.s6_addr;
    static const unsigned char zeros[16] = {};
    static const unsigned char mappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    static const unsigned char nat64Prefix[12] = {0, 0x64, 0xff, 0x9b, 0, 0, 0, 0, 0, 0, 0, 0};
    // The bytes are widened before shifting, since a plain byte promotes to int and one of 0x80 or
    // more would overflow it at 24 bits.
    auto embeddedV4 = [b]() { return (std::uint32_t(b[12]) << 24) | (std::uint32_t(b[13]) << 16) | (std::uint32_t(b[14]) << 8) | b[15]; };
    if (std::memcmp(b, mappedPrefix, 12) == 0 || std::memcmp(b, nat64Prefix, 12) == 0)
        return publicV4(embeddedV4());
    if (std::memcmp(b, zeros, 12) == 0)   // ::, ::1 and the old IPv4-compatible form
        return false;
    if (b[0] == 0xff)                      // multicast
        return false;
    if ((b[0] & 0xfe) == 0xfc)             // unique local
        return false;
    // The mask keeps the top two bits of the second byte, so this covers fe80 through febf.
    if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80)   // link-local
        return false;
    if (b[0] == 0xfe && (b[1] & 0xc0) == 0xc0)   // old site-local
        return false;
    if (b[0] == 0x20 && b[1] == 0x01 && b[2] == 0x0d && b[3] == 0xb8)   // documentation
        return false;
    if (b[0] == 0x20 && b[1] == 0x02)      // 6to4 wraps any IPv4 address
        return publicV4((std::uint32_t(b[2]) << 24) | (std::uint32_t(b[3]) << 16) | (std::uint32_t(b[4]) << 8) | b[5]);
    return true;
}

// An empty resolver falls back to the system one.
LinkGuard::LinkGuard(bool allowLocal, Resolver resolver, std::vector<std::string> treatedAsPublic)
    : m_allowLocal(allowLocal)
    , m_lookups(std::make_unique<HostLookups>(resolver ? std::move(resolver) : Resolver(&LinkGuard::systemResolve)))
    , m_treatedAsPublic(std::move(treatedAsPublic))
{
}

std::string LinkGuard::addressText(const sockaddr *address)
{
    char text[INET6_ADDRSTRLEN] = {};
    const void *raw = nullptr;
    if (address->sa_family == AF_INET)
        raw = &reinterpret_cast<const sockaddr_in *>(address)->sin_addr;
    else if (address->sa_family == AF_INET6)
        raw = &reinterpret_cast<const sockaddr_in6 *>(address)->sin6_addr;
    if (!raw || !inet_ntop(address->sa_family, raw, text, sizeof text))
        return {};
    return text;
}

std::vector<LinkGuard::Address> LinkGuard::systemResolve(const std::string &host)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type, getaddrinfo may list the same address once per type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found)
        return {};
    std::vector<Address> addresses;
    for (addrinfo *a = found; a; a = a->ai_next) {
        // The length test keeps the copy below within the storage.
        if ((a->ai_family != AF_INET && a->ai_family != AF_INET6) || a->ai_addrlen > sizeof(sockaddr_storage))
            continue;
        Address address;
        std::memcpy(&address.storage, a->ai_addr, a->ai_addrlen);
        address.length = a->ai_addrlen;
        address.text = addressText(a->ai_addr);
        addresses.push_back(address);
    }
    freeaddrinfo(found);
    return addresses;
}

// Exceptions match by exact text, so an entry must be spelled as inet_ntop writes it.
bool LinkGuard::allowed(const Address &address) const
{
    if (m_allowLocal || isPublic(reinterpret_cast<const sockaddr *>(&address.storage)))
        return true;
    return std::find(m_treatedAsPublic.begin(), m_treatedAsPublic.end(), address.text) != m_treatedAsPublic.end();
}

std::variant<LinkGuard::Address, LinkGuard::Refused> LinkGuard::checkHost(const std::string &host, Clock::time_point deadline,
                                                                        const std::string &client) const
{
    if (host.empty())
        return Refused{QStringLiteral("链接缺少主机名")};
    const HostLookups::Answer answer = m_lookups->lookup(host, client, deadline);
    // Tested before the empty list, so a lookup that ran out of time is not reported as an unknown
    // host.
    if (answer.timedOut)
        return Refused{QStringLiteral("解析超时：链接的主机名没有应答"), true};
    const std::vector<Address> &addresses = answer.addresses;
    if (addresses.empty() || addresses.front().text.empty())
        return Refused{QStringLiteral("找不到链接的主机名"), false, true};
    // Every address must pass, or a name with one public and one loopback address could
    // still reach the machine.
    for (const Address &address : addresses) {
        if (!allowed(address))
            return Refused{QStringLiteral("不允许访问本机或内网地址")};
    }
    return addresses.front();
}

std::variant<std::string, LinkGuard::Refused> LinkGuard::checkForm(const QUrl &url)
{
    if (!url.isValid())
        return Refused{QStringLiteral("链接格式错误")};
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return Refused{QStringLiteral("仅支持http或https链接")};
    // The encoded form turns an international name into its ASCII spelling, which the resolver can
    // look up.
    const QString host = url.host(QUrl::FullyEncoded);
    if (host.isEmpty())
        return Refused{QStringLiteral("链接缺少主机名")};
    return host.toStdString();
}

// The returned address is one that passed, so a caller can connect to it without a second lookup
// that might answer differently.
std::variant<LinkGuard::Checked, LinkGuard::Refused> LinkGuard::check(const QUrl &url, Clock::time_point deadline, const std::string &client) const
{
    auto form = checkForm(url);
    if (auto *refused = std::get_if<Refused>(&form))
        return *refused;
    auto checked = checkHost(std::get<std::string>(form), deadline, client);
    if (auto *refused = std::get_if<Refused>(&checked))
        return *refused;
    const Address &address = std::get<Address>(checked);
    return Checked{url, address.text, address};
}
