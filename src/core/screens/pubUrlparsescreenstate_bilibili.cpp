#include "screens/pubUrlparsescreenstate.h"

void PubUrlParseScreenState::startBilibili()
{
}
