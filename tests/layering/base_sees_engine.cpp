// Must not compile: the foundation cannot see the engine above it.
#include "download/downeritem.h"
