#pragma once

#include <QJsonValue>
#include <QString>
#include <QVariantMap>
#include <optional>

// The capture inside the embedded browser: the script that runs in the Douyin page as each
// document is created, and the two questions the poll asks the page afterwards.
namespace DouyinCapture {

// Copies the detail answer into window.videoInfo whether the page asks with XMLHttpRequest or
// with fetch (a clone of the response is read; the page's own request and response are
// untouched), hides the page, silences its media and reports the captcha box. Only answers
// from `siteDomain` ("douyin.com", optionally with ":port") and its subdomains are taken.
QString pageScript(const QString &siteDomain);

// Asks the page for window.captcha_container.
QString captchaProbe();
// Asks the page for window.videoInfo.
QString captureProbe();

// The captcha box shows (the probe answered true).
bool captchaShown(const std::optional<QJsonValue> &answer);
// The capture, when the probe's answer is one: an object with a non-empty "type". A page global
// of that name without a type counts as nothing yet.
std::optional<QVariantMap> capture(const std::optional<QJsonValue> &answer);

} // namespace DouyinCapture
