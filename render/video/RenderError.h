#pragma once
// The error every part of the renderer throws (writer, stitching, trimming, stills, watchdog).
// Its kind decides the words a person sees before the message.

#include "core/support/Error.h"

#include <string>

namespace glyphory {

class RenderError : public Error {
public:
    enum class Kind { setup, failed, buffer, png };

    RenderError(Kind kind, std::string message);

    static RenderError setup(std::string message) { return { Kind::setup, std::move(message) }; }
    static RenderError failed(std::string message) { return { Kind::failed, std::move(message) }; }
    static RenderError buffer(std::string message) { return { Kind::buffer, std::move(message) }; }
    static RenderError png(std::string message) { return { Kind::png, std::move(message) }; }

    Kind kind() const { return m_kind; }
    // The message without the kind's prefix; what() is the full description.
    const std::string& message() const { return m_message; }

    // "setup failed: " / "" / "pixel buffer: " / "png: " followed by the message.
    static std::string describe(Kind kind, const std::string& message);

private:
    Kind m_kind;
    std::string m_message;
};

} // namespace glyphory
