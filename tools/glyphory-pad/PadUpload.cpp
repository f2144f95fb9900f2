// glyphory-pad upload <bundle>: sends a lesson as the tablet does, over a full link session
// (pairing by code or a pinned key, sealed frames): a resume query, the files in windowed chunks
// of 1 MiB from what the host already holds, the completion, and again any file the host asks
// for, until the host says the lesson arrived.
//
// Output lines (stdout, one per event, flushed at once):
//     paired encrypted=<yes|no> peer="<name>"
//     resume have=<bytes the host holds> already=<yes|no>
//     sent bytes=<n> total=<n>                   (about every tenth of the lesson)
//     stopped bytes=<n> total=<n>                (--stop-after reached; exit status 5)
//     complete
//     resend path=<path> from=<offset>          (the host asked for a file again)
//     paused <the host's reason>                 (exit status 4)
//     received
// Exit status: 0 received (or already in the library), 1 timed out or the link failed,
// 2 usage error, 3 refused by the host, 4 paused by the host, 5 stopped as asked.

#include "PadUpload.h"

#include "PadLink.h"

#include "core/lesson/ProjectBundle.h"
#include "core/support/AtomicFile.h"
#include "core/support/SessionClock.h"
#include "core/wire/LessonTransferPayloads.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTimer>

#include <QCoro/QCoroTimer>
#include <QCoroTask>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <deque>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace glyphory::pad {

namespace {

namespace fs = std::filesystem;

struct LessonOnDisk {
    Uuid id;
    std::string name;
    std::vector<LessonFileInfo> files;
    fs::path bundle;
};

// What the desktop keeps inside a lesson of its own making, which a tablet never has: caches
// (thumbnails, the pen-tap-reduced narration), the scratchpad picture, and every hidden file
// (its freshness record, lock and work files).
bool desktopMade(const fs::path& relative)
{
    const std::string first = relative.begin()->string();
    if (first == "cache" || first == "tap-reduced" || first == "audio-clean" || relative == "scratchpad.png")
        return true;
    return std::any_of(relative.begin(), relative.end(),
        [](const fs::path& part) { return !part.empty() && part.string().front() == '.'; });
}

// The lesson's own files (documents, pictures, narration, videos), in path order, as the tablet
// lists them.
LessonOnDisk readLesson(const fs::path& bundle, const std::optional<std::string>& name)
{
    LessonOnDisk lesson;
    lesson.bundle = bundle;
    lesson.id = ProjectBundle(bundle).loadProject().id;
    lesson.name = name.value_or(bundle.stem().string());
    for (auto it = fs::recursive_directory_iterator(bundle); it != fs::recursive_directory_iterator(); ++it) {
        const fs::path relative = it->path().lexically_relative(bundle);
        if (desktopMade(relative)) {
            if (it->is_directory())
                it.disable_recursion_pending();
            continue;
        }
        if (it->is_regular_file())
            lesson.files.push_back({ relative.generic_string(), static_cast<std::int64_t>(it->file_size()) });
    }
    std::sort(lesson.files.begin(), lesson.files.end(),
        [](const auto& a, const auto& b) { return a.path < b.path; });
    return lesson;
}

struct Settings {
    fs::path bundle;
    std::optional<std::string> lessonName;
    LinkSettings link;
    std::optional<double> stopAfter; // fraction of the lesson's bytes
    // path → file sent in its place until the host asks for that path again (a damaged first copy)
    std::map<std::string, fs::path> firstCopies;
};

class Uploader {
public:
    Uploader(LinkManager& link, LessonOnDisk lesson, const Settings& settings)
        : m_link(link)
        , m_lesson(std::move(lesson))
        , m_settings(settings)
    {
        for (auto& f : m_lesson.files) {
            if (const auto copy = settings.firstCopies.find(f.path); copy != settings.firstCopies.end()) {
                m_substitutes[f.path] = copy->second;
                f.bytes = static_cast<std::int64_t>(fs::file_size(copy->second));
            }
            m_total += f.bytes;
        }
    }

    void take(LinkMessage m) { m_inbox.push_back(std::move(m)); }

