// libFuzzer entry: mutated store files through open, advanced scan, listing
// and EML save. Built only with clang (MORVANE_FUZZ=ON, `make fuzz`).
#include <cstddef>
#include <cstdint>

#include "tests/fuzz/store_fuzz_run.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzrun::RunStoreBytes(data, size);
    return 0;
}
