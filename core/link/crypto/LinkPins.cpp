#include "core/link/crypto/LinkPins.h"

#include "core/link/crypto/LinkLabels.h"
#include "core/wire/LinkLog.h"

namespace glyphory {

std::optional<Bytes> LinkPins::pinnedKey(const std::string& account) const
{
    try {
        return m_store->read(std::string(link::pinsService), account);
    } catch (const std::exception& e) {
        qCWarning(linkLog, "Link pin lookup failed: %s", e.what());
        return std::nullopt;
    }
}

void LinkPins::pin(const Bytes& key, const std::string& account) const
{
    try {
        m_store->write(key, std::string(link::pinsService), account);
    } catch (const std::exception& e) {
        qCWarning(linkLog, "Link pin save failed: %s", e.what());
    }
}

void LinkPins::removeAll() const
{
    try {
        m_store->remove(std::string(link::pinsService));
    } catch (const std::exception& e) {
        qCWarning(linkLog, "Link pin removal failed: %s", e.what());
    }
}

} // namespace glyphory
