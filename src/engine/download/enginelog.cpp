#include "download/enginelog.h"

Q_LOGGING_CATEGORY(lcEngine, "velk.engine", QtInfoMsg)
Q_LOGGING_CATEGORY(lcFfmpeg, "velk.engine.ffmpeg", QtInfoMsg)
Q_LOGGING_CATEGORY(lcStore, "velk.engine.store", QtInfoMsg)
