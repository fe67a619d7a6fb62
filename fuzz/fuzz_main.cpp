// One libFuzzer target; which entry it drives is chosen when it is compiled.
#include "entries.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    return vn47p::fuzz::VN47P_FUZZ_ENTRY(data, size);
}
