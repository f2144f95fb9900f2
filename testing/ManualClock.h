#pragma once
// The hand-moved clock lives with the product's clocks (a scripted demo uses it too); tests keep
// naming it here.

#include "core/support/ManualClock.h"

namespace glyphory::test {

using ManualClock = glyphory::ManualClock;

} // namespace glyphory::test
