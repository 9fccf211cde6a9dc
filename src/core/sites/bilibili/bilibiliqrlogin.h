#pragma once

#include "sites/bilibili/bilibiliclient.h"
#include "sites/bilibili/bilibilicookie.h"

#include <QCoroTask>
#include <QString>
#include <QVariantMap>

// The passport's QR sign-in, without a screen: a code, one poll question at a time and
// what its answer means, the cookie folded from the confirmation and kept in the secret
// store. Each new code (or cancel()) starts a new round; answers of an earlier round say
// so, and a failure of an earlier round never counts against the current one.
class BilibiliQrLogin
{
public:
    BilibiliQrLogin(BilibiliClient client, BilibiliCookie cookies);

    static constexpr int kExpired = 86038;
    // Poll answers missing in a row before the sign-in is given up (about a second).
    static constexpr int kMaxPollFailures = 5;

    struct Code
    {
        bool ok = false;
        QString url;     // the text of the QR code
        QString error;   // for the log
        quint64 round = 0;
    };
    QCoro::Task<Code> newCode(QVariantMap headers);

    struct Poll
    {
        enum class Outcome {
            Waiting,        // not scanned or not confirmed yet, or one missing answer
            PassportDown,   // answers missing kMaxPollFailures times in a row
            Expired,
            NoCookie,       // confirmed, but without any Set-Cookie
            Confirmed,      // `cookie` holds the Cookie header value
        };
        Outcome outcome = Outcome::Waiting;
        QString cookie;
        quint64 round = 0;
    };
    // One question about the current code; false from busy() while it is asked.
    QCoro::Task<Poll> poll(QVariantMap headers);
    bool busy() const { return m_busy; }

    // True once the secret store kept it (waiting at most `waitMs`); a refused cookie is
    // forgotten so that this run does not use one the next would not have.
    QCoro::Task<bool> keep(QString cookie, int waitMs);

    quint64 round() const { return m_round; }
    void cancel() { ++m_round; }

private:
    BilibiliClient m_client;
    BilibiliCookie m_cookies;
    quint64 m_round = 0;
    QString m_key;
    bool m_busy = false;
    int m_failures = 0;   // in a row, of the current code
};
