#include "core/lesson/LessonFiles.h"

#include "core/lesson/StrokesText.h"

#include <exception>
#include <tuple>

namespace glyphory {

using json::In;
using json::Json;

std::optional<LessonFileKind> lessonFileKind(std::string_view fileName)
{
    if (fileName == "project.json")
        return LessonFileKind::project;
    if (fileName == "strokes.json")
        return LessonFileKind::strokes;
    if (fileName == "events.json")
        return LessonFileKind::events;
    return std::nullopt;
}

namespace {

// Decodes a file whose root is an array element by element, so a big file never exists as a
// whole JSON tree.
template<class T> std::vector<T> decodeArrayFile(std::string_view text)
{
    std::vector<T> out;
    const Json placeholder;
    const In root(placeholder);
    const Json tree = json::parseSinking(text, 0, [&](std::string_view, std::size_t index, Json& element) {
        out.push_back(In(element, root, index).as<T>());
        return true;
    });
    if (!tree.is_array())
        root.fail(std::string("Expected an array but found ") + json::typeNameOf(tree) + ".");
    return out;
}

// One timeline sample list of a project, decoded while the text streams in. A repeated key
// starts the list over, and a bad element of a list that a later one replaces is no error: the
// last value of a key wins, as everywhere else.
template<class T> struct StreamedList {
    std::string_view key;
    std::optional<std::vector<T>> Project::*member;
    std::vector<T> values;
    std::exception_ptr error = nullptr;
};

} // namespace

Project decodeProject(std::string_view text)
{
    // The timeline sample lists are what makes a project big: they are decoded element by
    // element; everything else is read from the (then small) tree.
    auto lists = std::make_tuple(StreamedList<SourceShow> { "sourceTimeline", &Project::sourceTimeline, {} },
        StreamedList<VideoPlaybackSample> { "videoPlayback", &Project::videoPlayback, {} },
        StreamedList<WebScrollSample> { "webScroll", &Project::webScroll, {} },
        StreamedList<MagnifierSample> { "magnifier", &Project::magnifier, {} },
        StreamedList<ViewportSample> { "viewport", &Project::viewport, {} },
        StreamedList<LayoutSample> { "layout", &Project::layout, {} },
        StreamedList<CameraRotationSample> { "cameraRotation", &Project::cameraRotation, {} });
    const Json placeholder;
    const In root(placeholder);
    const Json tree = json::parseSinking(
        text, 1,
        [&](std::string_view key, std::size_t index, Json& element) {
            return std::apply(
                [&](auto&... list) {
                    auto take = [&](auto& l) {
                        if (l.key != key)
                            return false;
                        if (l.error)
                            return true;
                        const In array(placeholder, root, l.key);
                        try {
                            l.values.push_back(In(element, array, index)
                                                   .template as<typename decltype(l.values)::value_type>());
                        } catch (const json::JsonError&) {
                            l.error = std::current_exception();
                        }
                        return true;
                    };
                    return (take(list) || ...);
                },
                lists);
        },
        [&](std::string_view key) {
            std::apply(
                [&](auto&... list) {
                    auto restart = [&](auto& l) {
                        if (l.key == key) {
                            l.values.clear();
                            l.error = nullptr;
                        }
                    };
                    (restart(list), ...);
                },
                lists);
        });
    Project project = In(tree).as<Project>();
    std::apply(
        [&](auto&... list) {
            // A list present in the file reads as present (its elements streamed past the tree).
            auto place = [&](auto& l) {
                if (!(project.*(l.member)))
                    return;
                if (l.error)
                    std::rethrow_exception(l.error);
                project.*(l.member) = std::move(l.values);
            };
            (place(list), ...);
        },
        lists);
    return project;
}

std::vector<Stroke> decodeStrokes(std::string_view text)
{
    // The kit reads only what the direct reader leaves to it, and words the errors.
    if (auto strokes = readStrokesDirectly(text))
        return std::move(*strokes);
    return decodeArrayFile<Stroke>(text);
}
std::vector<InputEvent> decodeEvents(std::string_view text)
{
    return decodeArrayFile<InputEvent>(text);
}

std::string encodeProject(const Project& project)
{
    return json::encodePretty(project);
}
std::string encodeStrokes(const std::vector<Stroke>& strokes)
{
    if (auto text = writeStrokesDirectly(strokes))
        return std::move(*text);
    return json::encodePretty(strokes); // refuses the stroke, with its place
}
std::string encodeEvents(const std::vector<InputEvent>& events)
{
    return json::encodePretty(events);
}

} // namespace glyphory
