#include "sites/douyin/douyincapture.h"

#include <QJsonObject>

namespace DouyinCapture {

QString pageScript()
{
    return QStringLiteral(R"JS((function () {
  // Once per document, however often it is handed in.
  if (window.__velkDouyinCapture)
    return;
  window.__velkDouyinCapture = true;
  var DETAIL = '/aweme/v1/web/aweme/detail';
  var isDetail = function (url) { return typeof url === 'string' && url.indexOf(DETAIL) !== -1; };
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
        if (!isDetail(url))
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
            if (!response || !(isDetail(url) || isDetail(requested)) || response.bodyUsed)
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
