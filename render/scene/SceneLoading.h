#pragma once
// The loading half of a lesson scene: reads the bundle's documents, decodes every picture at the
// size the options ask for, sorts and groups the recorded timelines, finds the lesson's start
// and length, and resolves the look from the options' overrides and the project. Throws what
// reading the bundle throws; nothing else fails.

#include "render/scene/LessonScene.h"

#include <memory>

namespace glyphory::scene {

struct LoadedScene {
    std::shared_ptr<LessonSceneData> data;
    SceneLook look;
};

LoadedScene loadScene(const LessonSceneOptions& options);

} // namespace glyphory::scene
