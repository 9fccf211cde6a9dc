#include "browser/embeddedbrowser.h"

namespace {
EmbeddedBrowserFactory *g_factory = nullptr;
}

EmbeddedBrowserFactory *EmbeddedBrowserFactory::instance()
{
    return g_factory;
}

void EmbeddedBrowserFactory::setInstance(EmbeddedBrowserFactory *factory)
{
    g_factory = factory;
}
