/*
 * Keeps a mount table and its per-mount facts in memory, where a test changes them while the code
 * under test reads them through the MountTable interface. Free space and volume names are found in
 * two steps: mountOf picks the mount for a path, then that mount point is the key into a map.
 * Volume ids are keyed by device instead.
 */
#include "tests/support/StorageFakes.h"

namespace glyphory::test {

void FakeMountTable::setMounts(std::vector<MountEntry> mounts)
{
    std::lock_guard lock(m_mutex);
    m_mounts = std::move(mounts);
}

void FakeMountTable::mount(MountEntry entry)
{
    std::lock_guard lock(m_mutex);
    m_mounts.push_back(std::move(entry));
}

void FakeMountTable::unmount(const std::string& mountPoint)
{
    std::lock_guard lock(m_mutex);
    // Later entries lie on top, so the search runs backwards. A reverse iterator's base() is one
    // past its element, hence std::next: in {A, B, A} it erases index 2 and leaves the first A.
    for (auto it = m_mounts.rbegin(); it != m_mounts.rend(); ++it) {
        if (it->mountPoint == mountPoint) {
            m_mounts.erase(std::next(it).base());
            return;
        }
    }
}

void FakeMountTable::setAvailableBytes(const std::string& mountPoint, std::optional<std::int64_t> bytes)
{
    std::lock_guard lock(m_mutex);
    m_available[mountPoint] = bytes;
}

void FakeMountTable::setVolumeName(const std::string& mountPoint, std::optional<std::string> name)
{
    std::lock_guard lock(m_mutex);
    m_names[mountPoint] = std::move(name);
}

void FakeMountTable::setVolumeId(const std::string& device, std::string volumeId)
{
    std::lock_guard lock(m_mutex);
    m_volumeIds[device] = std::move(volumeId);
}

std::filesystem::path FakeMountTable::lastSpaceQuery() const
{
    std::lock_guard lock(m_mutex);
    return m_lastSpaceQuery;
}

std::vector<MountEntry> FakeMountTable::mounts() const
{
    // Counts calls to this method; the counter is atomic and needs no lock.
    ++m_reads;
    std::lock_guard lock(m_mutex);
    return m_mounts;
}

std::string FakeMountTable::volumeId(const MountEntry& entry) const
{
    std::lock_guard lock(m_mutex);
    const auto it = m_volumeIds.find(entry.device);
    // Without a set id, "/dev/sdb1" answers "dev /dev/sdb1".
    return it != m_volumeIds.end() ? it->second : "dev " + entry.device;
}

bool FakeMountTable::holdsVolume(const MountEntry& entry, std::string_view volumeId) const
{
    // The parameter hides the method of the same name, so `this->` is needed.
    return this->volumeId(entry) == volumeId;
}

std::optional<std::int64_t> FakeMountTable::availableBytes(const std::filesystem::path& existingPath) const
{
    // Called before locking: m_mutex is not recursive, so reading mounts() while holding it would
    // deadlock.
    const auto mount = mountOf(existingPath);
    std::lock_guard lock(m_mutex);
    // Recorded even when no mount is found for the path.
    m_lastSpaceQuery = existingPath;
    if (!mount)
        return std::nullopt;
    const auto it = m_available.find(mount->mountPoint);
    return it != m_available.end() ? it->second : std::nullopt;
}

std::optional<std::string> FakeMountTable::volumeName(const std::filesystem::path& existingPath) const
{
    const auto mount = mountOf(existingPath);
    std::lock_guard lock(m_mutex);
    if (!mount)
        return std::nullopt;
    const auto it = m_names.find(mount->mountPoint);
    return it != m_names.end() ? it->second : std::nullopt;
}

} // namespace glyphory::test
