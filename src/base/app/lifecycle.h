#pragma once

#include <QString>
#include <Qt>

// Names of the program's lifecycle states, derived from Qt's application state and
// whether the main window is visible:
//   no window (not made yet or gone)            -> "detached"
//   window minimised or hidden                  -> "paused"   (not visible)
//   application active                          -> "resumed"  (foreground, taking input)
//   application inactive/hidden/suspended       -> "inactive" (visible, no input)
// Qt's ApplicationHidden/Suspended only occur on mobile systems; on the desktop the window
// state is what tells "paused" apart from "inactive".
QString lifecycleStateName(Qt::ApplicationState state, bool hasWindow, bool windowVisible);
