#pragma once

#include <QString>
#include <optional>

// The account rules shared by the sign-in dialog and the controller.
namespace Credentials {

inline constexpr int kMaxEmailLength = 50;
inline constexpr int kMinPasswordLength = 6;
inline constexpr int kMaxPasswordLength = 20;

// The whole text must be an address: word characters (Latin letters, digits, "_"),
// with at least one point after the "@".
bool isEmail(const QString &text);
// The toast text for the first rule the pair breaks, or nullopt when both pass.
std::optional<QString> problem(const QString &email, const QString &password);

} // namespace Credentials
