#include "download/targetnames.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <utility>

namespace TargetNames {

namespace {
// Keys are compared without case: on Windows clip.mp4 and Clip.mp4 are one file.
QString keyOf(const QString &path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath()).toCaseFolded();
}

// Path key -> holders. Only touched on the UI thread, where every choice of a name and
// its reservation run without a pause in between.
QHash<QString, int> &held()
{
    static QHash<QString, int> map;
    return map;
}
} // namespace

bool isReserved(const QString &path)
{
    return held().contains(keyOf(path));
}

Reservation::Reservation(QString path)
    : m_key(keyOf(path))
{
    ++held()[m_key];
}

Reservation::~Reservation()
{
    release();
}

Reservation::Reservation(Reservation &&other) noexcept
    : m_key(std::exchange(other.m_key, QString()))
{
}

Reservation &Reservation::operator=(Reservation &&other) noexcept
{
    if (this != &other) {
        release();
        m_key = std::exchange(other.m_key, QString());
    }
    return *this;
}

void Reservation::release()
{
    if (m_key.isEmpty())
        return;
    auto it = held().find(m_key);
    if (it != held().end() && --it.value() <= 0)
        held().erase(it);
    m_key.clear();
}

} // namespace TargetNames
