#pragma once
// What the source tests share: a session with a lesson open, pictures made by code, and the
// tablet's chunked upload of a file.

#include "tests/studio/session/SessionFixture.h"

#include "studio/session/PhotoUploads.h"

#include <QImage>
#include <QPainter>

namespace glyphory::test {

// Waits (at most 20 s, running the event loop) for a future without a value.
inline void waitDone(const QFuture<void>& future)
{
    QElapsedTimer timer;
    timer.start();
    while (!future.isFinished() && timer.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    QCoreApplication::processEvents();
    EXPECT_TRUE(future.isFinished()) << "the future did not finish within 20 s";
}

// A picture of horizontal bands, one colour each, saved as `file` (format by extension).
inline void bandedPicture(const std::filesystem::path& file, int width, int height, std::vector<QColor> bands)
{
    QImage image(width, height, QImage::Format_RGB32);
    QPainter painter(&image);
    const int band = height / static_cast<int>(bands.size());
    for (std::size_t i = 0; i < bands.size(); ++i)
        painter.fillRect(0, static_cast<int>(i) * band, width, band, bands[i]);
    painter.end();
    ASSERT_TRUE(image.save(QString::fromStdString(file.string())));
}

inline PhotoUploadPayload chunk(const Uuid& id, const std::string& name, std::int64_t offset,
    std::int64_t total, const std::string& bytes)
{
    return { id, name, offset, total, Bytes(bytes.begin(), bytes.end()) };
}

// The file as the tablet sends it: chunks of at most 1 MiB, in order.
inline void upload(
    SessionController& session, const Uuid& id, const std::string& name, const std::string& bytes)
{
    const auto total = static_cast<std::int64_t>(bytes.size());
    for (std::int64_t at = 0; at < total; at += PhotoUploadPayload::maxChunkBytes) {
        const auto size = std::min<std::int64_t>(PhotoUploadPayload::maxChunkBytes, total - at);
        session.handlePhotoUpload(chunk(
            id, name, at, total, bytes.substr(static_cast<std::size_t>(at), static_cast<std::size_t>(size))));
    }
}

inline const MediaSource* sourceOf(const SessionController& session, const Uuid& id)
{
    if (!session.project())
        return nullptr;
    for (const MediaSource& s : session.project()->sources)
        if (s.id == id)
            return &s;
    return nullptr;
}

// The names in a folder, sorted.
inline std::vector<std::string> namesIn(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

struct SourcesDesk : SessionDesk {
    SourcesDesk()
    {
        session->newProject();
        EXPECT_TRUE(session->bundle()) << session->lastError().value_or("");
    }
    std::filesystem::path bundle() const { return session->bundle()->url(); }
    std::filesystem::path media() const { return session->bundle()->mediaFolder(); }
    void settle() { waitFor(session->saveProject()); }
};

} // namespace glyphory::test
