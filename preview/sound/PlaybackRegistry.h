#pragma once
// Keeps only one owner's players playing. Every player the preview makes is registered under
// its owner's name; activating an owner pauses everybody else's players, pausing (or leaving)
// an owner pauses its own. Players are held weakly and forgotten once released. activate, pause
// and prune write "Players alive: <n> [<owners>]" to standard error.
//
// Threads: main thread only. One shared instance for the run; code that can takes the registry
// as a parameter so tests use their own.

#include "preview/engine/PreviewPlayer.h"

#include <QPointer>
#include <QString>

#include <cstdio>
#include <functional>
#include <optional>
#include <unordered_map>

namespace glyphory::preview {

class PlaybackRegistry final {
public:
    // `aliveLine` receives each "Players alive" line (standard error when not given).
    explicit PlaybackRegistry(std::function<void(const QString&)> aliveLine = {});

    static PlaybackRegistry& shared();

    // Records `player` under `owner`, replacing its earlier entry; pauses it unless `owner` is
    // the active one. Neither prunes nor logs.
    void registerPlayer(PreviewPlayer* player, const QString& owner);
    // Makes `owner` active (none: nobody) and pauses every other owner's players.
    void activate(const std::optional<QString>& owner);
    // Pauses `owner`'s players; leaves nobody active when it was the active one.
    void pause(const QString& owner);
    // The lessons screens' name for pause.
    void leave(const QString& owner) { pause(owner); }
    // Forgets released players.
    void prune();

    std::optional<QString> activeOwner() const { return m_activeOwner; }
    // Entries, released players included until the next activate, pause or prune.
    std::size_t entryCount() const { return m_entries.size(); }

private:
    struct Entry {
        QPointer<PreviewPlayer> player;
        QString owner;
    };
    void removeReleased();
    void logAlive();

    std::function<void(const QString&)> m_aliveLine;
    std::unordered_map<const void*, Entry> m_entries;
    std::optional<QString> m_activeOwner;
};

} // namespace glyphory::preview
