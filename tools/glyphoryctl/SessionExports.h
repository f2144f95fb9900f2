#pragma once
// `glyphoryctl session … --render | --export-spv`: the Session tab's two export buttons over a
// lesson opened in the live session (SessionExports.cpp).

#include "tools/glyphoryctl/Command.h"

namespace glyphory {
class Defaults;
class MacStorage;
class MountTable;
class AbandonedRecordingRecovery;
class RecoveryMarker;
} // namespace glyphory

namespace glyphory::ctl {

struct SessionWorld {
    Defaults& defaults;
    MacStorage& storage;
    const MountTable& mounts;
    AbandonedRecordingRecovery& recovery;
    const RecoveryMarker& marker;
};

bool wantsSessionExports(const Args& args);
int runSessionExports(const Args& args, SessionWorld world);

} // namespace glyphory::ctl
