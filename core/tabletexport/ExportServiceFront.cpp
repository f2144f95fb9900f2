// The export service's front: construction, the pairing code and the keyless-hello check, the
// handling of an incoming request, refusals and the short status message.

#include "core/support/Clock.h"
#include "core/tabletexport/MacExportService.h"

#include "core/activity/ExportActivityCenter.h"
#include "core/link/crypto/LinkCrypto.h"
#include "core/link/session/PairingCode.h"
#include "core/storage/LessonMoveLock.h"
#include "core/storage/MacStorage.h"
#include "core/storage/MacStoragePaths.h"
#include "core/support/Defaults.h"
#include "core/wire/RenderLook.h"

#include <QLoggingCategory>

#include <algorithm>
#include <array>

namespace glyphory {

// Takes in tablet export requests and turns each into a refusal, an answer to work already under
// way, or a new queue entry. handle() makes that choice on the main thread. A new entry gets an
// activity row and a "queued" message, and the queue worker is started unless it is already
// running. Queue, active lesson and delivery state live in m_state, which the worker and the other
// parts share. The constructor settles and stores the pairing code before the link's peer check
// can read it, and the setters signal only real changes.
Q_LOGGING_CATEGORY(lcMacExport, "app.glyphory.studio.mac.export")

namespace {

constexpr std::array<std::int64_t, 4> kSupportedHeights { 720, 1080, 1440, 2160 };

// Both lists are closed and matched exactly: 1080 with "auto" passes, while 1081 or "Portrait"
// fails.
bool validSettings(const MacExportRequestPayload& r)
{
    const bool height = std::find(kSupportedHeights.begin(), kSupportedHeights.end(), r.outputHeight)
        != kSupportedHeights.end();
    const bool orientation
        = r.orientation == "auto" || r.orientation == "landscape" || r.orientation == "portrait";
    return height && orientation;
}

// The view does not own its bytes, so the string must outlive every use of it.
ByteView bytesOf(const std::string& s)
{
    return { reinterpret_cast<const std::uint8_t*>(s.data()), s.size() };
}

} // namespace

MacExportService::MacExportService(
    ExportLink& link, Environment environment, Options options, QObject* parent)
    : QObject(parent)
    , m_defaults(environment.defaults)
    , m_state(link, environment.activity, environment.storage, environment.clock, std::move(options))
{
    const auto stored = m_defaults.pairingCode();
    // A missing or malformed stored code is replaced by a fresh one. The result is written back,
    // so the shown code and the one the peer check reads agree from the start.
    m_pairingCode = stored && isValidPairingCode(*stored) ? *stored : drawPairingCode();
    m_defaults.setPairingCode(m_pairingCode);
    installPeerCheck();
    sweepWorkFolders();
    // The session draws a new code itself once a code has paired: show that one.
    m_state.link.setOnPairingCodeChanged([this] {
        if (const auto code = m_defaults.pairingCode())
            setPairingCode(*code);
    });
}

void MacExportService::sweepWorkFolders()
{
    // This runs inside the constructor, so an exception from the cleanup is logged here rather
    // than stopping the service from being built.
    try {
        namespace fs = std::filesystem;
        std::vector<fs::path> leftovers;
        std::error_code ec;
        const fs::path exports = MacStoragePaths::exportsFolder(m_defaults);
        for (fs::directory_iterator lesson(exports, ec), end; !ec && lesson != end; lesson.increment(ec)) {
            // Linked folders are skipped, so the sweep does not follow a link out of the exports
            // folder.
            if (!lesson->is_directory(ec) || lesson->is_symlink(ec))
                continue;
            // A separate error code lets one unreadable lesson folder end only its own listing,
            // not the walk over the remaining lessons.
            std::error_code inner;
            for (fs::directory_iterator it(lesson->path(), inner); !inner && it != end; it.increment(inner))
                if (it->path().filename().string().rfind(".mac-render-", 0) == 0)
                    leftovers.push_back(it->path());
        }
        if (leftovers.empty())
            return;
        // Asked only when there is something to remove: the lock file is not made for nothing.
        const auto exclusive = LessonMoveLock::forMove(MacStoragePaths::lessonsFolder(m_defaults));
        // Without the lock another process may be rendering in one of these folders, so all of
        // them stay until a later start.
        if (!exclusive)
            return;
        for (const auto& folder : leftovers) {
            std::error_code removal;
            fs::remove_all(folder, removal);
            log("Mac export removed a leftover work folder path=" + folder.string());
        }
    } catch (const std::exception& e) {
        qCWarning(lcMacExport, "Leftover render work folders were not swept: %s", e.what());
    }
}

MacExportService::~MacExportService()
{
    *m_state.alive = false;
    // The callback captures this service, so it must be gone before the members are destroyed.
    m_state.link.setOnPairingCodeChanged({});
    if (m_state.job)
        m_state.job->cancel();
    if (m_state.deliveryStop)
        m_state.deliveryStop->request_stop();
}

bool MacExportService::isValidPairingCode(std::string_view code)
{
    // The code stays a string because leading zeros count: "012345" is valid, "12345" is not.
    return code.size() == 6
        && std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string MacExportService::drawPairingCode()
{
    // The qualifier is needed: an unqualified call would find this member itself and recurse
    // without end.
    return glyphory::drawPairingCode();
}

std::string MacExportService::activityID(const Uuid& lessonID)
{
    return "ipad:" + lessonID.toString();
}

std::string MacExportService::reasonText(const std::string& description)
{
    // Count characters, not bytes: never cut a UTF-8 sequence.
    std::size_t characters = 0;
    for (std::size_t i = 0; i < description.size(); ++i) {
        // UTF-8 continuation bytes have the form 10xxxxxx, so only bytes that begin a character
        // are counted. The cut falls just before the 201st: 201 two-byte characters give the first
        // 400 bytes, while exactly 200 come back whole.
        if ((static_cast<unsigned char>(description[i]) & 0xC0) != 0x80) {
            if (characters == 200)
                return description.substr(0, i);
            ++characters;
        }
    }
    return description;
}

void MacExportService::installPeerCheck()
{
    // One code, one counter, one lock-out: the session counts wrong codes and pauses after too
    // many; this only compares the presented code with the stored one, in constant time, and
    // reads the stored code on every call so a new code takes effect for the next hello.
    Defaults* defaults = &m_defaults;
    m_state.link.setAcceptsPeer([defaults](const HelloPayload& hello) {
        if (hello.identityKey)
            return true; // a keyed peer proves itself by the pairing proof
        const auto code = defaults->pairingCode();
        // With no stored code or no presented one there is nothing to compare, so a keyless peer
        // is refused.
        if (!code || !hello.pairingToken)
            return false;
        return crypto::constantTimeEqual(bytesOf(*hello.pairingToken), bytesOf(*code));
    });
}

void MacExportService::regeneratePairingCode()
{
    std::string code;
    do
        code = drawPairingCode();
    while (code == m_pairingCode);
    // The new code is stored before the link restarts, so hellos after the restart are checked
    // against it.
    setPairingCode(code);
    m_defaults.setPairingCode(code);
    m_state.link.restart();
}

void MacExportService::setStatus(std::optional<std::string> status)
{
    if (status == m_status)
        return;
    m_status = std::move(status);
    Q_EMIT statusChanged();
}

void MacExportService::setFraction(std::optional<double> fraction)
{
    if (fraction == m_fraction)
        return;
    m_fraction = fraction;
    Q_EMIT fractionChanged();
}

void MacExportService::setPairingCode(std::string code)
{
    if (code == m_pairingCode)
        return;
    m_pairingCode = std::move(code);
    Q_EMIT pairingCodeChanged();
}

void MacExportService::log(const std::string& line, bool error)
{
    // The line is passed as an argument, not as the format, because a path or message may contain
    // percent signs.
    if (error)
        qCWarning(lcMacExport, "%s", line.c_str());
    else
        qCInfo(lcMacExport, "%s", line.c_str());
    Q_EMIT logLine(QString::fromStdString(line));
}

void MacExportService::announceJobEnded(const Uuid& lessonID)
{
    Q_EMIT jobEnded(QString::fromStdString(lessonID.toString()));
}

void MacExportService::askMediaResend(const path& bundle, const std::string& relativePath)
{
    // Calling an empty std::function throws, and the host may not have set this one.
    if (requestMediaResend)
        requestMediaResend(bundle, relativePath);
}

void MacExportService::sendProgressMessage(const MacExportProgressPayload& payload)
{
    m_state.link.sendProgress(payload);
}

void MacExportService::sendFailedMessage(const Uuid& lessonID, const std::string& message)
{
    m_state.link.sendFailed(MacExportFailedPayload { lessonID, message });
}

void MacExportService::handle(const MacExportRequestPayload& request)
{
    const Uuid& id = request.lessonID;
    if (m_state.storage.isMoving()) {
        const std::string text(MacStorage::movingText);
        sendFailedMessage(id, text);
        setStatus(text);
        reportRefused(id, text);
        return;
    }
    if (!validSettings(request)) {
        sendFailedMessage(id, "Invalid export settings.");
        reportRefused(id, "Invalid export settings.");
        return;
    }
    if (m_state.activeLessonID == id) {
        // A running job can serve a repeated request only if the look is the same. Otherwise only
        // the tablet is told; the activity row belongs to the running job and is left alone.
        if (!m_state.deliveryRequest
            || RenderLook::key(*m_state.deliveryRequest) != RenderLook::key(request)) {
            sendFailedMessage(id, "Another export of this lesson is running. Try again when it finishes.");
            return;
        }
        m_state.deliveryRequest = request;
        if (m_state.deliveryStop) {
            // The newer request is already in place, and the generation and validity change before
            // the stop is requested, so code that reacts to the stop finds all three updated.
            ++m_state.deliveryGeneration;
            {
                std::lock_guard lock(m_state.transfer->lock);
                m_state.transfer->valid = false;
            }
            m_state.deliveryStop->request_stop();
        } else if (m_state.link.state() == LinkState::connected && m_state.renderingLessonID == id) {
            // The render carries on untouched; the repeated request is just answered with where it
            // stands.
            sendStatus(id, m_state.pausedLessons.contains(id) ? std::string("paused") : m_state.currentStage);
        }
        return;
    }
    const auto queued = std::find_if(m_state.queue.begin(), m_state.queue.end(),
        [&](const MacExportRequestPayload& r) { return r.lessonID == id; });
    // A repeat of a waiting request takes over its settings but keeps its place and its row.
    if (queued != m_state.queue.end()) {
        *queued = request;
        return;
    }
    m_state.queue.push_back(request);
    // The new entry is already in the queue, hence the minus one. With two waiting and one active,
    // the size is 3 and the result is 3 - 1 + 1 = 3; on an idle service it is 0.
    const auto ahead = static_cast<std::int64_t>(m_state.queue.size()) - 1 + (m_state.activeLessonID ? 1 : 0);
    // The row's callbacks may be called after the service is gone, so they check this before
    // touching it.
    const std::weak_ptr<bool> alive = m_state.alive;
    m_state.activity.begin(
        activityID(id), ExportActivity::Source::iPad, id, std::nullopt, std::nullopt,
        [this, alive, id] {
            if (alive.lock())
                cancel(id);
        },
        [this, alive, id] {
            if (alive.lock())
                pause(id);
        });
    MacExportProgressPayload queuedMessage;
    queuedMessage.lessonID = id;
    queuedMessage.fraction = 0;
    queuedMessage.stage = "queued";
    queuedMessage.queueAhead = ahead;
    sendProgressMessage(queuedMessage);
    m_state.progressSentAt[id] = m_state.clock.now();
    if (!m_state.workerRunning) {
        // Set before the call, so a request arriving while the worker runs only joins the queue
        // and starts no second worker.
        m_state.workerRunning = true;
        m_queueWorker.runQueue(); // runs on; it clears workerRunning when the queue is empty
    }
}

double MacExportService::shownFraction(const Uuid& lessonID) const
{
    const auto row = m_state.activity.activity(activityID(lessonID));
    if (!row)
        return 0;
    if (std::holds_alternative<ExportActivity::Done>(row->stage))
        return 1;
    if (const auto* paused = std::get_if<ExportActivity::Paused>(&row->stage))
        return std::max(paused->fraction, row->calibratedFraction);
    return row->calibratedFraction;
}

void MacExportService::sendStatus(const Uuid& lessonID, const std::string& stage)
{
    MacExportProgressPayload message;
    message.lessonID = lessonID;
    message.fraction = shownFraction(lessonID);
    message.stage = stage;
    sendProgressMessage(message);
    m_state.progressSentAt[lessonID] = m_state.clock.now();
}

void MacExportService::reportRefused(const Uuid& lessonID, const std::string& message)
{
    const auto id = activityID(lessonID);
    // A refused repeat can share its row with a job still under way, since handle() checks for a
    // storage move and bad settings before the active lesson. That row must not be marked failed.
    if (const auto row = m_state.activity.activity(id); row && !row->isFinished())
        return;
    m_state.activity.begin(id, ExportActivity::Source::iPad, lessonID, std::nullopt, std::nullopt);
    m_state.activity.markFailed(id, message);
}

} // namespace glyphory
