#pragma once

#include <QObject>
#include <QString>

class QNetworkAccessManager;
class QTimer;

// Whether the outside web answers: one GET of a public page per interval; only a 200
// counts as reachable.
class NetworkProbe : public QObject
{
    Q_OBJECT

public:
    NetworkProbe(QString url, int intervalMs, QObject *parent = nullptr);

    bool outsideNetOk() const { return m_outsideNetOk; }
    void setOutsideNetOk(bool v);
    // Starts the periodic probe once; later calls do nothing.
    void start();
    bool isRunning() const { return m_timer != nullptr; }

signals:
    void outsideNetOkChanged();
    // A probe round ended (for tests and diagnostics).
    void probeFinished(bool ok);

private:
    void probeOnce();

    QString m_url;
    int m_intervalMs;
    bool m_outsideNetOk = false;
    QTimer *m_timer = nullptr;
    QNetworkAccessManager *m_nam = nullptr;
};
