#pragma once
// Small lessons made by code for the intake tests: a project with one source video and one
// narration (both tiny ffmpeg encodes, made once per run), and the helpers that read trees back.

#include "core/intake/IntakeEvents.h"
#include "core/lesson/Project.h"

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace glyphory::test {

// Media files made once per test program with the ffmpeg command.
struct TinyMedia {
    std::filesystem::path video; // H.264 in MP4, 64×48, 0.5 s
    std::filesystem::path narration; // AAC in M4A, 0.5 s
    std::filesystem::path faststartVideo; // the same video with its index first
    static const TinyMedia& get();
};

// A lesson bundle "<name>.glyphory" in `parent`: project.json, strokes.json, events.json,
// media/clip.mp4 (source video), audio/narration.m4a, and `extraBytes` of padding in
// media/extra.bin so that a transfer has several chunks.
struct PadLesson {
    std::filesystem::path bundle;
    Project project;
    static PadLesson make(
        const std::filesystem::path& parent, const std::string& name, std::size_t extraBytes = 0);
};

// Every regular file under `root` by relative path, with its content.
std::map<std::string, std::string> readTree(const std::filesystem::path& root);
// Every entry (files and folders) under `root`, relative.
std::vector<std::string> listTree(const std::filesystem::path& root);

// Records what the worker reports; linkConnected() answers `connected`.
struct RecordingEvents final : IntakeEvents {
    std::vector<LessonResumeInfoPayload> resumeInfos;
    std::vector<LessonReceivedPayload> received;
    std::vector<std::pair<Uuid, std::string>> failures;
    std::vector<std::filesystem::path> arrivals;
    std::vector<std::string> notes;
    int progressReports = 0;
    bool connected = true;

    void sendResumeInfo(const LessonResumeInfoPayload& p) override { resumeInfos.push_back(p); }
    void sendReceived(const LessonReceivedPayload& p) override { received.push_back(p); }
    bool linkConnected() override { return connected; }
    void receiveProgress(const Uuid&, const std::string&, std::int64_t, std::int64_t) override
    {
        ++progressReports;
    }
    void receiveFinished(
        const Uuid&, const std::filesystem::path& url, const std::optional<std::string>&) override
    {
        arrivals.push_back(url);
    }
    void receiveFailed(const Uuid& id, const std::string& message) override
    {
        failures.emplace_back(id, message);
    }
    void note(const std::string& line) override { notes.push_back(line); }
};

} // namespace glyphory::test
