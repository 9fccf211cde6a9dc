#include "services/networkprobe.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

NetworkProbe::NetworkProbe(QString url, int intervalMs, QObject *parent)
    : QObject(parent)
    , m_url(std::move(url))
    , m_intervalMs(intervalMs)
{
}

void NetworkProbe::setOutsideNetOk(bool v)
{
    if (m_outsideNetOk == v)
        return;
    m_outsideNetOk = v;
    emit outsideNetOkChanged();
}

void NetworkProbe::start()
{
    if (m_timer)
        return;
    m_nam = new QNetworkAccessManager(this);
    m_timer = new QTimer(this);
    m_timer->setInterval(m_intervalMs);
    connect(m_timer, &QTimer::timeout, this, &NetworkProbe::probeOnce);
    m_timer->start();
}

void NetworkProbe::probeOnce()
{
    QNetworkRequest request{QUrl(m_url)};
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkReply *reply = m_nam->get(request);
    connect(reply, &QNetworkReply::finished, this, [this, reply]() {
        reply->deleteLater();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const bool ok = reply->error() == QNetworkReply::NoError && status == 200;
        setOutsideNetOk(ok);
        emit probeFinished(ok);
    });
}
