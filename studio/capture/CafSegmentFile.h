#pragma once
// One microphone segment on disk: a CAF file of interleaved 32-bit float PCM whose data chunk
// is marked "runs to the end of the file" from the first byte on, so a file cut short by a
// crash still reads up to its last whole frame. Closing writes the chunk's real size, for
// readers that do not accept the open-ended form (libsndfile 1.2 among them).
//
// Frames go straight to the kernel (no user-space buffer), so a killed process loses nothing
// it had appended. One thread at a time; the owner serialises calls.

#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace glyphory {

class CafSegmentFile {
public:
    // Creates `path` (which must not exist yet) and writes the header. Throws glyphory::Error
    // with the system's full reason; nothing is left behind on failure.
    CafSegmentFile(const std::filesystem::path& path, double sampleRate, int channels);
    ~CafSegmentFile(); // closes (see close())
    CafSegmentFile(const CafSegmentFile&) = delete;
    CafSegmentFile& operator=(const CafSegmentFile&) = delete;

    // Appends `frames` interleaved frames. Throws glyphory::Error; a failed write may leave a
    // partial frame, which readers ignore.
    void append(const float* interleaved, std::size_t frames);

    // Writes the data chunk's size (whole frames only) and closes; a failure to write it leaves
    // the open-ended size, which still reads. Harmless when closed.
    void close();

    const std::filesystem::path& path() const { return m_path; }

    // Bytes before the first sample (for tests and readers of our own files).
    static constexpr std::size_t kHeaderBytes = 8 + 12 + 32 + 12 + 4;

private:
    std::filesystem::path m_path;
    int m_fd = -1;
    int m_channels = 1;
    std::uint64_t m_dataBytes = 0;
};

} // namespace glyphory
