// The render module: scene and values, compositing, narration audio and the video renderer.
// Each area lives in its own folder beside this file.
namespace glyphory::render {
// Keeps the module a valid library while its areas arrive.
[[maybe_unused]] static const int kRenderModule = 0;
}  // namespace glyphory::render
