/*
 * Packs a folder's path and its drive's identity into bytes and reads them back, refusing input
 * that does not parse to its last byte. Writer and reader share the header and the field order, so
 * a change to either must be made on both sides.
 */
#include "core/storage/FolderAnchor.h"

#include <string_view>

namespace glyphory {

namespace {

constexpr std::string_view kMagic = "glyphory-anchor 1\n";

void put(std::string& out, const std::string& field)
{
    out += std::to_string(field.size());
    out += ':';
    out += field;
}

// One "<length>:<bytes>" field from the front of `in`.
std::optional<std::string> take(std::string_view& in)
{
    std::size_t length = 0;
    std::size_t i = 0;
    for (; i < in.size() && i < 10 && in[i] >= '0' && in[i] <= '9'; ++i)
        length = length * 10 + static_cast<std::size_t>(in[i] - '0');
    // For "4:/tmp" i is 1 and 6 - 1 - 1 = 4 bytes remain, so length 4 fits. Testing i against the
    // size first keeps the subtraction from wrapping.
    if (i == 0 || i >= in.size() || in[i] != ':' || length > in.size() - i - 1)
        return std::nullopt;
    std::string field(in.substr(i + 1, length));
    in.remove_prefix(i + 1 + length);
    return field;
}

} // namespace

Bytes FolderAnchor::encoded() const
{
    std::string text(kMagic);
    put(text, folder);
    put(text, drive.mountPoint);
    put(text, drive.fileSystem);
    put(text, drive.volumeId);
    return Bytes(text.begin(), text.end());
}

std::optional<FolderAnchor> FolderAnchor::decode(const Bytes& data)
{
    const std::string text(data.begin(), data.end());
    std::string_view in(text);
    if (in.substr(0, kMagic.size()) != kMagic)
        return std::nullopt;
    in.remove_prefix(kMagic.size());
    FolderAnchor a;
    for (std::string* field : { &a.folder, &a.drive.mountPoint, &a.drive.fileSystem, &a.drive.volumeId }) {
        auto value = take(in);
        if (!value || value->find('\0') != std::string::npos)
            return std::nullopt;
        *field = std::move(*value);
    }
    // The file system and volume id may be empty; both paths must be absolute.
    if (!in.empty() || a.folder.empty() || a.folder.front() != '/' || a.drive.mountPoint.empty()
        || a.drive.mountPoint.front() != '/')
        return std::nullopt;
    return a;
}

} // namespace glyphory
