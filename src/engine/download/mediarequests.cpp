/*
 * Starts from Transfer's base request for the URL and copies the stated headers onto it.
 */
#include "download/mediarequests.h"

#include "download/transfer.h"

Net::Request MediaRequests::make(const QUrl &url) const
{
    Net::Request request = Transfer::makeRequest(url, idleTimeoutMs);
    // Decided per URL, so one object can serve a playlist and segments on other origins.
    const bool credentialsAllowed = !credentialOrigin.isEmpty() && Net::sameOrigin(url, credentialOrigin);
    for (auto it = headers.cbegin(); it != headers.cend(); ++it) {
        const QByteArray name = it.key().toUtf8();
        if (!credentialsAllowed && Net::isCredentialHeader(name))
            continue;
        request.setHeader(name, it.value().toString().toUtf8());
    }
    return request;
}
