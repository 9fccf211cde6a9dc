#pragma once

#include <QCoroTask>

// The program's audio service. Nothing plays sound today, so it holds no player and costs
// nothing at start-up; the single instance is the place a player would live.
class AudioService
{
public:
    static AudioService &instance();
    QCoro::Task<> initialize();

private:
    AudioService() = default;
    QCoro::Task<> _loadConfiguration();
};
