#pragma once
// The container of one movie pass: its work file beside the destination (an AtomicOutputFile
// that start() of the pass makes), the FFmpeg muxer writing to it, and the lock that lets the
// video and audio tracks hand packets in from their own threads.
//
// Threads: made, begun, closed and committed by the pass's writer; writePacket from any thread;
// removeWorkFile from any thread once made.

#include "core/media/FFmpeg.h"
#include "core/support/AtomicFile.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

namespace glyphory {

class MovieMuxer {
public:
    // Removes what killed passes left in the destination's folder, makes the work file and a
    // `container` muxer. Throws ffmpeg::MediaError (the work file is then gone).
    MovieMuxer(const std::filesystem::path& url, const std::string& container);
    ~MovieMuxer();
    MovieMuxer(const MovieMuxer&) = delete;
    MovieMuxer& operator=(const MovieMuxer&) = delete;

    AVFormatContext* context() { return m_output.get(); }
    bool wantsGlobalHeader() const;
    // Opens the work file (as a plain file only) and writes the header, once every track is
    // added. Throws ffmpeg::MediaError.
    void begin();
    // Rescales `packet` from `from` to the track's time base and writes it interleaved.
    void writePacket(AVPacket* packet, AVStream* stream, AVRational from);
    // Writes the trailer and closes the work file. Throws ffmpeg::MediaError.
    void close();
    // Renames the closed work file into place. Throws.
    void commit() { m_file.commit(); }
    // Lets go of the muxer (and its file handle) without finishing it.
    void drop();

    const std::filesystem::path& workPath() const { return m_file.temporaryPath(); }
    // Unlinks the work file; the descriptor stays open until the muxer goes.
    void removeWorkFile() const;

private:
    const std::filesystem::path m_url;
    AtomicOutputFile m_file;
    std::mutex m_lock; // guards writes to the muxer once begun
    ffmpeg::OutputPtr m_output;
};

} // namespace glyphory
