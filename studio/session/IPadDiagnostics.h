#pragma once
// The tablet's diagnostics: a report or one of its log files, sent in a diagnostic message and
// kept as a file in "$XDG_STATE_HOME/GlyphoryStudio/Logs" (~/.local/state when unset).
//
// A payload that starts with "GLYPHORY-LOG " and a name line is a log: it is kept without its
// marker and name line as "ipad-<name>-<timestamp>.log", the name reduced to letters, numbers,
// "-" and "_". Any other payload is a report, kept whole as
// "ipad-diagnostic-<timestamp>-<4 hex>.json".
//
// A file never replaces another: a taken name gets "-2", "-3" … before its extension. Files are
// written atomically (temporary, sync, rename without replacing), and after each one the folder
// is cut to `limitBytes`, oldest first (never the file just written; hidden temporaries of other
// writers stay).
//
// DiagnosticsWriter runs the writes on its one thread, in the order given; the destructor waits
// for them. The plain functions run on the calling thread.

#include "core/support/Base64.h"

#include <QFuture>
#include <QThreadPool>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace glyphory {

inline constexpr std::uint64_t diagnosticsLimitBytes = 64ull << 20;

// "$XDG_STATE_HOME/GlyphoryStudio/Logs"; "~/.local/state/GlyphoryStudio/Logs" when the variable
// is unset or not absolute.
std::filesystem::path defaultDiagnosticsFolder();

struct DiagnosticPlan {
    std::string fileName;
    std::size_t contentOffset = 0; // where the content starts in the payload
    bool operator==(const DiagnosticPlan&) const = default;
};

// The file name and content of a payload; `timestamp` as "yyyyMMdd-HHmmss", `random` the report
// form's four hex digits.
DiagnosticPlan planDiagnostic(const Bytes& payload, const std::string& timestamp, std::uint16_t random);

// Writes the payload as planned into `folder` (made when missing) and prunes it; returns the
// file's path. Throws glyphory::Error with the reason.
std::filesystem::path writeDiagnostic(const std::filesystem::path& folder, const Bytes& payload,
    const DiagnosticPlan& plan, std::uint64_t limitBytes = diagnosticsLimitBytes);

// Cuts `folder` to `limitBytes` of regular, unhidden files, oldest first, never `keep`.
void pruneDiagnostics(
    const std::filesystem::path& folder, std::uint64_t limitBytes, const std::filesystem::path& keep);

struct DiagnosticSaved {
    std::optional<std::filesystem::path> file;
    std::string error; // the reason when no file was written
};

class DiagnosticsWriter {
public:
    explicit DiagnosticsWriter(
        std::filesystem::path folder, std::uint64_t limitBytes = diagnosticsLimitBytes);
    ~DiagnosticsWriter();
    DiagnosticsWriter(const DiagnosticsWriter&) = delete;
    DiagnosticsWriter& operator=(const DiagnosticsWriter&) = delete;

    QFuture<DiagnosticSaved> save(Bytes payload, DiagnosticPlan plan);

private:
    std::filesystem::path m_folder;
    std::uint64_t m_limit;
    std::unique_ptr<QThreadPool> m_pool;
};

} // namespace glyphory
