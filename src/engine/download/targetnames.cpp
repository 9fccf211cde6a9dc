/*
 * Counts the holders of each path in one hash that a TargetNames shares with its reservations, so
 * a reservation can still let go after the TargetNames is destroyed.
 */
#include "download/targetnames.h"

#include <QDir>
#include <QFileInfo>
#include <utility>

namespace {
// Keys are compared without case: on Windows clip.mp4 and Clip.mp4 are one file.
QString keyOf(const QString &path)
{
    // Folded for comparing, so path() returns this key, not the spelling passed in.
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath()).toCaseFolded();
}
} // namespace

bool TargetNames::isReserved(const QString &path) const
{
    return m_held->contains(keyOf(path));
}

TargetNames::Reservation TargetNames::reserve(const QString &path)
{
    return Reservation(m_held, keyOf(path));
}

TargetNames::Reservation::Reservation(std::shared_ptr<Held> held, QString key)
    : m_held(std::move(held))
    , m_key(std::move(key))
{
    ++(*m_held)[m_key];
}

TargetNames::Reservation::~Reservation()
{
    release();
}

// The source is left empty, so its destructor does not give the same hold back twice.
TargetNames::Reservation::Reservation(Reservation &&other) noexcept
    : m_held(std::move(other.m_held))
    , m_key(std::exchange(other.m_key, QString()))
{
}

TargetNames::Reservation &TargetNames::Reservation::operator=(Reservation &&other) noexcept
{
    if (this != &other) {
        release();
        m_held = std::move(other.m_held);
        m_key = std::exchange(other.m_key, QString());
    }
    return *this;
}

void TargetNames::Reservation::release()
{
    if (m_key.isEmpty() || !m_held)
        return;
    auto it = m_held->find(m_key);
    // isReserved looks only for the key, so the entry must go with its last holder: 2 to 1 keeps
    // it, 1 to 0 erases it.
    if (it != m_held->end() && --it.value() <= 0)
        m_held->erase(it);
    m_key.clear();
    m_held.reset();
}
