#pragma once
// Stand-ins for the machine in storage tests: a mount table set by hand (with free space and
// volume names per mount point) and a clock moved by hand. Both may be used from any thread.

#include "core/storage/MountTable.h"
#include "core/support/Clock.h"
#include "testing/ManualClock.h"

#include <atomic>
#include <map>
#include <mutex>

namespace glyphory::test {

class FakeMountTable final : public MountTable {
public:
    FakeMountTable() = default;
    explicit FakeMountTable(std::vector<MountEntry> mounts)
        : m_mounts(std::move(mounts))
    { }

    void setMounts(std::vector<MountEntry> mounts);
    void mount(MountEntry entry);
    // Takes the top mount at `mountPoint` away.
    void unmount(const std::string& mountPoint);
    // Free bytes and names by mount point (none: the system cannot say).
    void setAvailableBytes(const std::string& mountPoint, std::optional<std::int64_t> bytes);
    void setVolumeName(const std::string& mountPoint, std::optional<std::string> name);

    // How often the table was read, and the last path free space was asked for.
    int reads() const { return m_reads.load(); }
    std::filesystem::path lastSpaceQuery() const;

    // Volume ids are "dev <device>" unless `device` was given a "uuid …" here.
    void setVolumeId(const std::string& device, std::string volumeId);

    std::vector<MountEntry> mounts() const override;
    std::string volumeId(const MountEntry& entry) const override;
    bool holdsVolume(const MountEntry& entry, std::string_view volumeId) const override;
    std::optional<std::int64_t> availableBytes(const std::filesystem::path& existingPath) const override;
    std::optional<std::string> volumeName(const std::filesystem::path& existingPath) const override;

private:
    mutable std::mutex m_mutex;
    std::vector<MountEntry> m_mounts; // guarded by m_mutex
    std::map<std::string, std::optional<std::int64_t>> m_available; // guarded by m_mutex
    std::map<std::string, std::optional<std::string>> m_names; // guarded by m_mutex
    std::map<std::string, std::string> m_volumeIds; // guarded by m_mutex
    mutable std::filesystem::path m_lastSpaceQuery; // guarded by m_mutex
    mutable std::atomic<int> m_reads { 0 };
};

// Starts at uptime 1000 and 1.8e9 s of Unix time; advance() moves both.
using FakeClock = ManualClock;

} // namespace glyphory::test
