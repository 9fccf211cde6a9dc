// Must not compile: the HTTP toolkit cannot see the program above it.
#include "download/transfer.h"
