/*
 * Defines the log categories once for the whole program, so other sources need only the header;
 * the QtInfoMsg threshold keeps qCDebug silent by default.
 */
#include "context/corelog.h"

Q_LOGGING_CATEGORY(lcCore, "velk.core", QtInfoMsg)
Q_LOGGING_CATEGORY(lcRequest, "velk.core.api", QtInfoMsg)
Q_LOGGING_CATEGORY(lcQueue, "velk.core.queue", QtInfoMsg)
Q_LOGGING_CATEGORY(lcUpdate, "velk.core.update", QtInfoMsg)
Q_LOGGING_CATEGORY(lcIntake, "velk.core.intake", QtInfoMsg)
Q_LOGGING_CATEGORY(lcBilibili, "velk.core.bilibili", QtInfoMsg)
Q_LOGGING_CATEGORY(lcDouyin, "velk.core.douyin", QtInfoMsg)
Q_LOGGING_CATEGORY(lcTelegram, "velk.core.telegram", QtInfoMsg)
