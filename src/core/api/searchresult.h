#pragma once

#include "download/downloadrequest.h"

#include <QByteArray>
#include <QMetaType>
#include <QString>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace proto {
class VelkSearch;
}

// One result of a server search, read once from the service's message. A value: the home
// page hands it to the result card, which shows it and downloads it.
struct SearchResult
{
    Q_GADGET
    QML_VALUE_TYPE(searchResult)
    Q_PROPERTY(QString title MEMBER title CONSTANT)
    Q_PROPERTY(QString id MEMBER id CONSTANT)
    Q_PROPERTY(QString sourceUrl MEMBER sourceUrl CONSTANT)

public:
    static SearchResult fromMessage(const proto::VelkSearch &item);

    // The task the card's "本地下载" asks for. The service states whether the link is two
    // streams to merge ("video|||audio"); otherwise a playlist is fetched by its segments
    // and anything else is one file.
    DownloadRequest downloadRequest() const;

    QString platform;
    QString id;            // the video's address as the card shows it
    QString title;
    qint64 size = 0;       // bytes; 0 when unknown
    double duration = 0;   // seconds; 0 when unknown
    int width = 0;
    int height = 0;
    QString thumbUrl;
    QByteArray thumbBytes;   // the picture itself, when the service sent it
    bool merge = false;
    QString downloadUrl;
    QVariantMap headers;   // sent with the media requests
    QString sourceUrl;     // the page the user pasted

    bool operator==(const SearchResult &) const = default;
};
