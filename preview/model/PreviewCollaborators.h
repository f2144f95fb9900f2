#pragma once
// What the lesson preview model is built from, handed in at construction so that tests and the
// later sound, proxy and look pieces plug in: the scene builder, the narration builder, the
// proxy movie's controls and the clock of the transport.

#include "preview/engine/PreviewClock.h"
#include "preview/engine/PreviewPlayer.h"
#include "preview/look/PreviewProxyHost.h"
#include "preview/sound/PreviewSound.h"
#include "render/scene/FrameState.h"
#include "render/scene/LessonScene.h"
#include "render/scene/RenderOptions.h"

#include <QCoroTask>
#include <QString>

#include <filesystem>
#include <functional>
#include <memory>

namespace glyphory::preview {

// What the scene task hands back: the scene, the project's source count (0 when the project
// cannot be read) and the frame state of the lesson's first moment.
struct PreviewSceneResult {
    std::shared_ptr<const LessonScene> scene;
    int sourceCount = 0;
    FrameState firstFrame;
};

// Builds the preview scene of a bundle. Runs on a worker thread and touches nothing shared;
// throws (a glyphory::Error, or anything else) when the lesson cannot be loaded.
using PreviewSceneBuilder = std::function<PreviewSceneResult(
    const std::filesystem::path& bundle, RenderOptions::Orientation orientation)>;

// The preview's own scene: 144 points high output, photos at most 256 pixels, fast preview,
// no stage-fit timeline, the lesson's saved look.
PreviewSceneResult buildPreviewScene(
    const std::filesystem::path& bundle, RenderOptions::Orientation orientation);

struct PreviewNarration {
    std::shared_ptr<PreviewPlayer> player; // none: the lesson has no playable narration
    double length = 0;
};

// Makes a player of the lesson's narration, registered under `owner`; awaited on the main
// thread. Failing gives no player.
using PreviewNarrationBuilder = std::function<QCoro::Task<PreviewNarration>(
    std::filesystem::path bundle, bool removePenTaps, QString owner)>;

struct PreviewCollaborators {
    PreviewSceneBuilder sceneBuilder = buildPreviewScene;
    PreviewNarrationBuilder narration; // absent: no narration yet
    PreviewProxyControl* proxy = nullptr; // absent: no proxy movie; must outlive the model
    PreviewClock* clock = nullptr; // absent: the system clock
    // The preview's sound: when given, the narration is the raw narration of preview/sound/ (the
    // `narration` builder is not used) and every load and audio setting makes the processed
    // sound and hands over to it. Must outlive the model and its audio work (hasAudioWork).
    PreviewSound* sound = nullptr;
};

} // namespace glyphory::preview
