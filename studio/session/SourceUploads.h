#pragma once
// The tablet's source files for the live session: the chunks of one file at a time, streamed to
// a spool, then sorted by name into web tiles, canvas backgrounds and descriptions, tile indexes,
// web pictures and plain photos and videos, each added to (or replacing a picture of) the open
// lesson through its session. Nothing is answered to the tablet (the protocol has no message for
// it); what fails shows in the session's lastError.
//
// Web tiles wait under dot names ("media/.<ID>-page-<n>.png") until an index naming all of them
// arrives, and only then take their places, so a capture abandoned half-way never mixes with the
// page the lesson shows. Files a new capture no longer uses are removed after the save that stops
// naming them, and only inside the lesson's "media" folder.
//
// Main thread (the session's), in arrival order. The session must outlive this object.

#include "studio/session/PhotoUploads.h"

#include "core/json/JsonKit.h"
#include "core/lesson/Sources.h"
#include "core/wire/SourcePayloads.h"

#include <QFuture>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace glyphory {

class SessionController;
struct WebPageIndex;

// What the tablet says about a captured web page before (or with) its picture.
struct WebPageSidecar {
    std::optional<std::string> webURL;
    std::optional<double> pageWidth;
    std::optional<double> pageHeight;
    bool operator==(const WebPageSidecar&) const = default;
};
void fromJson(const json::In& in, WebPageSidecar& out);
json::Json toJson(const WebPageSidecar& v);

// A canvas description parked until its source can be made, with the bytes it came in.
struct PendingCanvas {
    CanvasSourceSidecar meta;
    std::string data;
    bool operator==(const PendingCanvas&) const = default;
};

class SourceUploads final {
public:
    // spoolFolder: where a file waits while it arrives (none: nowhere, the chunk is dropped).
    SourceUploads(
        SessionController& session, std::function<std::optional<std::filesystem::path>()> spoolFolder)
        : m_session(session)
        , m_spoolFolder(std::move(spoolFolder))
    { }

    void handlePhotoUpload(const PhotoUploadPayload& payload);
    void importUploadedFile(SpooledFile file, const std::string& name, const Uuid& sourceID);
    void storeWebPageSidecar(std::string_view bytes, const Uuid& sourceID);
    // A new picture or tile index of an existing web source; files it no longer uses are removed
    // once the save that drops them succeeded. The future ends after that.
    QFuture<void> replaceWebSnapshot(SpooledFile file, const std::string& name, const Uuid& sourceID);
    void addCanvasSource(const Uuid& sourceID);

    const std::map<Uuid, WebPageSidecar>& pendingWebMeta() const { return m_pendingWebMeta; }
    const std::map<Uuid, PendingCanvas>& pendingCanvasMeta() const { return m_pendingCanvasMeta; }
    bool isAssembling() const { return m_uploads.isAssembling(); }

private:
    void handleCompletedUpload(SpooledFile file, const std::string& name, const Uuid& id);
    void handleTileIndex(
        SpooledFile file, const std::string& name, const Uuid& id, const WebPageIndex& index);

    SessionController& m_session;
    std::function<std::optional<std::filesystem::path>()> m_spoolFolder;
    UploadAssembler m_uploads;
    std::map<Uuid, WebPageSidecar> m_pendingWebMeta;
    std::map<Uuid, PendingCanvas> m_pendingCanvasMeta;
};

} // namespace glyphory
