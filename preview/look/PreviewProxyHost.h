#pragma once
// The two sides between the preview's proxy movie and the preview it serves:
//   PreviewProxyControl — what the preview calls on the proxy movie;
//   PreviewProxyHost — what the proxy movie reads and drives of the preview (the lesson preview
//     model implements it).
//
// Threads: every call on the main thread.

#include "preview/engine/PreviewPlayer.h"
#include "render/scene/RenderOptions.h"

#include <QString>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

namespace glyphory::preview {

class PreviewProxyControl {
public:
    virtual ~PreviewProxyControl() = default;
    virtual void startProxy() = 0;
    virtual void cancelProxy() = 0;
    // Holds back a running proxy render (owed a restart) while the user plays or scrubs.
    virtual void pauseProxy() = 0;
    virtual void resumeProxy() = 0;
    virtual bool isProxyRunning() const = 0;
};

class PreviewProxyHost {
public:
    virtual ~PreviewProxyHost() = default;
    // The owner the proxy's player is registered under.
    virtual QString playbackOwner() const = 0;
    // Moves on exactly when the preview stops everything (a load or stopAll).
    virtual std::uint64_t loadGeneration() const = 0;
    // The shown lesson; none without a scene.
    virtual std::optional<std::filesystem::path> bundleURL() const = 0;
    virtual double duration() const = 0;
    virtual double time() const = 0;
    virtual bool isPlaying() const = 0;
    virtual bool isScrubbing() const = 0;
    virtual RenderOptions::Orientation orientation() const = 0;
    virtual bool removePenTaps() const = 0;
    virtual const std::shared_ptr<PreviewPlayer>& proxyPlayer() const = 0;
    virtual void setProxyProgress(std::optional<double> progress) = 0;
    virtual void setProxyError(const QString& error) = 0;
    // The ready proxy player becomes the preview's player and picture.
    virtual void installProxyPlayer(std::shared_ptr<PreviewPlayer> player) = 0;
    // The preview goes back to its own player.
    virtual void dropProxyPlayer() = 0;
    virtual void logProxy(const QString& line) = 0;
};

} // namespace glyphory::preview
