/*
 * Writes a CAF audio file by hand. The constructor creates the file with a fixed 68-byte header,
 * append() adds raw samples behind it, and close() goes back to patch the one header field that
 * depends on the length. The count used for that patch comes from the file position after each
 * append, so it also covers a write that failed halfway.
 */
#include "studio/capture/CafSegmentFile.h"

#include "core/support/Error.h"

#include <array>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <unistd.h>

static_assert(std::endian::native == std::endian::little, "segments store samples as the machine holds them");

namespace glyphory {

namespace {

// Writes the low `bytes` bytes of value, highest first as CAF headers need, and moves p past them:
// 32 in 4 bytes becomes 00 00 00 20.
void putBig(std::uint8_t*& p, std::uint64_t value, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        *p++ = static_cast<std::uint8_t>(value >> (8 * i));
}

void putTag(std::uint8_t*& p, const char* tag)
{
    std::memcpy(p, tag, 4);
    p += 4;
}

std::string reason(const std::string& what, const std::filesystem::path& path, int code)
{
    return what + " " + path.string() + ": " + std::strerror(code) + " (POSIX error " + std::to_string(code)
        + ").";
}

// Loops because write() may take only part of the buffer. The error goes back in `code`, so a
// later close or unlink cannot overwrite it through errno.
bool writeAll(int fd, const std::uint8_t* data, std::size_t size, int& code)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            code = errno;
            return false;
        }
        // No progress and no errno: reported as a full disk, so the loop cannot spin.
        if (n == 0) {
            code = ENOSPC;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

CafSegmentFile::CafSegmentFile(const std::filesystem::path& path, double sampleRate, int channels)
    : m_path(path)
    , m_channels(channels)
{
    // The negated test refuses NaN as well.
    if (!(sampleRate > 0) || channels < 1)
        throw Error("Could not create " + path.string() + ": the audio format is not usable.");
    // O_EXCL refuses an existing file, so the unlink after a failed header write does not hit an
    // earlier recording.
    m_fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (m_fd < 0)
        throw Error(reason("Could not create", path, errno));

    constexpr std::uint32_t kFloat = 1, kLittleEndian = 2;
    std::array<std::uint8_t, kHeaderBytes> header {};
    std::uint8_t* p = header.data();
    putTag(p, "caff");
    putBig(p, 1, 2); // file version
    putBig(p, 0, 2); // flags
    putTag(p, "desc");
    putBig(p, 32, 8);
    // The double's bits go through putBig so that the rate is big-endian like the other fields.
    putBig(p, std::bit_cast<std::uint64_t>(sampleRate), 8);
    putTag(p, "lpcm");
    putBig(p, kFloat | kLittleEndian, 4);
    putBig(p, 4u * static_cast<std::uint32_t>(channels), 4); // bytes per packet
    putBig(p, 1, 4); // frames per packet
    putBig(p, static_cast<std::uint32_t>(channels), 4);
    putBig(p, 32, 4);
    putTag(p, "data");
    putBig(p, ~std::uint64_t { 0 }, 8); // -1: the chunk runs to the end of the file
    putBig(p, 0, 4); // edit count

    int code = 0;
    if (!writeAll(m_fd, header.data(), header.size(), code)) {
        ::close(m_fd);
        m_fd = -1;
        ::unlink(path.c_str());
        throw Error(reason("Could not write", path, code));
    }
}

CafSegmentFile::~CafSegmentFile()
{
    close();
}

void CafSegmentFile::close()
{
    if (m_fd < 0)
        return;
    const std::uint64_t frameBytes = 4u * static_cast<std::uint64_t>(m_channels);
    std::array<std::uint8_t, 8> size {};
    std::uint8_t* p = size.data();
    // Stereo frames take 8 bytes: with 20 on disk, 20 / 8 * 8 = 16, and the field becomes 4 + 16 =
    // 20.
    putBig(p, 4 + m_dataBytes / frameBytes * frameBytes, 8); // the edit count, then whole frames
    // File header, desc chunk header, desc body and the data tag come first: byte 56.
    constexpr off_t kDataSizeOffset = 8 + 12 + 32 + 4;
    [[maybe_unused]] const ssize_t written = ::pwrite(m_fd, size.data(), size.size(), kDataSizeOffset);
    ::close(m_fd);
    m_fd = -1;
}

void CafSegmentFile::append(const float* interleaved, std::size_t frames)
{
    int code = 0;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(interleaved);
    const std::size_t size = frames * static_cast<std::size_t>(m_channels) * sizeof(float);
    const bool written = writeAll(m_fd, bytes, size, code);
    // A failed write may still have put part of the buffer down; count what is on disk.
    const off_t end = ::lseek(m_fd, 0, SEEK_CUR);
    if (end >= static_cast<off_t>(kHeaderBytes))
        m_dataBytes = static_cast<std::uint64_t>(end) - kHeaderBytes;
    if (!written)
        throw Error(reason("Could not write", m_path, code));
}

} // namespace glyphory
