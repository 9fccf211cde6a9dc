/*
 * Hands out one lazily built instance whose initialisation coroutine only writes a debug line and
 * finishes.
 */
#include "app/audioservice.h"

#include <QDebug>

AudioService &AudioService::instance()
{
    static AudioService s;
    return s;
}

QCoro::Task<> AudioService::initialize()
{
    co_await _loadConfiguration();
}

QCoro::Task<> AudioService::_loadConfiguration()
{
    qDebug() << "Configuration loaded";
    co_return;
}
