/*
 * Saves reports sent by an iPad as files and keeps their folder under a size limit.
 * SessionController::saveIPadDiagnostic stamps the payload and has planDiagnostic choose name and
 * content start, then DiagnosticsWriter runs writeDiagnostic on its own thread, which prunes old
 * files after each success. The outcome returns to the controller as a DiagnosticSaved holding
 * either the file or the error text.
 */
#include "studio/session/IPadDiagnostics.h"
#include "studio/session/SessionController.h"

#include "core/support/AtomicFile.h"

#include <QDateTime>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QString>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <tuple>
#include <vector>

namespace glyphory {

namespace fs = std::filesystem;

namespace {

// The trailing space belongs to the marker, so the name starts right after it.
constexpr std::string_view logMarker = "GLYPHORY-LOG ";

// The log's name: its last path component without the extension, every character but letters,
// numbers, "-" and "_" replaced by "_". None when the bytes are not UTF-8.
std::optional<std::string> logName(std::string_view line)
{
    QString text = QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size()));
    // Decoding replaces invalid bytes, so encoding again gives different bytes exactly when
    // something was lost.
    if (text.toUtf8() != QByteArray(line.data(), static_cast<qsizetype>(line.size())))
        return std::nullopt;
    // Keeping only the last component stops a sent path from steering the file into another
    // folder: "a/b/My log.txt" becomes "My log", then "My_log" after the loop.
    text = QFileInfo(text.section(QLatin1Char('/'), -1)).completeBaseName();
    for (QChar& c : text)
        if (!c.isLetterOrNumber() && c != QLatin1Char('-') && c != QLatin1Char('_'))
            c = QLatin1Char('_');
    return text.toStdString();
}

// "name.ext" as "name-<n>.ext".
std::string numbered(const std::string& fileName, int n)
{
    // The name must contain a dot, or the second substr throws; both forms made by planDiagnostic
    // do.
    const auto dot = fileName.rfind('.');
    return fileName.substr(0, dot) + "-" + std::to_string(n) + fileName.substr(dot);
}

} // namespace

fs::path defaultDiagnosticsFolder()
{
    const char* state = std::getenv("XDG_STATE_HOME");
    // A relative XDG_STATE_HOME is ignored like an unset one, and the home folder's .local/state
    // is used.
    fs::path root = state && fs::path(state).is_absolute() ? fs::path(state) : fs::path();
    if (root.empty()) {
        const char* home = std::getenv("HOME");
        root = fs::path(home ? home : "/") / ".local" / "state";
    }
    return root / "GlyphoryStudio" / "Logs";
}

// Decides without touching the disk. For "GLYPHORY-LOG run.txt", a line feed and "abc", the marker
// takes 13 bytes, the line feed is at index 20 and the content starts at 21, giving
// "ipad-run-<timestamp>.log" with just "abc". A marker without a line feed, or with a name that is
// not UTF-8, falls through to the JSON form, which keeps the whole payload.
DiagnosticPlan planDiagnostic(const Bytes& payload, const std::string& timestamp, std::uint16_t random)
{
    const std::string_view bytes(reinterpret_cast<const char*>(payload.data()), payload.size());
    if (bytes.starts_with(logMarker)) {
        const auto lineFeed = bytes.find('\n', logMarker.size());
        if (lineFeed != std::string_view::npos) {
            if (const auto name = logName(bytes.substr(logMarker.size(), lineFeed - logMarker.size())))
                return { "ipad-" + *name + "-" + timestamp + ".log", lineFeed + 1 };
        }
    }
    char hex[8];
    // Pads to four digits, so 255 becomes "00ff"; with the terminator that takes 5 of the 8 bytes.
    std::snprintf(hex, sizeof hex, "%04x", static_cast<unsigned>(random));
    return { "ipad-diagnostic-" + timestamp + "-" + hex + ".json", 0 };
}

fs::path writeDiagnostic(
    const fs::path& folder, const Bytes& payload, const DiagnosticPlan& plan, std::uint64_t limitBytes)
{
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec)
        throw FileError("Could not create the folder", folder, ec.value());
    // contentOffset must not exceed the payload's size, or the subtraction wraps. planDiagnostic
    // keeps to this, as its offset is at most one past the last byte.
    const std::string_view content(reinterpret_cast<const char*>(payload.data()) + plan.contentOffset,
        payload.size() - plan.contentOffset);
    // Two reports of one second keep both: the later one takes the next free number.
    for (int n = 1; n <= 1000; ++n) {
        fs::path target = folder / (n == 1 ? plan.fileName : numbered(plan.fileName, n));
        // Looks at the link itself, so a dangling symbolic link also counts as a taken name.
        if (fs::exists(fs::symlink_status(target, ec)))
            continue;
        AtomicOutputFile file(target, 0644);
        file.write(content);
        // A false result, as when the name was taken since the check above, moves on to the next
        // number. Pruning waits for a successful commit, so a failed save costs no older report.
        if (file.commit(AtomicOutputFile::Existing::keep)) {
            pruneDiagnostics(folder, limitBytes, target);
            return target;
        }
    }
    throw Error("Too many diagnostics named " + plan.fileName + ".");
}

