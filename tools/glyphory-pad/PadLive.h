#pragma once
// glyphory-pad live: plays a live lesson to the host as the tablet does while it records.

namespace glyphory::pad {

// Runs "glyphory-pad live --script FILE …" (argv[1] is "live"); returns the exit status.
int liveMain(int argc, char** argv);

} // namespace glyphory::pad
