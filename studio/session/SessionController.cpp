/*
 * Sets up the session from its parts: loads the export settings, connects the link's messages to
 * the session, and passes live edits to the journal and the project. Setting changes go to the
 * in-memory state and then to the stored defaults. The link loop calls back into this object, so
 * it exists only between the end of construction and the start of destruction.
 */
#include "studio/session/SessionController.h"
#include "studio/session/LinkLoop.h"

#include "core/intake/LessonReceiver.h"

namespace glyphory {

namespace {
// Accepts 1080, 1440 and 2160; a missing or other value, such as 720, gives 1080. The narrowing to
// int happens only after the check, so a huge stored number cannot wrap into a valid height.
int storedHeight(const Defaults& defaults)
{
    const auto h = defaults.exportOutputHeight().value_or(1080);
    return h == 1080 || h == 1440 || h == 2160 ? static_cast<int>(h) : 1080;
}
} // namespace

SessionController::SessionController(Parts parts, QObject* parent)
    : SessionState(parts.clock, parent)
    , m_parts(std::move(parts))
{
    // Stored directly: the setters' side effects do not run at launch.
    m_exportOutputHeight = storedHeight(m_parts.defaults);
    m_exportFast = m_parts.defaults.exportFast().value_or(true);
    m_exportRemovePenTaps = m_parts.defaults.exportRemovePenTaps().value_or(true);
    m_parts.defaults.setExportOrientation("landscape");

    // The session is the link's one reader for the run.
    if (m_parts.link && m_parts.receiver) {
        // The upload callback keeps this plain pointer, so the receiver must outlive the loop.
        LessonReceiver* receiver = m_parts.receiver;
        m_linkLoop = std::make_unique<LinkLoop>(LinkLoop::Parts {
            .link = *m_parts.link,
            .upload = [receiver](LinkMessage m) { return receiver->handle(std::move(m)); },
            .dispatch = [this](const LinkMessage& m, double stamp) { handleLinkMessage(m, stamp); },
            .rename = [this](LinkMessage m) { return handleLessonTitle(std::move(m)); },
            .stamp = [this] { return elapsed(); },
        });
    }
}

// The loop is dropped explicitly because members die in reverse order of declaration: m_lessons
// and m_exporter would otherwise be gone while its callbacks could still arrive.
SessionController::~SessionController()
{
    // No message reaches a controller that is going.
    m_linkLoop.reset();
}

// --- settings -------------------------------------------------------------------------------

void SessionController::setExportOutputHeight(int v)
{
    SessionState::setExportOutputHeight(v);
    m_parts.defaults.setExportOutputHeight(v);
}

void SessionController::setExportFast(bool v)
{
    SessionState::setExportFast(v);
    m_parts.defaults.setExportFast(v);
}

void SessionController::setExportRemovePenTaps(bool v)
{
    SessionState::setExportRemovePenTaps(v);
    m_parts.defaults.setExportRemovePenTaps(v);
}

// --- uploads ----------------------------------------------------------------------------------

std::optional<std::filesystem::path> SessionController::uploadSpoolFolder()
{
    // With a lesson open, its media folder is made when missing. Without one, the lessons folder
    // must already exist; any error while looking at it counts as no folder.
    std::error_code ec;
    if (bundle()) {
        std::filesystem::create_directories(bundle()->mediaFolder(), ec);
        return ec ? std::nullopt : std::optional<std::filesystem::path>(bundle()->mediaFolder());
    }
    // No lesson yet: the file waits in the lessons folder, where its new lesson will be made.
    if (!m_parts.lessonsAvailable())
        return std::nullopt;
    const std::filesystem::path folder = MacStoragePaths::lessonsFolder(m_parts.defaults);
    return std::filesystem::is_directory(folder, ec) ? std::optional<std::filesystem::path>(folder)
                                                     : std::nullopt;
}

// --- live changes ---------------------------------------------------------------------------

void SessionController::addStroke(Stroke stroke)
{
    // The journal entry comes before the stroke is moved into the shared copy; afterwards the
    // local one is no longer usable.
    if (journal())
        journal()->append(stroke);
    appendStroke(std::make_shared<const Stroke>(std::move(stroke)));
}

void SessionController::removeStroke(const Uuid& id)
{
    // A removal is journaled as an entry of its own, holding just the id; the stroke's earlier
    // entry is not touched here.
    if (journal())
        journal()->append(JournalStrokeRemoved { id });
    removeStrokes(id);
}

void SessionController::addChapter(Chapter chapter)
{
    // Journaled first for the same reason as a stroke: the change below moves the chapter away.
    if (journal())
        journal()->append(chapter);
    changeProject([&](Project& p) { p.chapters.push_back(std::move(chapter)); });
}

} // namespace glyphory
