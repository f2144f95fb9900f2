#pragma once
// Finding or awaiting the lesson of a request: a search of the lesson roots off the main
// thread, and a one-shot wait that exactly one of an arrival, a failed upload, a cancel or the
// 600 s time-out ends.
//
// A part of MacExportService, made with it and living as long as it: it works on the
// service's MacExportState and speaks through its MacExportVoice and link, on the main thread.

#include "core/support/Uuid.h"

#include <QCoroTask>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

namespace glyphory {

class MacExportVoice;
struct MacExportState;

class LessonLookup {
public:
    using path = std::filesystem::path;
    LessonLookup(MacExportState& state, MacExportVoice& voice)
        : m_state(state)
        , m_voice(voice)
    { }

    // The lesson's bundle: found in the library (unless `arrivalOnly`) or awaited. Throws
    // ExportFailure with the sentence that ended the wait.
    QCoro::Task<path> bundle(Uuid lessonID, bool arrivalOnly);
    QCoro::Task<void> lessonArrived(path url);
    void lessonTransferFailed(const Uuid& lessonID, const std::string& message);
    // Ends the running wait with a path or a failure's sentence.
    void endWait(std::variant<path, std::string> outcome);

private:
    QCoro::Task<void> locate(Uuid lessonID, bool arrivalOnly);
    QCoro::Task<void> waitTimeoutTask(Uuid lessonID, std::uint64_t waitNumber);
    void resumeWaiting(const std::optional<Uuid>& lessonID, const path& url);

    MacExportState& m_state;
    MacExportVoice& m_voice;
};

} // namespace glyphory
