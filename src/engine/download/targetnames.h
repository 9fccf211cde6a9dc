#pragma once

#include <QHash>
#include <QString>
#include <memory>

// Target files that a task of one queue is about to write or is writing. The name choice
// skips them, so two merges or transfers never pick the same free name before either has
// created its file (FFmpeg creates its output only after reading its inputs). Only used on
// the UI thread, where every choice of a name and its reservation run without a pause in
// between.
class TargetNames
{
public:
    // Holds a path until it is released or destroyed. Lives in the coroutine that writes the
    // file, so the name is let go even when the task, or the queue, dies first.
    class Reservation
    {
    public:
        Reservation() = default;
        ~Reservation();
        Reservation(const Reservation &) = delete;
        Reservation &operator=(const Reservation &) = delete;
        Reservation(Reservation &&other) noexcept;
        Reservation &operator=(Reservation &&other) noexcept;

        void release();
        QString path() const { return m_key; }

    private:
        friend class TargetNames;
        using Held = QHash<QString, int>;   // path key -> holders
        Reservation(std::shared_ptr<Held> held, QString key);

        std::shared_ptr<Held> m_held;
        QString m_key;
    };

    bool isReserved(const QString &path) const;
    Reservation reserve(const QString &path);

private:
    std::shared_ptr<Reservation::Held> m_held = std::make_shared<Reservation::Held>();
};
