#include "screens/homescreenstate.h"

#include "controller/commoncontroller.h"

HomeScreenState::HomeScreenState(QObject *parent)
    : QObject(parent)
    , m_controller(CommonController::instance())
{
}

void HomeScreenState::init()
{
    emit windowLayoutRequested(980, 760, 600, 720);
    if (m_controller)
        m_controller->initNetCheck();
}
