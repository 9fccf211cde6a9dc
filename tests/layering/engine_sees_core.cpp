// Must not compile: the engine cannot see the services above it.
#include "controller/commoncontroller.h"
