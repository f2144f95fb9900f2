#pragma once
// Times one write of the activity list on the main thread and logs it when it took more than
// 50 ms (through MainWork, like every other slow main-thread section).

#include "core/support/MainWork.h"

namespace glyphory::activity {

struct SlowWork {
    const char* label;
    double startedAt = MainWork::uptime();
    ~SlowWork()
    {
        try {
            MainWork::reportDuration(label, startedAt, MainWork::uptime());
        } catch (...) {
            // Logging must never turn a list write into a failure.
        }
    }
};

} // namespace glyphory::activity
