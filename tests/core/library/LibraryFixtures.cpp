/*
 * Builds the inputs of the library tests. A project is first made in memory with a random id, then
 * saved as a bundle whose path is returned for later checks. Silent audio is written separately,
 * byte by byte, with no audio library.
 */
#include "LibraryFixtures.h"

#include "core/lesson/ProjectBundle.h"

#include <cstdint>
#include <fstream>

namespace glyphory::test {

std::filesystem::path writeLesson(
    const std::filesystem::path& parent, const std::string& name, const Project& project)
{
    const auto bundle = ProjectBundle::createExactly(parent, name);
    bundle.save(project, {}, {});
    return bundle.url();
}

Project lessonProject(double createdAt, double duration)
{
    Project p;
    p.id = Uuid::random();
    p.createdAt = Date { createdAt };
    p.duration = duration;
    return p;
}

void writeWav(const std::filesystem::path& file, double seconds, int rate)
{
    std::filesystem::create_directories(file.parent_path());
    const auto frames = std::uint32_t(seconds * rate);
    const std::uint32_t dataBytes = frames * 2;
    std::ofstream out(file, std::ios::binary);
    auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out.write("RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: 36 header bytes plus the data. One second at
    // 8000 gives 8000 frames, 16000 data bytes and 16036 here.
    u32(36 + dataBytes);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(1);
    u32(std::uint32_t(rate));
    u32(std::uint32_t(rate) * 2);
    u16(2);
    u16(16);
    out.write("data", 4);
    u32(dataBytes);
    const std::string silence(dataBytes, '\0');
    out.write(silence.data(), std::streamsize(silence.size()));
}

} // namespace glyphory::test