// Deletes the oldest files until the total fits. With a limit of 100 and sizes 50, 40 and a new
// 30, the total of 120 drops to 70 after the first removal and the rest stay. The file named by
// keep is counted but not removed, even if it alone exceeds the limit.
void pruneDiagnostics(const fs::path& folder, std::uint64_t limitBytes, const fs::path& keep)
{
    struct Entry {
        fs::path path;
        fs::file_time_type time;
        std::uint64_t size;
    };
    std::vector<Entry> entries;
    std::uint64_t total = 0;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // Separate from ec, which ends the scan, so that trouble with one entry does not stop the
        // others from being counted.
        std::error_code entryError;
        if (name.starts_with(".") || !it->is_regular_file(entryError))
            continue;
        const auto size = it->file_size(entryError);
        const auto time = it->last_write_time(entryError);
        if (entryError)
            continue;
        total += size;
        // The comparison is by exact path, so keep must be built from the same folder value, as
        // writeDiagnostic does.
        if (it->path() != keep)
            entries.push_back({ it->path(), time, size });
    }
    // The path breaks ties between equal times, making the order of removal predictable.
    std::sort(entries.begin(), entries.end(),
        [](const Entry& a, const Entry& b) { return std::tie(a.time, a.path) < std::tie(b.time, b.path); });
    for (const Entry& e : entries) {
        if (total <= limitBytes)
            break;
        // Only a real removal lowers the total; if one fails, the next oldest file is tried.
        if (fs::remove(e.path, ec))
            total -= e.size;
    }
}

DiagnosticsWriter::DiagnosticsWriter(fs::path folder, std::uint64_t limitBytes)
    : m_folder(std::move(folder))
    , m_limit(limitBytes)
    , m_pool(std::make_unique<QThreadPool>())
{
    // One thread runs the saves one after another, so two of them cannot compete for a name or
    // prune at the same time.
    m_pool->setMaxThreadCount(1);
}

DiagnosticsWriter::~DiagnosticsWriter()
{
    // Lets queued saves finish, so a report accepted before shutdown is still written.
    m_pool->waitForDone();
}

QFuture<DiagnosticSaved> DiagnosticsWriter::save(Bytes payload, DiagnosticPlan plan)
{
    // The task owns copies of the folder and limit and takes over payload and plan, so it does not
    // reach back into the writer.
    return QtConcurrent::run(m_pool.get(),
        [folder = m_folder, limit = m_limit, payload = std::move(payload), plan = std::move(plan)] {
            DiagnosticSaved saved;
            try {
                saved.file = writeDiagnostic(folder, payload, plan, limit);
            } catch (const std::exception& e) {
                // The failure travels as text in the result, so the continuation receives a value
                // in both cases.
                saved.error = e.what();
            }
            return saved;
        });
}

// --- the controller's part -------------------------------------------------------------------

QFuture<void> SessionController::saveIPadDiagnostic(Bytes payload)
{
    // Created at the first report, which also fixes the folder for later ones.
    if (!m_diagnostics)
        m_diagnostics = std::make_unique<DiagnosticsWriter>(
            m_parts.diagnosticsFolder.empty() ? defaultDiagnosticsFolder() : m_parts.diagnosticsFolder);
    const std::string timestamp
        = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")).toStdString();
    // bounded(65536) gives 0 to 65535, exactly the range of the 16-bit type.
    const auto random = static_cast<std::uint16_t>(QRandomGenerator::global()->bounded(65536));
    // Must precede the save call, which moves the payload away.
    DiagnosticPlan plan = planDiagnostic(payload, timestamp, random);
    // Passing this as context runs the continuation in the controller's thread and drops it if the
    // controller is destroyed first. Success and failure are both reported through setLastError.
    return m_diagnostics->save(std::move(payload), std::move(plan))
        .then(this, [this](const DiagnosticSaved& saved) {
            if (saved.file)
                setLastError("iPad sent diagnostics: " + saved.file->string());
            else
                setLastError("Could not save iPad diagnostic: " + saved.error);
        });
}

} // namespace glyphory
