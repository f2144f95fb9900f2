/*
 * Turns a stream of camera pictures into one movie file and reports how it went through callbacks.
 * Starting only remembers the path and the events; the writer is built by the first picture,
 * because it needs that picture's size. Later pictures go straight to it. A thrown Error and a
 * normal stop both pass through end(), while closeAsIs() closes the file without a callback.
 */
#include "studio/capture/MovieOutput.h"

#include "studio/capture/FragmentedMovieWriter.h"

#include "core/support/Error.h"

#include <memory>

namespace glyphory {

struct FragmentedMovieOutput::State {
    std::filesystem::path file;
    Events events;
    bool active = false; // between start and finished
    std::unique_ptr<FragmentedMovieWriter> writer;
};

FragmentedMovieOutput::FragmentedMovieOutput()
    : m(std::make_unique<State>())
{ }

FragmentedMovieOutput::~FragmentedMovieOutput()
{
    closeAsIs();
}

void FragmentedMovieOutput::start(const std::filesystem::path& file, Events events)
{
    m->file = file;
    m->events = std::move(events);
    m->active = true;
    m->writer.reset();
}

bool FragmentedMovieOutput::isRecording() const
{
    // False between start() and the first picture, since the writer does not exist until then.
    return m->active && m->writer;
}

void FragmentedMovieOutput::takeFrame(const CameraFrame& frame)
{
    if (!m->active)
        return;
    try {
        if (!m->writer) {
            m->writer = std::make_unique<FragmentedMovieWriter>(m->file, frame);
            m->writer->write(frame);
            if (m->events.started)
                m->events.started();
            return;
        }
        m->writer->write(frame);
    } catch (const Error& e) {
        end(std::string(e.what()));
    }
}

void FragmentedMovieOutput::stop()
{
    if (!m->active)
        return;
    std::optional<std::string> failure;
    try {
        if (m->writer)
            m->writer->finish();
    } catch (const Error& e) {
        failure = e.what();
    }
    end(failure);
}

void FragmentedMovieOutput::end(const std::optional<std::string>& failure)
{
    if (m->writer)
        m->writer->close();
    m->writer.reset();
    m->active = false;
    // Moved out and called last, after the state is cleared, so the callback can start a new
    // recording without this call wiping its events.
    auto finished = std::move(m->events.finished);
    m->events = {};
    if (finished)
        finished(failure);
}

void FragmentedMovieOutput::closeAsIs()
{
    if (m->writer)
        m->writer->close();
    m->writer.reset();
    m->active = false;
    m->events = {};
}

} // namespace glyphory
