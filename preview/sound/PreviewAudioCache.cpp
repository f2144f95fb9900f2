/*
 * Turns the state of a lesson bundle into a file name, renders the lesson's sound to that file,
 * and keeps the folder of such files bounded. The name is a hash over a sorted listing of the
 * bundle, so finding a cached sound needs nothing more than computing the name and testing for the
 * file. An export pulls blocks from the mixer, pushes them through the encoder into a privately
 * named work file, and takes the final name once that file is complete and closed. Trimming orders
 * files by modification time, which is why a hit must be followed by a touch.
 */
#include "preview/sound/PreviewAudioCache.h"

#include "core/media/FFmpeg.h"
#include "core/support/AtomicFile.h"
#include "core/support/Sha256.h"
#include "core/support/Uuid.h"
#include "core/wire/RenderLook.h"
#include "render/media/AudioMixer.h"
#include "render/video/AacEncoder.h"

#include <QStandardPaths>

extern "C" {
#include <libavformat/avformat.h>
}

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <vector>

namespace glyphory::preview {

namespace fs = std::filesystem;

namespace {

constexpr AVRational kSampleTime { 1, AacEncoder::kSampleRate };

double seconds(const struct timespec& t)
{
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Gives one spelling for a bundle however it was passed in, so that the same lesson gets the same
// key: "/a/x/../Lesson/" becomes "/a/Lesson". The size test keeps a bare "/" from being emptied.
fs::path bundlePath(const fs::path& bundle)
{
    std::string text = fs::absolute(bundle).lexically_normal().string();
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

// Derived data that never changes what the lesson sounds like.
bool skipped(const fs::path& path)
{
    const std::string name = path.filename().string();
    return (!name.empty() && name.front() == '.') || name == "cache" || name == "tap-reduced";
}

std::vector<std::string> fileLines(const fs::path& bundle)
{
    std::vector<std::string> lines;
    std::error_code ec;
    fs::recursive_directory_iterator it(bundle, fs::directory_options::none, ec);
    if (ec)
        return lines;
    for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
        if (ec)
            throw FileError("Cannot list", bundle, ec.value());
        const fs::path& path = it->path();
        if (skipped(path)) {
            // Without this the iterator would still descend into a skipped folder and list what is
            // inside it.
            it.disable_recursion_pending();
            continue;
        }
        struct ::stat st { };
        if (::lstat(path.c_str(), &st) != 0)
            throw FileError("Cannot read the details of", path, errno);
        if (!S_ISREG(st.st_mode))
            continue; // folders are walked; links and devices are not the lesson's files
        lines.push_back(path.string() + ':' + std::to_string(std::int64_t(st.st_size)) + ':'
            + RenderLook::number(seconds(st.st_mtim)));
    }
    // A failed increment turns the iterator into the end iterator, so the loop stops before
    // reaching its own check and the error is picked up here.
    if (ec)
        throw FileError("Cannot list", bundle, ec.value());
    // Directory order is unspecified and may differ between two walks of an unchanged bundle;
    // unsorted lines would then give different keys.
    std::sort(lines.begin(), lines.end());
    return lines;
}

// The MPEG-4 audio file being written; its work file is removed unless it was moved into place.
class M4aWriter {
public:
    explicit M4aWriter(const fs::path& work)
        : m_work(work)
    {
        AVFormatContext* raw = nullptr;
        if (const int rc = avformat_alloc_output_context2(&raw, nullptr, "ipod", work.c_str());
            rc < 0 || !raw)
            throw ffmpeg::MediaError("Cannot make an M4A container: " + ffmpeg::errorText(rc) + ".", rc);
        // Ownership is taken before anything else can throw. The destructor of a half-constructed
        // writer does not run, but those of its finished members do.
        m_output.reset(raw);
        m_encoder.emplace(true, [this](AVPacket* p) { write(p); });
        m_stream = avformat_new_stream(raw, nullptr);
        if (!m_stream)
            throw ffmpeg::MediaError("Out of memory for the audio track.");
        if (const int rc = avcodec_parameters_from_context(m_stream->codecpar, m_encoder->context()); rc < 0)
            throw ffmpeg::MediaError("Cannot describe the audio track: " + ffmpeg::errorText(rc) + ".", rc);
        // Only a request: writing the header may choose another time base, so packets are rescaled
        // to whatever the stream holds by then.
        m_stream->time_base = kSampleTime;
        AVDictionary* protocols = nullptr;
        av_dict_set(&protocols, "protocol_whitelist", "file", 0);
        // The prefix makes FFmpeg take the rest as a plain path; without it, a path with a colon
        // could be read as naming a protocol.
        const std::string target = "file:" + work.string();
        const int orc = avio_open2(&raw->pb, target.c_str(), AVIO_FLAG_WRITE, nullptr, &protocols);
        av_dict_free(&protocols);
        if (orc < 0)
            throw ffmpeg::MediaError(
                "Cannot write " + work.string() + ": " + ffmpeg::errorText(orc) + ".", orc);
        if (const int rc = avformat_write_header(raw, nullptr); rc < 0)
            throw ffmpeg::MediaError(
                "Cannot start " + work.string() + ": " + ffmpeg::errorText(rc) + ".", rc);
    }

    AacEncoder& encoder() { return *m_encoder; }

    // The order matters. Finishing the encoder can still deliver packets to write(), which must
    // arrive before the trailer; closing reports errors from the last buffered bytes; the sync
    // then puts the content on disk before the caller renames the file.
    void finish()
    {
        m_encoder->finish();
        if (const int rc = av_write_trailer(m_output.get()); rc < 0)
            throw ffmpeg::MediaError("Cannot finish the audio file: " + ffmpeg::errorText(rc) + ".", rc);
        if (const int rc = avio_closep(&m_output->pb); rc < 0)
            throw ffmpeg::MediaError("Cannot finish the audio file: " + ffmpeg::errorText(rc) + ".", rc);
        if (const int fd = ::open(m_work.c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
            const int rc = ::fsync(fd);
            ::close(fd);
            if (rc != 0)
                throw FileError("Cannot write", m_work, errno);
        }
    }

private:
    void write(AVPacket* packet)
    {
        // Packets arrive counted in samples, one tick per sample, and leave in the stream's own
        // units.
        av_packet_rescale_ts(packet, kSampleTime, m_stream->time_base);
        packet->stream_index = m_stream->index;
        packet->pos = -1;
        if (const int rc = av_interleaved_write_frame(m_output.get(), packet); rc < 0)
            throw ffmpeg::MediaError("Cannot write the audio file: " + ffmpeg::errorText(rc) + ".", rc);
    }

    fs::path m_work;
    ffmpeg::OutputPtr m_output;
    AVStream* m_stream = nullptr;
    // Declared last so that it is destroyed first: its callback uses this object, the container
    // and the stream.
    std::optional<AacEncoder> m_encoder;
};

QString describe(const std::exception& e)
{
    return QString::fromUtf8(e.what());
}

} // namespace

fs::path previewAudioCacheFolder()
{
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    fs::path root = base.isEmpty() ? fs::temp_directory_path() : fs::path(base.toStdString());
    return root / "app.glyphory.studio" / "preview-audio";
}

std::string previewAudioCacheKey(const fs::path& bundle, bool removePenTaps)
{
    const fs::path folder = bundlePath(bundle);
    std::string key = "preview-audio-v2:" + folder.string() + ':' + (removePenTaps ? "true" : "false");
    // Walks the normalised path, so the paths inside the lines are spelled alike too.
    const std::vector<std::string> lines = fileLines(folder);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i)
            key += '\n';
        key += lines[i];
    }
    return key;
}

fs::path previewAudioCacheURL(const fs::path& folder, const fs::path& bundle, bool removePenTaps)
{
    return folder / (sha256Hex(previewAudioCacheKey(bundle, removePenTaps)) + ".m4a");
}

bool exportPreviewAudio(const media::AudioTimeline& timeline, const fs::path& cacheURL,
    const std::function<void(const QString&)>& log, std::stop_token stop)
{
    const fs::path folder = cacheURL.parent_path();
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
        log(QStringLiteral("Preview audio cache unavailable: ")
            + describe(FileError("Cannot create", folder, ec.value())));
        return false;
    }
    // A random name keeps simultaneous exports apart, and the same folder lets the move be a plain
    // rename. The ".m4a" ending means that work files left by an interrupted run are trimmed as
    // well.
    const fs::path work = folder / (Uuid::random().toString() + ".m4a");
    bool placed = false;
    try {
        {
            M4aWriter writer(work);
            media::AudioMixer mixer(timeline, { AacEncoder::kSampleRate, AacEncoder::kChannels });
            std::vector<float> block(std::size_t(4096) * AacEncoder::kChannels);
            for (;;) {
                // Checked once per block of 4096 frames, about 85 ms of sound at 48 kHz.
                // Cancelling takes the same path as a failure: it is logged and the work file is
                // removed.
                if (stop.stop_requested())
                    throw Error("cancelled");
                const std::int64_t n = mixer.read(block.data(), 4096);
                if (n > 0)
                    writer.encoder().push(block.data(), n);
                // A short read marks the end. 10,000 frames arrive as 4096, 4096 and 1808; exactly
                // 8192 frames need a third read, which returns 0 and pushes nothing.
                if (n < 4096)
                    break;
            }
            writer.finish();
        }
        try {
            // When another export got there first, its file has the same key and is accepted as
            // the result.
            placed = renameNoReplace(work, cacheURL) || fs::exists(cacheURL);
        } catch (const std::exception& e) {
            log(QStringLiteral("Preview audio cache unavailable: ") + describe(e));
        }
    } catch (const std::exception& e) {
        log(QStringLiteral("Preview audio cache export failed: ") + describe(e));
    }
    fs::remove(work, ec); // whatever happened: moved (nothing left), refused or half written
    if (placed)
        trimPreviewAudioCache(folder, cacheURL);
    // A file placed by someone else still counts when this export failed or was cancelled.
    return placed || fs::exists(cacheURL, ec);
}

