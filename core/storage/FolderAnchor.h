#pragma once
// What is kept about a folder the user chose, so that its drive can be recognised later: the
// folder's resolved path and the identity of the drive that held it (the counterpart of a
// bookmark). Stored in "macFolderBookmarks", keyed by the folder's path as chosen.

#include "core/support/Base64.h"

#include <optional>
#include <string>

namespace glyphory {

// One mounted drive: where it is mounted, its file system and its volume id
// (MountTable::volumeId: the file system's UUID when the system lists one).
struct DriveIdentity {
    std::string mountPoint;
    std::string fileSystem;
    std::string volumeId;
    bool operator==(const DriveIdentity&) const = default;
};

struct FolderAnchor {
    std::string folder; // absolute, symbolic links resolved, when recorded
    DriveIdentity drive;

    // A versioned form with each field length-prefixed (paths may hold any byte but NUL);
    // decode() gives none for anything else.
    Bytes encoded() const;
    static std::optional<FolderAnchor> decode(const Bytes& data);

    bool operator==(const FolderAnchor&) const = default;
};

} // namespace glyphory
