#pragma once
// The tablet's end of a video delivery for the export benches: a sealed link session over
// loopback (LoopbackSessions) whose pad takes every message as it arrives (acknowledging it) and
// writes the videoChunk data into a file through the pad's own VideoReceiver, as glyphory-pad
// does. Main thread; header only (one translation unit per bench program).

#include "bench/LoopbackSessions.h"

#include "VideoReceiver.h"

#include "core/tabletexport/ExportLink.h"
#include "core/wire/LinkMessage.h"

#include <QObject>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace glyphory::bench {

class ReceivingPad {
public:
    ReceivingPad()
        : m_pad(m_sessions.connect())
        , m_exportLink(m_sessions.host())
    {
        QObject::connect(m_pad->session.get(), &LinkManager::messagesReceived, [this] { drain(); });
    }

    LinkManager& host() { return m_sessions.host(); }
    ExportLink& exportLink() { return m_exportLink; }

    // The next delivery of `lesson` goes into `file` (created or emptied).
    void expect(const std::filesystem::path& file, const Uuid& lesson)
    {
        m_receiver.emplace(file, lesson, 0);
        m_completed = false;
    }
    bool completed() const { return m_completed; }
    std::int64_t bytes() const { return m_receiver ? m_receiver->bytes() : 0; }

private:
    void drain()
    {
        while (auto m = m_pad->session->takeReceived()) {
            const std::string_view body(reinterpret_cast<const char*>(m->payload.data()), m->payload.size());
            std::optional<std::string> refusal;
            if (m->type == MessageType::videoChunk && m_receiver)
                refusal = m_receiver->chunk(json::decode<VideoChunkPayload>(body));
            else if (m->type == MessageType::videoComplete && m_receiver) {
                refusal = m_receiver->complete(json::decode<VideoCompletePayload>(body));
                m_completed = !refusal;
            }
            if (refusal) {
                std::fprintf(stderr, "the pad refused the delivery: %s\n", refusal->c_str());
                std::abort();
            }
        }
    }

    LoopbackSessions m_sessions;
    std::unique_ptr<LoopbackSessions::Pad> m_pad;
    LinkManagerExportLink m_exportLink;
    std::optional<pad::VideoReceiver> m_receiver;
    bool m_completed = false;
};

// Whether two files hold the same bytes (cmp, quietly).
inline bool sameBytes(const std::filesystem::path& a, const std::filesystem::path& b)
{
    return runProgram({ "cmp", "-s", a.string(), b.string() });
}

} // namespace glyphory::bench
