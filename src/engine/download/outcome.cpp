/*
 * Turns the result of a network exchange into the outcome a download task reports. fromNet() sorts
 * the error into a kind, which ok() and backupHelps() later test, and takes the short Chinese
 * reason either from its own cases or, for connection trouble, from networkReason(). The raw error
 * text travels along unchanged as the detail.
 */
#include "download/outcome.h"

#include <QNetworkReply>

namespace {
QString networkReason(const Net::Result &r)
{
    switch (r.error) {
    case Net::Error::ConnectTimeout:
    case Net::Error::ReceiveTimeout:
    case Net::Error::Deadline:
        return QStringLiteral("连接超时");
    case Net::Error::Stalled:
        return QStringLiteral("下载停滞，长时间没有收到数据");
    case Net::Error::NoResponse:
        return QStringLiteral("服务器没有应答");
    default:
        break;
    }
    // Reached when r.error alone does not settle the reason, as with Net::Error::Network; Qt's own
    // code then decides.
    switch (QNetworkReply::NetworkError(r.networkError)) {
    case QNetworkReply::ConnectionRefusedError:
        return QStringLiteral("服务器拒绝连接");
    case QNetworkReply::RemoteHostClosedError:
        return QStringLiteral("连接被重置");
    case QNetworkReply::HostNotFoundError:
        return QStringLiteral("找不到服务器");
    case QNetworkReply::TimeoutError:
    // Reads as a timeout here because fromNet() answers Net::Error::Cancelled before it asks for a
    // reason.
    case QNetworkReply::OperationCanceledError:
        return QStringLiteral("连接超时");
    case QNetworkReply::SslHandshakeFailedError:
        return QStringLiteral("安全连接失败");
    case QNetworkReply::TooManyRedirectsError:
    case QNetworkReply::InsecureRedirectError:
        return QStringLiteral("服务器的跳转不安全");
    default:
        break;
    }
    // Last resort: the error text is searched, ignoring case, so "Connection reset by peer" still
    // gives the reset reason.
    if (r.errorText.contains(QLatin1String("reset"), Qt::CaseInsensitive)
        || r.errorText.contains(QLatin1String("closed"), Qt::CaseInsensitive))
        return QStringLiteral("连接被重置");
    return QStringLiteral("网络错误");
}
} // namespace

Outcome Outcome::success(qint64 bytes)
{
    // Kind and status keep their defaults, None and Downed, which is what makes ok() true.
    Outcome o;
    o.bytes = bytes;
    return o;
}

Outcome Outcome::failure(Kind kind, QString reason, QString detail, TaskStatus::Value status)
{
    Outcome o;
    o.status = status;
    o.kind = kind;
    o.reason = std::move(reason);
    o.detail = std::move(detail);
    return o;
}

Outcome Outcome::fromNet(const Net::Result &r)
{
    if (r.ok())
        return success(r.received);
    const QString detail = r.errorText;
    switch (r.error) {
    case Net::Error::None:
        // No error, yet r.ok() was false: leaves the switch for the general network failure at the
        // end.
        break;
    case Net::Error::Cancelled:
        return failure(Kind::Cancelled, QStringLiteral("已取消"), detail);
    case Net::Error::Status: {
        Outcome o = failure(Kind::HttpStatus, QStringLiteral("服务器返回 %1").arg(r.status), detail);
        // backupHelps() reads this number: 404 lets a caller try a backup address, 500 does not.
        o.httpStatus = r.status;
        return o;
    }
    case Net::Error::ShortBody:
        return failure(Kind::LengthMismatch, QStringLiteral("文件长度与服务器声明的不符"), detail);
    case Net::Error::Sink:
        if (r.diskFull)
            return failure(Kind::DiskFull, QStringLiteral("磁盘空间不足"), detail);
        return failure(Kind::DiskNotWritable, QStringLiteral("无法写入文件"), detail);
    case Net::Error::TooLarge:
        return failure(Kind::BadSource, QStringLiteral("服务器发送的内容过大"), detail);
    case Net::Error::NotWeb:
        return failure(Kind::BadSource, QStringLiteral("不是网页地址"), detail);
    case Net::Error::LocalHost:
        return failure(Kind::BadSource, QStringLiteral("地址指向本机或局域网"), detail);
    case Net::Error::ConnectTimeout:
    case Net::Error::ReceiveTimeout:
    case Net::Error::Stalled:
    case Net::Error::Deadline:
    case Net::Error::Network:
    case Net::Error::NoResponse:
        return failure(Kind::Network, networkReason(r), detail);
    }
    return failure(Kind::Network, QStringLiteral("网络错误"), detail);
}
