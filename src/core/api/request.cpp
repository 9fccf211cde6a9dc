#include "api/request.h"

namespace {
QString g_serviceBaseUrl;
}

QString Request::serviceBaseUrl()
{
    return g_serviceBaseUrl;
}

void Request::setServiceBaseUrl(const QString &url)
{
    g_serviceBaseUrl = url;
}

Request::Request(QObject *parent)
    : QObject(parent)
{
}

Request *Request::instance()
{
    static Request *s = new Request;
    return s;
}
