#include "sites/douyin/douyincapture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace DouyinCapture {

QString pageScript(const QString &siteDomain)
{
    // The domain goes in as a JSON string: nothing in it can end the script's own text.
    const QString site = QString::fromUtf8(QJsonDocument(QJsonArray{siteDomain.toLower()}).toJson(QJsonDocument::Compact));
    QString script = QStringLiteral(R"JS((function () {
  // Once per document, however often it is handed in.
  if (window.__velkDouyinCapture)
    return;
  window.__velkDouyinCapture = true;
  var DETAIL = '/aweme/v1/web/aweme/detail';
  var isDetail = function (url) { return typeof url === 'string' && url.indexOf(DETAIL) !== -1; };
  // Only an answer from the site itself counts: its domain or a subdomain (and its port,
  // when the domain names one), over http or https. Any other origin the page (or a frame,
  // an ad, a redirect) talks to could hand over a detail of its own choosing.
  var SITE = @SITE@[0];
  var fromSite = function (url) {
    try {
      var u = new URL(url, document.baseURI);
      if (u.protocol !== 'https:' && u.protocol !== 'http:')
        return false;
      var host = SITE, port = '';
      var colon = SITE.lastIndexOf(':');
      if (colon > 0) {
        host = SITE.slice(0, colon);
        port = SITE.slice(colon + 1);
      }
      var h = u.hostname.toLowerCase();
      if (!host || (h !== host && !h.endsWith('.' + host)))
        return false;
      return port === '' || (u.port || (u.protocol === 'https:' ? '443' : '80')) === port;
    } catch (e) {
      return false;
    }
  };
  var keep = function (url, info) {
    if (!info || typeof info !== 'object')
      return;
    window.videoInfo = { type: 'douyin_detail', info: info };
  };

  var OriginalXHR = window.XMLHttpRequest;
  if (typeof OriginalXHR === 'function') {
    var WrappedXHR = function () {
      var xhr = new OriginalXHR();
      xhr.addEventListener('readystatechange', function () {
        if (xhr.readyState !== 4)
          return;
        var url = xhr.responseURL || '';
        if (!isDetail(url) || !fromSite(url))
          return;
        try {
          // responseText throws unless the page reads text.
          if (xhr.responseType === '' || xhr.responseType === 'text')
            keep(url, JSON.parse(xhr.responseText));
          else if (xhr.responseType === 'json')
            keep(url, xhr.response);
        } catch (e) {}
      });
      return xhr;
    };
    // Pages also read the constants and the prototype.
    WrappedXHR.prototype = OriginalXHR.prototype;
    ['UNSENT', 'OPENED', 'HEADERS_RECEIVED', 'LOADING', 'DONE'].forEach(function (k) { WrappedXHR[k] = OriginalXHR[k]; });
    window.XMLHttpRequest = WrappedXHR;
  }

  // The page gets the very promise the browser gave; the capture reads a clone on the side.
  // Its reaction is registered first, so the clone is taken before the page reads the body.
  // A wrapper the site puts around fetch later still ends up here.
  var originalFetch = window.fetch;
  if (typeof originalFetch === 'function') {
    var asked = function (input) {
      try {
        if (typeof input === 'string')
          return input;
        if (input && typeof input.url === 'string')
          return input.url;
        return input ? String(input) : '';
      } catch (e) {
        return '';
      }
    };
    window.fetch = function (input, init) {
      var pending = originalFetch.apply(this, arguments);
      var requested = asked(input);
      try {
        pending.then(function (response) {
          try {
            var url = (response && response.url) || requested;
            if (!response || response.bodyUsed || !fromSite(url))
              return;
            if (!isDetail(url) && !(isDetail(requested) && fromSite(requested)))
              return;
            response.clone().text().then(function (text) {
              try { keep(url, JSON.parse(text)); } catch (e) {}
            }, function () {});
          } catch (e) {}
        }, function () {});
      } catch (e) {}
      return pending;
    };
  }

  setInterval(function () {
    var captcha = false;
    if (!document.body)
      return;
    document.body.style.background = 'white';
    document.querySelectorAll('body > div').forEach(function (div) {
      if (div.id === 'captcha_container') {
        div.style.background = 'white';
        captcha = true;
      } else {
        div.style.display = 'none';
      }
    });
    document.querySelectorAll('audio, video').forEach(function (media) {
      media.muted = true;
      media.pause();
    });
    window.captcha_container = captcha;
  }, 100);
})();)JS");
    return script.replace(QStringLiteral("@SITE@"), site);
}

QString captchaProbe()
{
    return QStringLiteral("(function(){return window.captcha_container})()");
}

QString captureProbe()
{
    return QStringLiteral("(function(){return window.videoInfo})()");
}

bool captchaShown(const std::optional<QJsonValue> &answer)
{
    return answer && answer->isBool() && answer->toBool();
}

std::optional<QVariantMap> capture(const std::optional<QJsonValue> &answer)
{
    if (!answer || !answer->isObject())
        return std::nullopt;
    const QJsonObject object = answer->toObject();
    if (object.value(QStringLiteral("type")).toString().isEmpty())
        return std::nullopt;
    return object.toVariantMap();
}

} // namespace DouyinCapture
