#pragma once

#include <QByteArray>

// A task keeps one small picture: the size a list row needs, never a server's whole
// poster.
namespace Thumbnail {

inline constexpr qsizetype kMaxBytes = 1 << 20;

// `bytes` when they are at most kMaxBytes; else the picture decoded and scaled down until
// its JPEG fits; empty when it does not decode. Decoding is slow: not on the UI thread.
QByteArray capped(const QByteArray &bytes);

} // namespace Thumbnail
