#pragma once

#include "api/request.h"
#include "velk.pb.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <optional>

// One function per endpoint of the product's service; each goes through Request.
class CommonApi
{
public:
    // A path starting with "/" is a page of the service's web site.
    static QString resolveServiceUrl(const QString &url);
    static QCoro::Task<ServiceResult> checkUpdate(QString version);
    static QCoro::Task<ServiceResult> login(QString username, QString password);
    // "register" is a C++ keyword.
    static QCoro::Task<ServiceResult> registerUser(QString username, QString password);
    static QCoro::Task<ServiceResult> logout();
    static QCoro::Task<ServiceResult> feedback(QString title, QString content, QString email);
    // Answers with the raw bytes of an encoded ResultMsg.
    static QCoro::Task<ServiceResult> searchContent(QString content, bool network);

    // nullopt when the bytes are not a valid encoding of the message.
    static std::optional<proto::ResultMsg> decodeResultMsg(const QByteArray &bytes);
    static std::optional<proto::VelkSearchList> decodeSearchList(const std::string &bytes);
    // A local failure in the shape of a service answer (only `code` set).
    static proto::ResultMsg resultWithCode(int code);
};
