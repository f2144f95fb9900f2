#pragma once
// Where the camera recorder's pictures go while it records: the fragmented movie file in the
// product, a scripted stand-in in tests. Used only on the recorder's worker thread; its events
// may come from inside its own calls, and the recorder queues them before acting.

#include "studio/capture/CameraFrame.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace glyphory {

class MovieOutput {
public:
    struct Events {
        std::function<void()> started; // the first picture is in the file
        std::function<void(const std::optional<std::string>&)> finished; // the reason when it failed
    };

    virtual ~MovieOutput() = default;

    // Begins a recording into `file`; `started` follows with the first picture, `finished`
    // exactly once at its end.
    virtual void start(const std::filesystem::path& file, Events events) = 0;
    // Started and not yet finished.
    virtual bool isRecording() const = 0;
    // Ends the recording: `finished` follows.
    virtual void stop() = 0;
    // Gives up on the recording: closes the file as it is, reports nothing.
    virtual void closeAsIs() = 0;
    virtual void takeFrame(const CameraFrame& frame) = 0;
};

// The product's output: a FragmentedMovieWriter made with the first picture.
class FragmentedMovieOutput final : public MovieOutput {
public:
    FragmentedMovieOutput();
    ~FragmentedMovieOutput() override;
    void start(const std::filesystem::path& file, Events events) override;
    bool isRecording() const override;
    void stop() override;
    void closeAsIs() override;
    void takeFrame(const CameraFrame& frame) override;

private:
    void end(const std::optional<std::string>& failure);

    struct State;
    std::unique_ptr<State> m;
};

} // namespace glyphory
