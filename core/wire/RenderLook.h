#pragma once
// The export look key: a short text naming the video an export request asks for. Requests with
// equal keys ask for the same video, so the export service can tell whether a video it is
// delivering still answers a new request, and names its rendered files after the key.
// The version text is part of every key and of preview cache names: change it whenever the look
// of rendered video changes, and every old key and cache name stops matching.
// No state: any thread may call these at once.

#include "core/wire/MacExportPayloads.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace glyphory {

struct RenderLook {
    RenderLook() = delete;

    static constexpr std::string_view version = "look-2026-10-24-export-speed-2";

    // The canonical look text of a request: every field but lessonID and resumeOffset, with
    // settings left at their defaults written as if absent where the tablet has always done so.
    static std::string canonicalText(const MacExportRequestPayload& request);
    // 64-bit FNV-1a of the canonical text, lower-case hexadecimal without leading zeros.
    static std::string key(const MacExportRequestPayload& request);

    // A decimal with the shortest digits that read back as the same double: plain notation with
    // at least one digit after the point ("1.0", "-0.25"); magnitudes below 0.0001 (but not 0)
    // and from 1e16 up in exponent notation ("1e-05", "2.5e-07"); "nan", "inf", "-inf".
    static std::string number(double value);
    static std::uint64_t fnv1a64(std::string_view bytes);
    static std::string hex(std::uint64_t value);
};

} // namespace glyphory
