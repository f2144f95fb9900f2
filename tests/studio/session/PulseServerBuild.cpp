// The capture tests' PulseAudio daemon helper, built into this test program too.
#include "tests/studio/capture/PulseServer.cpp"
