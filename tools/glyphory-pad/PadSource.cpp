// glyphory-pad source FILE [--id UUID] [--name NAME]: sends one source file as the tablet does
// while a lesson is open, in photoUpload chunks of 1 MiB. NAME is the name it travels under
// ("{ID}" in it stands for the id in upper case), e.g. "{ID}-page.png" for a web page picture,
// "{ID}-page.json" for its description or tile index, "{ID}-canvas.json" for a canvas
// description, "{ID}-bgcanvas.png" for a canvas background; the file's own name by default.
//
// glyphory-pad webpage DIR --id UUID: sends a captured page stored as tiles: the one JSON index
// in DIR names its tiles; each tile is sent under its name, then the index as "<ID>-page.json".
//
// Both take the link options (--save-images and --await-images among them).
// Output lines (stdout, flushed at once):
//     paired encrypted=<yes|no> peer="<name>"
//     sent <name> bytes=<n>          a file's last chunk was handed to the link
//     image <id> bytes=<n>[ file=<path>]   a picture from the host
//     done                           every chunk was acknowledged
// Exit status: 0 done, 1 timed out or the link failed, 2 usage error, 3 refused by the host.

#include "PadSource.h"

#include "PadLink.h"

#include "core/support/AtomicFile.h"
#include "core/webpage/WebPageTiles.h"
#include "core/wire/SourcePayloads.h"

#include <QCoreApplication>

#include <array>
#include <fcntl.h>
#include <stop_token>

namespace glyphory::pad {

namespace {

namespace fs = std::filesystem;

struct Upload {
    fs::path file;
    std::string name;
};

std::string idText(const Uuid& id)
{
    return QString::fromStdString(id.toString()).toUpper().toStdString();
}

// Sends the files one after the other; the link is asked for acknowledgements every few chunks so
// that its resend window never holds more than a few MiB.
QCoro::Task<int> send(LinkManager& link, Uuid id, std::vector<Upload> uploads)
{
    std::stop_source never;
    for (const Upload& upload : uploads) {
        FileDescriptor in(::open(upload.file.c_str(), O_RDONLY | O_CLOEXEC));
        if (in.fd < 0)
            throw FileError("Cannot read", upload.file, errno);
        const auto total = static_cast<std::int64_t>(fs::file_size(upload.file));
        std::int64_t offset = 0;
        int sinceWait = 0;
        std::string chunk;
        std::array<char, 1 << 16> buffer;
        auto flush = [&] {
            PhotoUploadPayload payload { id, upload.name, offset, total, Bytes(chunk.begin(), chunk.end()) };
            link.send(MessageType::photoUpload, payload);
            offset += static_cast<std::int64_t>(chunk.size());
            chunk.clear();
        };
        readChunks(in.fd, buffer, upload.file, [&](std::string_view bytes) {
            while (!bytes.empty()) {
                const std::size_t room = PhotoUploadPayload::maxChunkBytes - chunk.size();
                const std::size_t take = std::min(room, bytes.size());
                chunk.append(bytes.substr(0, take));
                bytes.remove_prefix(take);
                if (chunk.size() == PhotoUploadPayload::maxChunkBytes)
                    flush();
            }
        });
        if (!chunk.empty())
            flush();
        if (++sinceWait >= 8) {
            sinceWait = 0;
            co_await link.waitForAcknowledgements(never.get_token());
        }
        say("sent " + upload.name + " bytes=" + std::to_string(offset));
    }
    co_await link.waitForAcknowledgements(never.get_token());
    say("done");
    co_return 0;
}

int run(int argc, char** argv, bool webpage)
{
    QCoreApplication app(argc, argv);
    PadCommandLine commandLine(webpage ? QStringLiteral("Sends a page captured as tiles, tiles then index.")
                                       : QStringLiteral("Sends one source file as the tablet does."),
        { { webpage ? QStringLiteral("webpage") : QStringLiteral("source"), QStringLiteral("The command.") },
            { webpage ? QStringLiteral("folder") : QStringLiteral("file"),
                webpage ? QStringLiteral("The folder of the index and its tiles.")
                        : QStringLiteral("The file to send.") } });
    const QCommandLineOption idOption(QStringLiteral("id"),
        QStringLiteral("The source's id (a new one by default)."), QStringLiteral("uuid"));
    const QCommandLineOption nameOption(QStringLiteral("upload-name"),
        QStringLiteral("The name it travels under; {ID} stands for the id."), QStringLiteral("name"));
    commandLine.add({ &idOption, &nameOption });
    LinkSettings settings;
    if (const auto error = commandLine.process(app, settings))
        return usageError(*error);
    const QStringList args = commandLine.positional();
    if (args.size() != 2)
        return usageError(webpage ? "webpage needs a folder" : "source needs one file");
    Uuid id = Uuid::random();
    if (commandLine.parser().isSet(idOption)) {
        const auto parsed = Uuid::parse(commandLine.parser().value(idOption).toStdString());
        if (!parsed)
            return usageError("--id takes a UUID");
        id = *parsed;
    } else if (webpage) {
        return usageError("webpage needs --id");
    }
    std::vector<Upload> uploads;
    const fs::path given = args.at(1).toStdString();
    if (webpage) {
        std::optional<fs::path> indexFile;
        std::error_code ec;
        for (fs::directory_iterator it(given, ec), end; !ec && it != end; it.increment(ec))
            if (it->path().extension() == ".json")
                indexFile = it->path();
        if (!indexFile)
            return usageError("no JSON index in " + given.string());
        WebPageIndex index;
        try {
            index = WebPageTiles::readIndex(*indexFile);
        } catch (const std::exception& e) {
            return usageError(e.what());
        }
        for (const WebPageTile& tile : index.tiles)
            uploads.push_back({ given / tile.file, tile.file });
        uploads.push_back({ *indexFile, idText(id) + "-page.json" });
    } else {
        std::string name = given.filename().string();
        if (commandLine.parser().isSet(nameOption)) {
            name = commandLine.parser().value(nameOption).toStdString();
            for (std::size_t at; (at = name.find("{ID}")) != std::string::npos;)
                name.replace(at, 4, idText(id));
        }
        uploads.push_back({ given, name });
    }
    for (const Upload& u : uploads) {
        std::error_code ec;
        if (!fs::is_regular_file(u.file, ec) || fs::file_size(u.file, ec) == 0)
            return usageError("cannot send " + u.file.string() + ": not a file with content");
    }
    PadLink link(settings);
    return link.run([](const LinkMessage&) {}, [&] { return send(link.link(), id, uploads); });
}

} // namespace

int sourceMain(int argc, char** argv)
{
    return run(argc, argv, false);
}

int webpageMain(int argc, char** argv)
{
    return run(argc, argv, true);
}

} // namespace glyphory::pad
