// libFuzzer entry: mutated hand-off files (the three an item travels in
// and ours beside them) through the engine's reader and its MSG and PST
// writers. Built only with clang (MORVANE_FUZZ=ON, `make fuzz`).
#include <cstddef>
#include <cstdint>

#include "tests/fuzz/handoff_fuzz_run.h"
#include "tests/fuzz/handoff_seeds.h"

// Seeds the corpus from the small sample stores when it is empty: their
// items' hand-off files as the save writes them.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    handofffuzz::SeedEmptyCorpus(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    handofffuzz::RunHandoffBytes(data, size);
    return 0;
}
