#pragma once

#include <QString>
#include <QUrl>
#include <string>
#include <variant>

struct sockaddr;

// Decides whether a link the service is asked to fetch is one it may fetch: http(s) only,
// and, unless local targets are allowed, only hosts whose every address is public.
class LinkGuard
{
public:
    explicit LinkGuard(bool allowLocal)
        : m_allowLocal(allowLocal)
    {
    }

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

    static bool isPublic(const sockaddr *address);

private:
    bool m_allowLocal;
};
