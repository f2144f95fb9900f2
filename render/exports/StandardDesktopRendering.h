#pragma once
// What the desktop's services render with, the same for the application and the headless host:
// the lesson render driver, the exports folder's file steps, the lesson's scratchpad copied beside
// every newly rendered video, and the thumbnail cache for the library. Any thread.

#include "core/desktop/DesktopServices.h"

namespace glyphory {

DesktopRendering standardDesktopRendering();

} // namespace glyphory
