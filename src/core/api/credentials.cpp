#include "api/credentials.h"

#include <QRegularExpression>

namespace Credentials {

bool isEmail(const QString &text)
{
    // [A-Za-z0-9_] rather than \w, which would also take Unicode letters.
    // Anchored on the whole text: a plain "$" would also accept a trailing newline.
    static const QRegularExpression re(QRegularExpression::anchoredPattern(QStringLiteral(
        "[A-Za-z0-9_]+([-+.][A-Za-z0-9_]+)*@[A-Za-z0-9_]+([-.][A-Za-z0-9_]+)*\\.[A-Za-z0-9_]+([-.][A-Za-z0-9_]+)*")));
    return !text.isEmpty() && re.match(text).hasMatch();
}

std::optional<QString> problem(const QString &email, const QString &password)
{
    if (!isEmail(email))
        return QStringLiteral("请输入正确的邮箱地址");
    if (password.size() < kMinPasswordLength)
        return QStringLiteral("密码长度6-20位");
    return std::nullopt;
}

} // namespace Credentials
