#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

// The small welcome window: shown while the start of the run (CommonController::start,
// called by main) goes on, then replaced by the home page.
class WelcomeScreenState : public QObject
{
    Q_OBJECT
    QML_ELEMENT

public:
    explicit WelcomeScreenState(QObject *parent = nullptr);
    // Tests shorten the replace delay.
    explicit WelcomeScreenState(int replaceDelayMs, QObject *parent = nullptr);

    // The home page replaces this one after the delay.
    Q_INVOKABLE void start();

signals:
    // Time to replace the welcome page with the home page.
    void finished();

private:
    int m_replaceDelayMs = 200;
};
