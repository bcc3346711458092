// morvane-engine: the companion program that writes PST and MSG files for
// morvane and morvane-cli. They start it with its window name as its one
// argument and drive it over a local socket (platform/engine_records.h).
#include <algorithm>
#include <csignal>
#include <cstdio>
#ifndef _WIN32
#include <unistd.h>
#endif

#include "engine/engine_server.h"
#include "platform/cores.h"
#include "handoff/reader.h"
#include "platform/process.h"
#include "platform/text.h"

namespace {
volatile std::sig_atomic_t g_endSignal = 0;
#ifndef _WIN32
void OnEndSignal(int sig) { g_endSignal = sig; }
#endif
}  // namespace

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
    // The program prepares items on the cores it may use too: a third of
    // them (up to four) read the next items while this thread writes.
    const unsigned cores = platform::UsableCores();
    settings.itemThreads = cores < 2 ? 0 : std::clamp(cores / 3, 1u, 4u);
#ifndef _WIN32
    settings.allowedUid = ::getuid();
    // Told to end (kill, a shutdown, the terminal going), the engine
    // finishes the PST it is writing, as far as it got, rather than leave
    // it unfinished.
    struct sigaction on {};
    on.sa_handler = OnEndSignal;
    sigemptyset(&on.sa_mask);
    for (int sig : {SIGTERM, SIGHUP, SIGINT}) sigaction(sig, &on, nullptr);
    settings.stopRequested = [] { return g_endSignal != 0; };
#endif
    const int code = engine::RunEngine(name, settings);
    return g_endSignal != 0 ? 128 + g_endSignal : code;
}
