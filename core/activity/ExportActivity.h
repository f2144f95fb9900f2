#pragma once
// One row of the export activity list: a lesson upload from the tablet, a render on this
// machine, or the transfer of a finished video back to the tablet, with the texts a row shows.
// A plain value; the activity centre owns the list and decides every change.
//
// Times are seconds of the centre's clock. Files are file-system paths.

#include "core/support/Uuid.h"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace glyphory {

struct ExportActivity {
    enum class Source { iPad, mac };

    // The stages, in this order; a row in `Done` or `Failed` is finished.
    struct Receiving {
        std::optional<double> fraction; // none: waiting for the lesson
        bool operator==(const Receiving&) const = default;
    };
    struct Rendering {
        double fraction = 0;
        bool operator==(const Rendering&) const = default;
    };
    struct Sending {
        double fraction = 0;
        bool operator==(const Sending&) const = default;
    };
    struct Paused {
        double fraction = 0; // the shown fraction at the pause
        bool operator==(const Paused&) const = default;
    };
    struct Done {
        std::string url; // the video, or the lesson bundle of an upload
        bool operator==(const Done&) const = default;
    };
    struct Failed {
        std::string message;
        bool operator==(const Failed&) const = default;
    };
    struct Queued {
        bool operator==(const Queued&) const = default;
    };
    using Stage = std::variant<Receiving, Rendering, Sending, Paused, Done, Failed, Queued>;

    std::string id;
    Source source = Source::iPad;
    double startedAt = 0;
    std::optional<Uuid> lessonID;
    std::optional<std::string> lessonURL;
    std::string title;
    Stage stage = Queued {};
    std::optional<double> eta; // seconds left in the current stage
    double updatedAt = 0;
    std::optional<double> finishedAt;
    std::optional<std::string> detail;
    std::optional<std::string> bytesLabel;
    std::optional<double> framesPerSecond;
    int queueAhead = 0;
    bool canCancel = false;
    bool exportRequested = false;
    double stageStartedAt = 0;
    double stageStartFraction = 0;
    double calibratedFraction = 0;
    std::int64_t transferBytes = 0;
    std::int64_t transferTotal = 0;
    std::optional<double> transferRate; // bytes per second
    std::optional<Stage> stageBeforeStop;

    bool operator==(const ExportActivity&) const = default;

    bool isFinished() const { return isFinished(stage); }
    static bool isFinished(const Stage& s);
    // The fraction of the current stage alone.
    static double stageFraction(const Stage& s);
    double stageFraction() const { return stageFraction(stage); }
    // What a progress bar shows.
    double fraction() const;
    std::string statusText() const;
};

// What an upload that stopped arriving fails with.
inline const std::string kIdleUploadMessage = "iPad stopped sending — reconnect to resume";

// Row ids: an upload and the tablet's export of the same lesson share "ipad:" + UUID.
std::string ipadActivityID(const Uuid& lessonID);
std::string macActivityID(const std::string& bundlePath);
std::string sessionActivityID(const std::string& bundlePath);

// "42%": the fraction × 100 rounded down.
std::string percentText(double fraction);
// "estimating…" without a finite value; "2 min 5 s"; at least "1 s".
std::string remainingTimeText(std::optional<double> seconds);
// "2:05" from whole minutes and seconds; 0 and below read "0:00".
std::string lessonDurationText(double seconds);

} // namespace glyphory
