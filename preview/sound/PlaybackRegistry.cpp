/*
 * Keeps the players of different owners from sounding together: activating one owner pauses the
 * players of the others, and nothing here starts a player. Entries do not own their players, so
 * those already destroyed are swept out before the list is logged.
 */
#include "preview/sound/PlaybackRegistry.h"

#include <QStringList>

#include <algorithm>

namespace glyphory::preview {

PlaybackRegistry::PlaybackRegistry(std::function<void(const QString&)> aliveLine)
    : m_aliveLine(std::move(aliveLine))
{ }

PlaybackRegistry& PlaybackRegistry::shared()
{
    static PlaybackRegistry registry;
    return registry;
}

void PlaybackRegistry::registerPlayer(PreviewPlayer* player, const QString& owner)
{
    if (!player)
        return;
    m_entries[player] = Entry { player, owner };
    // With no active owner this is true for every owner, so the new player is paused then too.
    if (m_activeOwner != owner)
        player->pause();
}

void PlaybackRegistry::activate(const std::optional<QString>& owner)
{
    m_activeOwner = owner;
    // Swept first, because the loop below uses the players without a null check.
    removeReleased();
    for (auto& [key, entry] : m_entries)
        if (!owner || entry.owner != *owner)
            entry.player->pause();
    logAlive();
}

void PlaybackRegistry::pause(const QString& owner)
{
    for (auto& [key, entry] : m_entries)
        if (entry.owner == owner && entry.player)
            entry.player->pause();
    // Pausing an owner that is not active leaves the active one in place.
    if (m_activeOwner == owner)
        m_activeOwner.reset();
    removeReleased();
    logAlive();
}

void PlaybackRegistry::prune()
{
    removeReleased();
    logAlive();
}

void PlaybackRegistry::removeReleased()
{
    std::erase_if(m_entries, [](const auto& item) { return item.second.player.isNull(); });
}

void PlaybackRegistry::logAlive()
{
    QStringList owners;
    // One name per player, so an owner with two players is listed twice.
    for (const auto& [key, entry] : m_entries)
        owners.append(entry.owner);
    owners.sort();
    const QString line = QStringLiteral("Players alive: %1 [%2]")
                             .arg(m_entries.size())
                             .arg(owners.join(QStringLiteral(", ")));
    if (m_aliveLine)
        m_aliveLine(line);
    else
        std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
}

} // namespace glyphory::preview
