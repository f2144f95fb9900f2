/*
 * Composes a renderer error's full text at construction; the base class is initialised first, so
 * describe() still reads the message before it is moved into the member.
 */
#include "render/video/RenderError.h"

namespace glyphory {

RenderError::RenderError(Kind kind, std::string message)
    : Error(describe(kind, message))
    , m_kind(kind)
    , m_message(std::move(message))
{ }

std::string RenderError::describe(Kind kind, const std::string& message)
{
    switch (kind) {
    case Kind::setup:
        return "setup failed: " + message;
    case Kind::failed:
        return message;
    case Kind::buffer:
        return "pixel buffer: " + message;
    case Kind::png:
        return "png: " + message;
    }
    return message;
}

} // namespace glyphory
