#pragma once
// The session clock lives with the other clocks in core/support; this name stays until the link
// code's includes follow.

#include "core/support/SessionClock.h"
