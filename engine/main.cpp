// morvane-engine: the companion program that writes PST and MSG files for
// morvane and morvane-cli. They start it with its window name as its one
// argument and drive it over a local socket (platform/engine_records.h).
#include <cstdio>
#ifndef _WIN32
#include <unistd.h>
#endif

#include "engine/engine_server.h"
#include "handoff/reader.h"
#include "platform/process.h"
#include "platform/text.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: morvane-engine WINDOW-NAME\n(started by morvane and morvane-cli)\n");
        return 2;
    }
    const std::wstring name = platform::Utf8ToWide(argv[1]);
    if (!platform::IsEngineWindowName(name)) {
        std::fprintf(stderr, "morvane-engine: not a window name: %s\n", argv[1]);
        return 2;
    }
    // Each item's files and values are read into buffers of a few hundred
    // KB to a few MB and freed again.
    platform::KeepHeapForLargeItems();
    engine::EngineSettings settings;
    settings.makeWriter = [](bool pst) { return pst ? engine::MakePstWriter() : engine::MakeMsgWriter(); };
    settings.readHandoff = handoff::ReadHandoff;
#ifndef _WIN32
    settings.allowedUid = ::getuid();
#endif
    return engine::RunEngine(name, settings);
}
