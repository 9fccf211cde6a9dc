#include "sites/bilibili/bilibiliqrlogin.h"

#include "context/corelog.h"

#include <QDebug>

BilibiliQrLogin::BilibiliQrLogin(BilibiliClient client, BilibiliCookie cookies)
    : m_client(std::move(client))
    , m_cookies(cookies)
{
}

QCoro::Task<BilibiliQrLogin::Code> BilibiliQrLogin::newCode(QVariantMap headers)
{
    const quint64 round = ++m_round;
    Code out;
    out.round = round;
    auto generate = m_client.generateQrCode(headers);
    const BilibiliClient::QrCode code = co_await generate;
    if (!code.ok) {
        out.error = code.error;
        co_return out;
    }
    // Whoever holds the key while it is valid receives the sign-in: only that there is one.
    qCDebug(lcBilibili) << "bilibili qrcode url === (" << code.url.size() << "characters)";
    qCDebug(lcBilibili) << "bilibili qrcode key === (" << code.key.size() << "characters)";
    if (round == m_round) {
        m_key = code.key;
        m_failures = 0;
    }
    out.ok = true;
    out.url = code.url;
    co_return out;
}

QCoro::Task<BilibiliQrLogin::Poll> BilibiliQrLogin::poll(QVariantMap headers)
{
    Poll out;
    out.round = m_round;
    m_busy = true;
    auto ask = m_client.pollQrCode(m_key, headers);
    const BilibiliClient::Poll poll = co_await ask;
    m_busy = false;
    const bool current = out.round == m_round;
    if (!poll.ok) {
        qCDebug(lcBilibili) << "bilibili poll failed ===" << poll.error;
        if (current && ++m_failures >= kMaxPollFailures)
            out.outcome = Poll::Outcome::PassportDown;
        co_return out;
    }
    if (current)
        m_failures = 0;
    qCDebug(lcBilibili) << "bilibili poll code ===" << poll.code;
    if (poll.code == kExpired) {
        out.outcome = Poll::Outcome::Expired;
        co_return out;
    }
    if (poll.code != 0)
        co_return out;
    qCDebug(lcBilibili) << "bilibili set-cookie names ===" << BilibiliCookie::setCookieNames(poll.setCookies);
    out.cookie = BilibiliCookie::parseSetCookieToCookieHeader(poll.setCookies);
    if (out.cookie.isEmpty()) {
        qCWarning(lcBilibili) << "bilibili sign-in answer without set-cookie";
        out.outcome = Poll::Outcome::NoCookie;
        co_return out;
    }
    qCDebug(lcBilibili) << "bilibili cookie names ===" << BilibiliCookie::headerNames(out.cookie);
    out.outcome = Poll::Outcome::Confirmed;
    co_return out;
}

QCoro::Task<bool> BilibiliQrLogin::keep(QString cookie, int waitMs)
{
    const BilibiliCookie cookies = m_cookies;   // the stores outlive every page
    auto save = cookies.save(std::move(cookie), waitMs);
    const bool saved = co_await save;
    if (!saved) {
        qCWarning(lcBilibili) << "bilibili cookie not kept by the secret store";
        cookies.forget();   // this run's copy goes too; runs on by itself
    }
    co_return saved;
}
