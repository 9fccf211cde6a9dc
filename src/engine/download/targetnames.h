#pragma once

#include <QString>

// Target files that a task of this process is about to write or is writing. The name
// choice skips them, so two merges or transfers never pick the same free name before
// either has created its file (FFmpeg creates its output only after reading its inputs).
namespace TargetNames {

bool isReserved(const QString &path);

// Holds `path` until it is released or destroyed. Lives in the coroutine that writes the
// file, so the name is let go even when the task itself dies first.
class Reservation
{
public:
    Reservation() = default;
    explicit Reservation(QString path);
    ~Reservation();
    Reservation(const Reservation &) = delete;
    Reservation &operator=(const Reservation &) = delete;
    Reservation(Reservation &&other) noexcept;
    Reservation &operator=(Reservation &&other) noexcept;

    void release();
    QString path() const { return m_key; }

private:
    QString m_key;
};

} // namespace TargetNames
