#pragma once
// The sources of the live session's open lesson: the one import every origin goes through (files
// the user drops, files the tablet uploads; a lesson is made when none is open), the current
// source's timeline while recording, the current source's picture sent to the tablet, and the
// duration of a new video. Failures land in the session's lastError.
//
// Main thread. The session and what it is given (storage, settings, mounts, link) must outlive
// this object.

#include "studio/session/SourceUploads.h"

#include "core/lesson/Sources.h"
#include "core/support/Base64.h"
#include "core/support/Uuid.h"
#include "core/wire/SourcePayloads.h"

#include <QFuture>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace glyphory {

class Defaults;
class LinkManager;
class MacStorage;
class MountTable;
class ProjectBundle;
class SessionController;

class SessionSources final {
public:
    // Writes the new source's file at the destination it is given; throws on failure.
    using SourceWriter = std::function<void(const std::filesystem::path& destination)>;

    SessionSources(SessionController& session, MacStorage& storage, Defaults& defaults,
        const MountTable& mounts, LinkManager* link)
        : m_session(session)
        , m_storage(storage)
        , m_defaults(defaults)
        , m_mounts(mounts)
        , m_link(link)
    { }

    void importPhotos(const std::vector<std::filesystem::path>& files);
    void importSource(const std::string& name, const Uuid& id, bool pushToIPad,
        std::optional<SourceKind> kind, std::optional<WebPageSidecar> webMeta,
        std::optional<CanvasSourceSidecar> canvasMeta, const SourceWriter& write);
    std::optional<MediaSource> currentSource() const;
    // Adds the current source to the recording's source timeline when it changed.
    void recordSourceShow();
    QFuture<std::optional<Bytes>> pushCurrentSourceToIPad();
    QFuture<void> loadVideoDuration(
        const std::filesystem::path& url, const Uuid& sourceID, const ProjectBundle& bundle);

private:
    void importFailed(const std::string& reason);

    SessionController& m_session;
    MacStorage& m_storage;
    Defaults& m_defaults;
    const MountTable& m_mounts;
    LinkManager* m_link;
};

} // namespace glyphory