    QCoro::Task<int> run()
    {
        const LessonResumeQueryPayload query { m_lesson.id, m_lesson.files };
        m_link.send(MessageType::lessonResumeQuery, query);
        const auto info = co_await nextResumeInfo();
        if (!info)
            co_return 1;
        if (info->error) {
            say("paused " + *info->error);
            co_return 4;
        }
        std::int64_t held = 0;
        for (const auto& [path, n] : info->have)
            held += n;
        say("resume have=" + std::to_string(held) + " already=" + (info->alreadyInLibrary ? "yes" : "no"));
        if (info->alreadyInLibrary) {
            say("received");
            co_return 0;
        }
        m_sent = 0;
        for (const auto& f : m_lesson.files) {
            const auto have = info->have.find(f.path);
            const std::int64_t start
                = have != info->have.end() && have->second >= 0 && have->second <= f.bytes ? have->second : 0;
            m_sent += start;
            if (!co_await sendFile(f, start))
                co_return 5;
        }
        while (true) {
            co_await m_link.waitForAcknowledgements({});
            const LessonCompletePayload complete { m_lesson.id, m_lesson.name, m_lesson.files };
            co_await m_link.sendWindowed(MessageType::lessonComplete, complete);
            say("complete");
            // The host answers with lessonReceived, or asks again for files that did not play.
            const auto answer = co_await nextAnswer();
            if (!answer)
                co_return 1;
            if (answer->type == MessageType::lessonReceived) {
                say("received");
                co_return 0;
            }
            const auto again = decode<LessonResumeInfoPayload>(*answer);
            if (again.error) {
                say("paused " + *again.error);
                co_return 4;
            }
            for (const auto& [path, from] : again.have) {
                const auto f = std::find_if(m_lesson.files.begin(), m_lesson.files.end(),
                    [&path = path](const auto& x) { return x.path == path; });
                if (f == m_lesson.files.end())
                    continue;
                // Asked again: from now on the real file goes.
                if (m_substitutes.erase(path) > 0)
                    f->bytes = static_cast<std::int64_t>(fs::file_size(m_lesson.bundle / path));
                say("resend path=" + path + " from=" + std::to_string(from));
                co_await sendFile(*f, std::clamp<std::int64_t>(from, 0, f->bytes));
            }
        }
    }

private:
    template<class T> static T decode(const LinkMessage& m)
    {
        return json::decode<T>(
            std::string_view(reinterpret_cast<const char*>(m.payload.data()), m.payload.size()));
    }

    template<class... K> static std::vector<MessageType> kindsOf(K... kinds)
    {
        std::vector<MessageType> out;
        (out.push_back(kinds), ...);
        return out;
    }

    // Waits for the next message of these kinds about our lesson; none when the time ran out.
    QCoro::Task<std::optional<LinkMessage>> next(std::vector<MessageType> kinds)
    {
        while (true) {
            while (!m_inbox.empty()) {
                LinkMessage m = std::move(m_inbox.front());
                m_inbox.pop_front();
                if (std::find(kinds.begin(), kinds.end(), m.type) != kinds.end())
                    co_return m;
            }
            if (m_link.state() != LinkState::connected)
                co_return std::nullopt;
            co_await QCoro::sleepFor(std::chrono::milliseconds(5));
        }
    }
    QCoro::Task<std::optional<LessonResumeInfoPayload>> nextResumeInfo()
    {
        auto task = next(kindsOf(MessageType::lessonResumeInfo));
        const auto m = co_await std::move(task);
        std::optional<LessonResumeInfoPayload> info;
        if (m)
            info.emplace(decode<LessonResumeInfoPayload>(*m));
        co_return info;
    }
    QCoro::Task<std::optional<LinkMessage>> nextAnswer()
    {
        return next(kindsOf(MessageType::lessonReceived, MessageType::lessonResumeInfo));
    }

