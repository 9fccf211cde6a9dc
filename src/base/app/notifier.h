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

public:
    enum Kind { Info, Error, Success };
    Q_ENUM(Kind)

    explicit Notifier(QObject *parent = nullptr);

    bool loading() const { return m_loading; }
    QString loadingText() const { return m_loadingText; }

    Q_INVOKABLE void showToast(const QString &text, int durationMs = 2000);
    Q_INVOKABLE void showError(const QString &text, int durationMs = 2000);
    Q_INVOKABLE void showSuccess(const QString &text, int durationMs = 2000);
    Q_INVOKABLE void showLoading(const QString &text = QString());
    Q_INVOKABLE void dismiss();

signals:
    void toast(const QString &text, Notifier::Kind kind, int durationMs);
    void loadingChanged();

private:
    bool m_loading = false;
    QString m_loadingText;
};
