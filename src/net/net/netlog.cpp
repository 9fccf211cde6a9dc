/*
 * Defines the network code's log category.
 */
#include "net/netlog.h"

// Debug messages stay off unless logging rules enable them.
Q_LOGGING_CATEGORY(lcNet, "velk.net", QtInfoMsg)
