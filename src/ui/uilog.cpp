/*
 * Defines the window's logging category, with information as its lowest enabled level.
 */
#include "uilog.h"

Q_LOGGING_CATEGORY(lcUi, "velk.ui", QtInfoMsg)
