#include "core/intake/UploadWorkerState.h"

#include "core/storage/MacStoragePaths.h"

#include <limits>

namespace glyphory {

namespace {

std::int64_t saturatingSum(const std::map<std::string, std::int64_t>& values)
{
    std::int64_t sum = 0;
    for (const auto& [path, n] : values) {
        if (n > 0 && sum > std::numeric_limits<std::int64_t>::max() - n)
            return std::numeric_limits<std::int64_t>::max();
        sum += n;
    }
    return sum;
}

} // namespace

std::int64_t IncomingManifest::receivedBytes() const
{
    return saturatingSum(have);
}

std::int64_t IncomingManifest::totalBytes() const
{
    return saturatingSum(sizes);
}

void UploadWorkerState::forgetStorageCaches()
{
    knownLibraryIDs.reset();
    repairs.clear();
    notifiedRepairs.clear();
    resetPaths.clear();
    repairPaths.clear();
    lastAcknowledged.clear();
    manifests.clear();
}

std::string storageSignatureOf(const Defaults& defaults)
{
    std::string signature;
    for (const auto& root : MacStoragePaths::lessonRoots(defaults)) {
        if (!signature.empty())
            signature += '\n';
        signature += root.string();
    }
    return signature;
}

UploadStorageRefresh::UploadStorageRefresh(
    std::function<bool()> readMoving, const Clock& clock, const Defaults& defaults, const MountTable& table)
    : m_readMoving(std::move(readMoving))
    , m_clock(clock)
    , m_defaults(defaults)
    , m_table(table)
{ }

bool UploadStorageRefresh::refreshStorageIfNeeded(UploadWorkerState& state) const
{
    // The flag is read at most every moveFlagInterval while no move runs; a move seen is read
    // again on every message, so a message arriving just after the move ended is not dropped
    // for it (the tablet gets no answer to a dropped message and waits for one).
    const double now = m_clock.uptime();
    if (!state.storageCheckedAt || state.storageMoving || now - *state.storageCheckedAt >= moveFlagInterval) {
        state.storageMoving = m_readMoving();
        state.storageCheckedAt = m_clock.uptime();
    }
    if (state.storageMoving)
        return false;
    if (!MacStoragePaths::isDriveConnected(MacStoragePaths::lessonsFolder(m_defaults), m_defaults, m_table))
        return false;
    std::string signature = storageSignatureOf(m_defaults);
    if (signature != state.storageSignature) {
        state.storageSignature = std::move(signature);
        state.forgetStorageCaches();
    }
    return true;
}

} // namespace glyphory
