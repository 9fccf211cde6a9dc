#include "browser/embeddedbrowser.h"
