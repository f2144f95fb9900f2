#pragma once
// glyphory-pad export and control: asks the host for a video of a lesson and receives it, or
// pauses, resumes or cancels the host's export of a lesson.

namespace glyphory::pad {

// Runs "glyphory-pad export <lesson-id> …" (argv[1] is "export"); returns the exit status.
int exportMain(int argc, char** argv);
// Runs "glyphory-pad control <lesson-id> pause|resume|cancel …"; returns the exit status.
int controlMain(int argc, char** argv);

} // namespace glyphory::pad
