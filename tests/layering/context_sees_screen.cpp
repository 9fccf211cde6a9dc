// Must not compile: the application context names no screen state, so including it leaves
// the Telegram screen's state an incomplete type.
#include "context/appcontext.h"

class TelegramMainScreenState;
static_assert(sizeof(TelegramMainScreenState) > 0);
