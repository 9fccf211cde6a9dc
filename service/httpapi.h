#pragma once

#include "ratelimit.h"
#include "serviceconfig.h"

class HttpFront;
class Accounts;
class Database;
class MediaResolver;
class UpdatePublisher;

// The service's endpoints. Every refusal is an envelope with a non-zero code and a
// message: JSON {"code", "msg", "data"} everywhere but /api/search, which always answers
// an encoded ResultMsg.
class HttpApi
{
public:
    HttpApi(const ServiceConfig &config, Accounts &accounts, Database &db, UpdatePublisher &updates, MediaResolver &resolver);
    void install(HttpFront &server);

private:
    const ServiceConfig &m_config;
    Accounts &m_accounts;
    Database &m_db;
    UpdatePublisher &m_updates;
    MediaResolver &m_resolver;
    RateLimit m_feedbackPerClient;   // signed out, by address
    RateLimit m_feedbackPerUser;     // signed in, by account
};