void touchPreviewAudio(const fs::path& file)
{
    ::utimensat(AT_FDCWD, file.c_str(), nullptr, 0);
}

void trimPreviewAudioCache(const fs::path& folder, const fs::path& keeping, std::uint64_t limit)
{
    struct Entry {
        fs::path path;
        std::uint64_t size = 0;
        double modified = 0;
    };
    std::vector<Entry> entries;
    std::uint64_t total = 0;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& path = it->path();
        if (path.extension() != ".m4a")
            continue;
        struct ::stat st { };
        // lstat does not follow links, so a link is neither counted nor removed.
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        // Sparse files count by their length: that is what the limit promises to bound.
        entries.push_back({ path, std::uint64_t(st.st_size), seconds(st.st_mtim) });
        total += std::uint64_t(st.st_size);
    }
    // Equal times fall back to the path, which makes the removal order repeatable.
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        return a.modified != b.modified ? a.modified < b.modified : a.path < b.path;
    });
    // With a limit of 500 MB and three files of 200 MB, removing the oldest leaves 400 MB and the
    // loop stops. If the oldest is `keeping`, the next one goes instead.
    for (const Entry& entry : entries) {
        if (total <= limit)
            break;
        // Compares path text, not file identity, so `keeping` must be spelled as `folder` plus the
        // file name.
        if (entry.path == keeping)
            continue;
        // A file that could not be removed stays in the total, so newer files are tried until the
        // limit is met.
        if (fs::remove(entry.path, ec))
            total -= entry.size;
    }
}

} // namespace glyphory::preview
