#pragma once
// glyphory-pad upload: sends a lesson bundle to the host as the tablet does.

namespace glyphory::pad {

// Runs "glyphory-pad upload <bundle> …" (argv[1] is "upload"); returns the exit status.
int uploadMain(int argc, char** argv);

} // namespace glyphory::pad
