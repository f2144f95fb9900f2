#pragma once

namespace glyphory::pad {

// glyphory-pad source FILE [--id UUID] [--name NAME]
int sourceMain(int argc, char** argv);
// glyphory-pad webpage DIR --id UUID
int webpageMain(int argc, char** argv);

} // namespace glyphory::pad
