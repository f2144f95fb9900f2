#pragma once
// The tablet's end of a video delivery: videoChunk data appended to one file only where a chunk
// continues it (a chunk inside what is held is passed over, as the tablet's append does), and
// the videoComplete checked against what arrived. The host is not trusted: a chunk for
// another lesson, outside the announced total, past a gap, or with a total that changes, and a
// completion that does not match the bytes held, are refused with a sentence, and nothing is
// ever written past the announced size.
//
// One thread; the file is written with plain positioned writes (the pad keeps what it got, so
// a later request can resume from it).

#include "core/support/AtomicFile.h"
#include "core/wire/MacExportPayloads.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace glyphory::pad {

class VideoReceiver {
public:
    // Receives into `file`: with `resumeOffset` 0 the file is created or emptied; with N > 0 it
    // must hold at least N bytes and is cut to N, which the host then continues. Throws Error.
    VideoReceiver(std::filesystem::path file, const Uuid& lessonID, std::int64_t resumeOffset);

    // Writes the chunk; the refusal's sentence instead when it is not acceptable (the file is
    // left as it was). Throws FileError when the write fails.
    std::optional<std::string> chunk(const VideoChunkPayload& chunk);
    // Whether the completion matches: the total of the chunks (when any came), the size of the
    // file, and every byte from 0 to it held. The refusal's sentence otherwise.
    std::optional<std::string> complete(const VideoCompletePayload& complete) const;

    // Makes the bytes held durable, as the tablet keeps a video it was given. Throws FileError.
    void sync();
    // Closes and removes the file (the host gave the video up); a file already gone is fine.
    void discard();

    // The bytes held from the start of the file without a gap.
    std::int64_t bytes() const { return m_end; }

private:
    std::filesystem::path m_file;
    Uuid m_lessonID;
    FileDescriptor m_fd;
    std::int64_t m_end = 0;
    std::optional<std::int64_t> m_total; // announced by the first chunk
};

} // namespace glyphory::pad