    // Sends one file from `start`; false when --stop-after was reached (after the host has
    // acknowledged every chunk sent, so the staged bytes are known).
    QCoro::Task<bool> sendFile(const LessonFileInfo& f, std::int64_t start)
    {
        const auto substitute = m_substitutes.find(f.path);
        const fs::path source
            = substitute != m_substitutes.end() ? substitute->second : m_lesson.bundle / f.path;
        // One chunk in memory at a time, read from the file as the tablet does.
        const FileDescriptor file(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
        if (file.fd < 0)
            throw FileError("Cannot read", source, errno);
        std::int64_t offset = start;
        do {
            const std::int64_t n = std::min<std::int64_t>(1'048'576, f.bytes - offset);
            m_chunk.resize(static_cast<std::size_t>(n));
            readAt(file, source, offset);
            // The body is written straight from the file's bytes: no chunk value, no text between.
            co_await m_link.sendWindowedBody(MessageType::lessonChunk,
                lessonChunkBody(
                    m_lesson.id, m_lesson.name, f.path, offset, f.bytes, m_chunk.data(), m_chunk.size()),
                {});
            offset += n;
            m_sent += n;
            if (m_total > 0 && m_sent * 10 / m_total != (m_sent - n) * 10 / m_total)
                say("sent bytes=" + std::to_string(m_sent) + " total=" + std::to_string(m_total));
            if (m_settings.stopAfter && m_sent >= *m_settings.stopAfter * static_cast<double>(m_total)) {
                co_await m_link.waitForAcknowledgements({});
                say("stopped bytes=" + std::to_string(m_sent) + " total=" + std::to_string(m_total));
                co_return false;
            }
        } while (offset < f.bytes);
        co_return true;
    }

    // Fills m_chunk from `offset` of the file; a file shorter than announced fails.
    void readAt(const FileDescriptor& file, const fs::path& source, std::int64_t offset)
    {
        std::size_t got = 0;
        while (got < m_chunk.size()) {
            const ssize_t n = ::pread(file.fd, m_chunk.data() + got, m_chunk.size() - got,
                static_cast<off_t>(offset) + static_cast<off_t>(got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                throw FileError("Cannot read", source, errno);
            if (n == 0)
                throw FileError("Cannot read", source, "shorter than its announced size", EIO);
            got += static_cast<std::size_t>(n);
        }
    }

    LinkManager& m_link;
    LessonOnDisk m_lesson;
    Bytes m_chunk;
    const Settings& m_settings;
    std::deque<LinkMessage> m_inbox;
    std::map<std::string, fs::path> m_substitutes;
    std::int64_t m_total = 0;
    std::int64_t m_sent = 0;
};

} // namespace

int uploadMain(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    PadCommandLine commandLine(QStringLiteral("Uploads a lesson bundle to the host as the tablet does."),
        { { QStringLiteral("upload"), QStringLiteral("The command.") },
            { QStringLiteral("bundle"), QStringLiteral("The lesson bundle to send.") } });
    const QCommandLineOption lessonNameOption(QStringLiteral("lesson-name"),
        QStringLiteral("Lesson name to send (default: the bundle's folder name)."), QStringLiteral("name"));
    const QCommandLineOption stopOption(QStringLiteral("stop-after"),
        QStringLiteral("Stop once this share of the lesson was sent, e.g. 40%."), QStringLiteral("percent"));
    const QCommandLineOption firstCopyOption(QStringLiteral("first-copy"),
        QStringLiteral("Send <file> as <path> until the host asks for <path> again. Repeatable."),
        QStringLiteral("path=file"));
    commandLine.add({ &firstCopyOption, &lessonNameOption, &stopOption });
    Settings settings;
    const auto linkError = commandLine.process(app, settings.link);
    const QCommandLineParser& parser = commandLine.parser();
    const QStringList positional = commandLine.positional();
    if (positional.size() != 2)
        return usageError("upload takes one lesson bundle");
    settings.bundle = positional[1].toStdString();
    if (linkError)
        return usageError(*linkError);
    if (parser.isSet(lessonNameOption))
        settings.lessonName = parser.value(lessonNameOption).toStdString();
    if (parser.isSet(stopOption)) {
        bool ok = false;
        QString text = parser.value(stopOption).trimmed();
        if (text.endsWith(QLatin1Char('%')))
            text.chop(1);
        const double percent = text.toDouble(&ok);
        if (!ok || !(percent > 0) || percent > 100)
            return usageError("--stop-after takes a share from 0% to 100%");
        settings.stopAfter = percent / 100;
    }

    for (const QString& text : parser.values(firstCopyOption)) {
        const auto eq = text.indexOf(QLatin1Char('='));
        if (eq <= 0)
            return usageError("--first-copy takes path=file");
        settings.firstCopies[text.left(eq).toStdString()] = text.mid(eq + 1).toStdString();
    }
    LessonOnDisk lesson;
    try {
        lesson = readLesson(settings.bundle, settings.lessonName);
    } catch (const std::exception& e) {
        return usageError(std::string("cannot read the lesson: ") + e.what());
    }

    PadLink link(settings.link);
    Uploader uploader(link.link(), lesson, settings);
    return link.run([&](LinkMessage m) { uploader.take(std::move(m)); }, [&] { return uploader.run(); });
}

} // namespace glyphory::pad
