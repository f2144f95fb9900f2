// The upload worker's front: dispatch, resume answers, chunk writes, look-ups and housekeeping.

#include "core/intake/LessonReceiveWorker.h"

#include "core/intake/IncomingPaths.h"
#include "core/intake/LessonCompletion.h"
#include "core/intake/LessonMediaValidation.h"
#include "core/lesson/ProjectBundle.h"
#include "core/storage/IntakeHousekeeping.h"
#include "core/storage/MacStoragePaths.h"
#include "core/support/AtomicFile.h"
#include "core/wire/LinkFileTransfer.h"

#include <QLoggingCategory>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcIntake, "app.glyphory.studio.link")

namespace glyphory {

namespace fs = std::filesystem;

// readMoving is copied into m_readMoving before it is moved into m_refresh. This holds because
// members are initialised in declaration order, where m_readMoving stands first. Events, clock,
// defaults and mount table are kept as references, so they must outlive the worker.
LessonReceiveWorker::LessonReceiveWorker(IntakeEvents& events, std::function<bool()> readMoving,
    const Clock& clock, const Defaults& defaults, const MountTable& table)
    : m_events(events)
    , m_readMoving(readMoving)
    , m_refresh(std::move(readMoving), clock, defaults, table)
    , m_clock(clock)
    , m_defaults(defaults)
    , m_table(table)
{ }

void LessonReceiveWorker::start()
{
    sweepIncoming(lessonsFolder(), m_clock);
}

fs::path LessonReceiveWorker::lessonsFolder() const
{
    return MacStoragePaths::lessonsFolder(m_defaults);
}

// The error flag only picks the log level. The event listener gets the same line either way, with
// no mark telling the two apart.
void LessonReceiveWorker::note(const std::string& line, bool error)
{
    if (error)
        qCCritical(lcIntake, "%s", line.c_str());
    else
        qCInfo(lcIntake, "%s", line.c_str());
    m_events.note(line);
}

bool LessonReceiveWorker::refreshStorage()
{
    return m_refresh.refreshStorageIfNeeded(m_state);
}

std::optional<std::string> LessonReceiveWorker::freeSpaceProblem(std::int64_t bytes, const fs::path& at) const
{
    return ensureFreeSpace(bytes, at, m_table, m_defaults);
}

std::string LessonReceiveWorker::notEnoughSpace(const fs::path& at) const
{
    return notEnoughSpaceMessage(at, m_table, m_defaults);
}

// --- dispatch ----------------------------------------------------------------------------

namespace {

// Reads the payload in place through a view. Whatever standard exception decoding throws becomes
// an empty result, so a malformed message is ignored by handle() instead of ending the worker's
// step.
template<class T> std::optional<T> decodePayload(const LinkMessage& message)
{
    try {
        return json::decode<T>(
            std::string_view(reinterpret_cast<const char*>(message.payload.data()), message.payload.size()));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The size of a regular file at `file` (links not followed), or none.
std::optional<std::int64_t> regularFileSize(const fs::path& file)
{
    struct stat st { };
    if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0)
        return std::nullopt;
    return static_cast<std::int64_t>(st.st_size);
}

// Makes a staged file's bytes and its name durable; false when it cannot.
bool syncStaged(const fs::path& file)
{
    const FileDescriptor f(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    // fdatasync covers the contents and the length needed to read them back, but not the folder
    // entry. Without the folder sync that follows, a new file could lose its name after a power
    // cut although its bytes were written.
    if (f.fd < 0 || ::fdatasync(f.fd) != 0)
        return false;
    try {
        fsyncFolder(file.parent_path());
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

bool endsWith(std::string_view text, std::string_view end)
{
    // The length is tested first because the sizes are unsigned: for a text shorter than the
    // ending, the subtraction would wrap round to a huge position and substr would throw.
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

} // namespace

void LessonReceiveWorker::handle(const LinkMessage& message)
{
    switch (message.type) {
    case MessageType::lessonChunk:
        // Decoded into the one chunk value kept for it: its bytes land in memory that is
        // already there, and from there in the file.
        if (decodeLessonChunkInto(std::string_view(reinterpret_cast<const char*>(message.payload.data()),
                                      message.payload.size()),
                m_chunk))
            handleChunk(m_chunk);
        break;
    case MessageType::lessonComplete:
        if (auto complete = decodePayload<LessonCompletePayload>(message))
            handleComplete(*complete);
        break;
    case MessageType::lessonResumeQuery:
        if (auto query = decodePayload<LessonResumeQueryPayload>(message))
            handleResumeQuery(*query);
        break;
    default:
        break;
    }
}

// --- resume query ------------------------------------------------------------------------

void LessonReceiveWorker::handleResumeQuery(const LessonResumeQueryPayload& q)
{
    const Uuid& id = q.lessonID;
    note("Resume query id=" + id.toString());
    if (!refreshStorage())
        return;
    // Forgets the cached ids so that isInLibrary() below reads the library again. Chunks use the
    // cached set between queries, so this is where bundles added or removed since are noticed.
    m_state.knownLibraryIDs.reset();
    // A library copy is tested before it is reported as known. If its media is broken, a resend is
    // requested without notifying. Once the lesson stands in m_state.repairs, isInLibrary()
    // answers false for it and the reply below lists the held files instead of "known".
    if (const auto bundle = libraryBundle(id); bundle && !m_state.repairs.contains(id)) {
        try {
            if (const auto failure = LessonMediaValidation::validate(*bundle))
                requestMediaResend(*bundle, failure->path, false);
        } catch (const std::exception& e) {
            note("Cannot validate lesson " + bundle->string() + ": " + e.what(), true);
        }
    }
    // Validation opens media files and can take a while, so storage is checked again before
    // anything is answered from it.
    if (!refreshStorage())
        return;
    const bool known = isInLibrary(id);
    note("Resume state id=" + id.toString() + " known=" + (known ? "1" : "0"));

    // Bytes held per path. With 1000 bytes declared, a staged file of 900 is reported as 900. One
    // of 1200 cannot be a beginning of the declared file and gets no entry, which counts as
    // nothing held.
    std::map<std::string, std::int64_t> have;
    if (!known) {
        const fs::path staging = stagingURL(id);
        const auto resets = m_state.resetPaths.find(id);
        for (const auto& f : q.files) {
            // JSON documents are never reported as held, so they count as missing in full even
            // when a staged copy exists. A negative size is only skipped here; the totals loop
            // below then pauses the upload because of it.
            if (endsWith(f.path, ".json") || !isSafeIncomingPath(f.path) || f.bytes < 0)
                continue;
            // Under repair, the files not asked for are the bundle's own.
            const auto target = chunkTarget(id, f.path);
            const bool reset = resets != m_state.resetPaths.end() && resets->second.contains(f.path);
            const fs::path file = target ? *target : staging / f.path;
            // Tested before the size on disk, since the old bytes may still be there. The mark
            // stays until writeChunk() has emptied the file for a chunk at offset 0.
            if (reset) {
                have[f.path] = 0; // sent again from its first byte, whatever is here
                continue;
            }
            // The answer tells the tablet it need not send these bytes again: they are on the
            // disk before it goes (chunks are not synced one by one). A file that cannot be
            // made durable is reported as far as it is on the disk already: not at all.
            if (const auto size = regularFileSize(file); size && *size <= f.bytes)
                if (*size == 0 || syncStaged(file))
                    have[f.path] = *size;
        }
        std::int64_t total = 0;
        std::int64_t missing = 0;
        for (const auto& f : q.files) {
            // Compares against the room left rather than adding first, so the sum cannot overflow.
            // The total never passes maxLessonBytes, which keeps the subtraction from going
            // negative.
            if (f.bytes < 0 || f.bytes > maxLessonBytes - total) {
                pauseUpload(id, "Lesson exceeds 64 GB or has an invalid size.");
                return;
            }
            total += f.bytes;
            const auto held = have.find(f.path);
            // For 1000 bytes declared and 900 held this adds 100. The min keeps the addend from
            // going negative when a path is listed twice with different sizes, where the held
            // count may belong to the larger entry.
            missing += f.bytes - std::min(f.bytes, held == have.end() ? std::int64_t(0) : held->second);
        }
        // Only the bytes still to come need room, so a nearly finished upload can go on with
        // little free space. pauseUpload() sends the resume answer itself, hence the return
        // without a second one.
        if (const auto problem = freeSpaceProblem(missing, staging)) {
            pauseUpload(id, *problem);
            return;
        }
        if (!q.files.empty()) {
            IncomingManifest manifest;
            // The query's file list replaces the old manifest, but the lesson name comes only with
            // chunks, so it is carried over. Otherwise progress would show an empty name until the
            // next chunk.
            if (const auto old = m_state.manifests.find(id); old != m_state.manifests.end())
                manifest.name = old->second.name;
            for (const auto& f : q.files)
                manifest.sizes[f.path] = f.bytes;
            manifest.have = have;
            m_state.manifests[id] = std::move(manifest);
            publishReceiveSnapshot(id);
        }
    }
    // A known lesson goes out with an empty map. The last field stays empty here; pauseUpload()
    // fills it with its reason.
    m_events.sendResumeInfo(LessonResumeInfoPayload { id, known, have, std::nullopt });
    std::int64_t sum = 0;
    for (const auto& [path, n] : have)
        sum += n;
    note("Upload " + id.toString() + " step=resume-response-sent bytes=" + std::to_string(sum));
}

// --- chunks ------------------------------------------------------------------------------

std::optional<fs::path> LessonReceiveWorker::chunkTarget(const Uuid& lessonID, const std::string& path) const
{
    const auto repair = m_state.repairs.find(lessonID);
    if (repair == m_state.repairs.end())
        return stagingURL(lessonID) / path;
    // A repair takes only the files it asked for, and never writes into the live bundle.
    const auto asked = m_state.repairPaths.find(lessonID);
    // A repair with no recorded paths takes nothing at all. An empty result makes writeChunk()
    // drop the chunk and makes the resume answer look at the bundle's own file.
    if (asked == m_state.repairPaths.end() || !asked->second.contains(path))
        return std::nullopt;
    return sideFolder(repair->second) / path;
}

fs::path LessonReceiveWorker::sideFolder(const fs::path& bundle) const
{
    return bundle / std::string(sideFolderName);
}

void LessonReceiveWorker::handleComplete(const LessonCompletePayload& complete)
{
    LessonCompletion(*this).complete(complete);
}

void LessonReceiveWorker::handleChunk(const LessonChunkPayload& c)
{
    const auto size = static_cast<std::int64_t>(c.data.size());
    m_state.chunkBytesSinceLog += size;
    // Logs the start of each file and then about every 10 MiB, counted across lessons. With chunks
    // of 1,048,576 bytes, the tenth chunk after a logged one reaches 10,485,760 and is logged.
    if (c.offset == 0 || m_state.chunkBytesSinceLog >= chunkLogInterval) {
        qCInfo(lcIntake, "Lesson chunk received id=%s offset=%lld bytes=%lld", c.lessonID.toString().c_str(),
            static_cast<long long>(c.offset), static_cast<long long>(size));
        m_state.chunkBytesSinceLog = 0;
    }
    if (!refreshStorage())
        return;
    // A lesson already in the library needs no more bytes, so the sender gets a receipt instead of
    // a write. Lessons under repair do not stop here, because isInLibrary() answers false for
    // them.
    if (isInLibrary(c.lessonID)) {
        acknowledge(c.lessonID);
        return;
    }
    // The order matters: the total is known to be no smaller than the offset before they are
    // subtracted, so the room left is never negative. With a total of 1000 and an offset of 900,
    // 100 bytes pass and 101 are dropped without an answer.
    if (c.offset < 0 || !isSafeIncomingPath(c.path) || c.totalBytes > maxLessonBytes
        || c.totalBytes < c.offset || c.totalBytes - c.offset < size)
        return;
    writeChunk(c, stagingURL(c.lessonID));
}

// The bytes go to the path chunkTarget() gives, which for a repair is in the side folder. The
// staging argument serves the drive check and the failure handling, where it identifies the
// upload.
void LessonReceiveWorker::writeChunk(const LessonChunkPayload& c, const fs::path& staging)
{
    const auto target = chunkTarget(c.lessonID, c.path);
    if (!target)
        return;
    try {
        // Comes before the folders are made, so that no folder tree is created under the path of a
        // drive that is not there.
        MacStoragePaths::requireDriveConnected(staging, "Lesson", m_defaults, m_table);
        fs::create_directories(target->parent_path());
        struct stat st { };
        // Offset 0 starts the file over and cuts off older bytes. A missing target is also created
        // for a later offset; whether such a chunk fits is then left to append().
        if (c.offset == 0 || ::lstat(target->c_str(), &st) != 0) {
            // O_NOFOLLOW: the staged tree holds only what we made; a link there is refused.
            const FileDescriptor made(
                ::open(target->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644));
            if (made.fd < 0) {
                // Names lack of space as the cause when this chunk's bytes would not fit, and
                // falls back to the general message otherwise.
                const auto problem
                    = freeSpaceProblem(static_cast<std::int64_t>(c.data.size()), target->parent_path());
                pauseUpload(
                    c.lessonID, problem.value_or("Could not create " + c.path + " on the lesson drive."));
                return;
            }
            // The file is empty now, so its length again says how much was resent. Without
            // clearing the mark, each later resume query would report 0 and the file would start
            // over every time.
            if (auto resets = m_state.resetPaths.find(c.lessonID); resets != m_state.resetPaths.end())
                resets->second.erase(c.path);
        }
        // When append() returns false the manifest stays as it was, so progress does not count
        // bytes from this chunk.
        if (!LinkFileTransfer::append(c.data, *target, c.offset, c.totalBytes))
            return;
        // Updated where it is kept: a copy of the whole manifest per chunk grew with the file count.
        IncomingManifest& manifest = m_state.manifests[c.lessonID];
        manifest.sizes[c.path] = c.totalBytes;
        // Stores the end of this chunk, not a running sum, so a repeated chunk is not counted
        // twice: offset 900 with 100 bytes gives 1000 however often it arrives.
        manifest.have[c.path] = c.offset + static_cast<std::int64_t>(c.data.size());
        manifest.name = c.lessonName;
        publishReceiveSnapshot(c.lessonID);
    } catch (const std::exception& e) {
        // A full disk and a missing drive are told apart first because both can pass: they pause
        // the upload and keep the staged files. Everything else goes to rejectIncoming(), which
        // deletes them.
        if (isOutOfSpace(e))
            pauseUpload(c.lessonID, notEnoughSpace(staging));
        else if (!MacStoragePaths::isDriveConnected(staging, m_defaults, m_table))
            // The drive went away under the upload: keep what arrived and wait for it.
            pauseUpload(c.lessonID, "Lesson drive not connected: " + staging.string());
        else
            rejectIncoming(staging, e.what());
    }
}

// --- look-ups ----------------------------------------------------------------------------

std::vector<fs::path> LessonReceiveWorker::libraryBundles() const
{
    std::vector<fs::path> bundles;
    for (const auto& root : MacStoragePaths::lessonRoots(m_defaults)) {
        if (!MacStoragePaths::isDriveConnected(root, m_defaults, m_table))
            continue;
        std::error_code ec;
        // The error code form keeps a folder that cannot be read from throwing: it ends the
        // listing of that root and the next root goes on. Skipping names with a leading dot also
        // leaves out the staging folder.
        for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if (name.empty() || name.front() == '.' || it->path().extension() != ProjectBundle::extension)
                continue;
            bundles.push_back(it->path());
        }
    }
    return bundles;
}

bool LessonReceiveWorker::isInLibrary(const Uuid& lessonID)
{
    if (m_state.repairs.contains(lessonID))
        return false;
    // An unset cache differs from an empty one: an empty library is remembered and not scanned per
    // chunk. A bundle whose project does not load is left out, so its lesson counts as not in the
    // library.
    if (!m_state.knownLibraryIDs) {
        std::set<Uuid> ids;
        for (const auto& bundle : libraryBundles()) {
            try {
                ids.insert(ProjectBundle(bundle).loadProject().id);
            } catch (const std::exception&) { }
        }
        m_state.knownLibraryIDs = std::move(ids);
    }
    return m_state.knownLibraryIDs->contains(lessonID);
}

// Reads the bundles afresh, since the cached set holds ids without paths. If two bundles carry the
// same id, the first one listed is returned.
std::optional<fs::path> LessonReceiveWorker::libraryBundle(const Uuid& lessonID) const
{
    for (const auto& bundle : libraryBundles()) {
        try {
            if (ProjectBundle(bundle).loadProject().id == lessonID)
                return bundle;
        } catch (const std::exception&) { }
    }
    return std::nullopt;
}

// --- housekeeping ------------------------------------------------------------------------

void LessonReceiveWorker::pauseUpload(const Uuid& lessonID, const std::string& reason)
{
    note("Lesson upload paused " + lessonID.toString() + ": " + reason, true);
    m_events.sendResumeInfo(LessonResumeInfoPayload { lessonID, false, {}, reason });
    m_events.receiveFailed(lessonID, reason);
    // Only the bookkeeping goes. The staged files stay, so the next resume query can count them
    // and build a new manifest.
    m_state.manifests.erase(lessonID);
}

void LessonReceiveWorker::rejectIncoming(const fs::path& folder, const std::string& reason)
{
    note("Rejected incoming lesson " + folder.filename().string() + ": " + reason, true);
    // The folder is all the caller gives, so the lesson is found by comparing staging paths. With
    // no manifest for it, nothing is sent, but the clean-up below still runs.
    for (auto it = m_state.manifests.begin(); it != m_state.manifests.end(); ++it) {
        if (stagingURL(it->first) == folder) {
            // Copied because erasing the entry destroys the key it points to, and the id is still
            // needed for the two reports.
            const Uuid id = it->first;
            m_state.manifests.erase(it);
            // The tablet hears it as it hears a pause (the upload's one failure answer), rather
            // than waiting for an answer that never comes.
            m_events.sendResumeInfo(LessonResumeInfoPayload { id, false, {}, reason });
            m_events.receiveFailed(id, reason);
            break;
        }
    }
    std::error_code ec;
    // Must run before the final remove_all: for a repair the folder can be the library bundle
    // itself, which would then be deleted whole.
    for (const auto& [id, bundle] : m_state.repairs) {
        if (bundle == folder) {
            // A library lesson under repair keeps its files; only what was resent goes.
            fs::remove_all(sideFolder(bundle), ec);
            return;
        }
    }
    fs::remove_all(folder, ec);
}

void LessonReceiveWorker::acknowledge(const Uuid& lessonID)
{
    const double now = m_clock.uptime();
    // Chunks still in flight for a finished lesson would each cause a receipt. With a spacing of 2
    // s, a receipt sent at 10.0 suppresses one at 11.5, and the one at 12.0 goes out.
    if (const auto last = m_state.lastAcknowledged.find(lessonID);
        last != m_state.lastAcknowledged.end() && now - last->second < acknowledgementSpacing)
        return;
    m_state.lastAcknowledged[lessonID] = now;
    m_events.sendReceived(LessonReceivedPayload { lessonID });
}

void LessonReceiveWorker::publishReceiveSnapshot(const Uuid& lessonID)
{
    const auto manifest = m_state.manifests.find(lessonID);
    if (manifest == m_state.manifests.end())
        return;
    const double now = m_clock.uptime();
    // A report that comes too early is dropped, not delayed. Nothing is lost, because each report
    // carries the full counts: after one at 3.00 s, the next chunk from 3.25 s on brings the
    // figures up to date.
    if (const auto last = m_state.reportedAt.find(lessonID);
        last != m_state.reportedAt.end() && now - last->second < progressSpacing)
        return;
    m_state.reportedAt[lessonID] = now;
    m_events.receiveProgress(
        lessonID, manifest->second.name, manifest->second.receivedBytes(), manifest->second.totalBytes());
}

void LessonReceiveWorker::publishReceiveComplete(const Uuid& lessonID, const fs::path& url)
{
    m_state.manifests.erase(lessonID);
    m_state.reportedAt.erase(lessonID);
    std::optional<std::string> title;
    try {
        // The title is read from the bundle at its final place. If that fails, the lesson is still
        // reported as finished, just without a title.
        title = ProjectBundle(url).loadProject().title;
    } catch (const std::exception&) { }
    note("Lesson received id=" + lessonID.toString() + " url=" + url.string());
    m_events.receiveFinished(lessonID, url, title);
}

} // namespace glyphory
