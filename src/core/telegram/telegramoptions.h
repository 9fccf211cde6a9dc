#pragma once

#include <QString>

// Where TDLib is loaded from, and the Telegram screen's pauses (tests shorten them).
struct TelegramOptions
{
    struct Timings
    {
        int historyRepeatMs = 500;   // before asking again for a one-message first page
        int logOutPauseMs = 1000;    // between tearing down and starting a fresh client
    };
    QString libraryPath;   // empty: the library beside the executable
    Timings timings;
};
