/*
 * Emits finished() once for each start(), after the set delay; destroying the object before then
 * cancels the pending signal.
 */
#include "screens/welcomescreenstate.h"

#include <QTimer>

WelcomeScreenState::WelcomeScreenState(QObject *parent)
    : WelcomeScreenState(200, parent)
{
}

WelcomeScreenState::WelcomeScreenState(int replaceDelayMs, QObject *parent)
    : QObject(parent)
    , m_replaceDelayMs(replaceDelayMs)
{
}

void WelcomeScreenState::start()
{
    QTimer::singleShot(m_replaceDelayMs, this, &WelcomeScreenState::finished);
}
