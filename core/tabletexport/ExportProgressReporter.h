#pragma once
// Progress of the running job: one report turns a raw fraction into the status line, the
// activity row and a throttled message to the tablet.
//
// A part of MacExportService, made with it and living as long as it: it works on the
// service's MacExportState and speaks through its MacExportVoice and link, on the main thread.

#include "core/support/Uuid.h"

#include <cstdint>
#include <optional>
#include <string>

namespace glyphory {

class MacExportVoice;
struct MacExportState;

class ExportProgressReporter {
public:
    ExportProgressReporter(MacExportState& state, MacExportVoice& voice)
        : m_state(state)
        , m_voice(voice)
    { }

    void reportProgress(const Uuid& lessonID, const std::string& stage, std::optional<double> startedAt,
        std::optional<std::int64_t> frames, double fraction, std::optional<std::int64_t> bytes,
        std::optional<std::int64_t> total);
    // Forgets when the lesson's last message went, so the next one is not held back.
    void clearProgressStamp(const Uuid& lessonID);

private:
    MacExportState& m_state;
    MacExportVoice& m_voice;
};

} // namespace glyphory
