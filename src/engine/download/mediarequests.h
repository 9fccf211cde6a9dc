#pragma once

#include "net/http.h"

#include <QUrl>
#include <QVariantMap>

// How every media request of a task is made: a GET under the engine's transfer rules with
// the headers its resolver stated. Credential headers (Cookie, Authorization,
// Proxy-Authorization) go only to the origin of the request's media address; a playlist's
// segment, a stream or a backup on another origin gets the other headers (Referer,
// User-Agent) without them.
struct MediaRequests
{
    QVariantMap headers;
    QUrl credentialOrigin;             // where credential headers may go; empty: nowhere
    int idleTimeoutMs = 60000;         // EngineSettings::transferIdleTimeoutMs

    Net::Request make(const QUrl &url) const;
};
