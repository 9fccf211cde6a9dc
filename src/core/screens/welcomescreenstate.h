#pragma once

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

class CommonController;

// The start-up sequence run while the small welcome window is shown.
class WelcomeScreenState : public QObject
{
    Q_OBJECT
    QML_ELEMENT

public:
    explicit WelcomeScreenState(QObject *parent = nullptr);
    // Tests hand in their own controller and a shorter replace delay.
    WelcomeScreenState(CommonController *controller, int replaceDelayMs, QObject *parent = nullptr);

    // Starts init() without waiting for it.
    Q_INVOKABLE void start();
    QCoro::Task<> init();
    QCoro::Task<> initBaseUrl();

signals:
    // Time to replace the welcome page with the home page.
    void finished();

private:
    void ac();
    // Not tied to this state: it outlives the welcome page.
    static QCoro::Task<> readTokenThenCheckUpdate(QPointer<CommonController> controller);

    QPointer<CommonController> m_controller;
    int m_replaceDelayMs = 200;
};
