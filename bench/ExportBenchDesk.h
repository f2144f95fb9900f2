#pragma once
// What the export benches share besides the link twin and the quiet desktop (testing/): a
// movie-sized file of incompressible-looking bytes.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace glyphory::bench {

// Writes `bytes` bytes that look like a movie's (no runs a copy or a cache could shortcut),
// repeated from one 1 MiB block.
inline void writeMovieLikeFile(const std::filesystem::path& file, std::int64_t bytes)
{
    std::string block(std::size_t(1) << 20, '\0');
    std::uint32_t x = 2463534242u;
    for (auto& c : block) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    std::ofstream out(file, std::ios::binary);
    for (std::int64_t left = bytes; left > 0; left -= std::int64_t(block.size()))
        out.write(block.data(), std::streamsize(std::min<std::int64_t>(left, std::int64_t(block.size()))));
}

} // namespace glyphory::bench
