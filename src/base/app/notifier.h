#pragma once

#include <QObject>
#include <QString>

// The loading overlay and toast host of one window, reachable from C++ logic: the
// application context owns it, the QML host draws what it announces, tests listen to the
// same signals.
class Notifier : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
    Q_PROPERTY(QString loadingText READ loadingText NOTIFY loadingChanged)
    // The work behind the overlay can be called off (Escape, the title bar's ×, 取消).
    Q_PROPERTY(bool cancellable READ cancellable NOTIFY loadingChanged)

public:
    enum Kind { Info, Error, Success };
    Q_ENUM(Kind)

    explicit Notifier(QObject *parent = nullptr);

    bool loading() const { return m_loading; }
    QString loadingText() const { return m_loadingText; }
    bool cancellable() const { return m_cancellable; }

    Q_INVOKABLE void showToast(const QString &text, int durationMs = 2000);
    Q_INVOKABLE void showError(const QString &text, int durationMs = 2000);
    Q_INVOKABLE void showSuccess(const QString &text, int durationMs = 2000);
    Q_INVOKABLE void showLoading(const QString &text = QString());
    // The overlay with a way out: cancelLoading() asks whoever showed it to stop.
    void showCancellableLoading(const QString &text = QString());
    Q_INVOKABLE void dismiss();
    Q_INVOKABLE void cancelLoading();

signals:
    void toast(const QString &text, Notifier::Kind kind, int durationMs);
    void loadingChanged();
    void loadingCancelRequested();

private:
    bool m_loading = false;
    bool m_cancellable = false;
    QString m_loadingText;
};
