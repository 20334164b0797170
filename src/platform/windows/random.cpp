#include "platform/random.hpp"

#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <limits>
#include <string>

namespace tolven::platform {
namespace {

using ProcessPrngFn = BOOL(WINAPI*)(PBYTE data, SIZE_T size);

// ProcessPrng is the system's own source and reports no failure; it is only exported, not declared.
ProcessPrngFn load_process_prng() {
    HMODULE module = ::LoadLibraryExW(L"bcryptprimitives.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == nullptr) return nullptr;
    // Through a generic function pointer: the exported address has no type of its own.
    return reinterpret_cast<ProcessPrngFn>(reinterpret_cast<void (*)()>(::GetProcAddress(module, "ProcessPrng")));
}

}  // namespace

Status fill_random_bytes(std::span<std::uint8_t> out) {
    static const ProcessPrngFn process_prng = load_process_prng();
    if (process_prng != nullptr) {
        if (process_prng(out.data(), out.size())) return {};
    }
    std::size_t filled = 0;
    while (filled < out.size()) {
        const ULONG chunk = static_cast<ULONG>(
            std::min<std::size_t>(out.size() - filled, std::numeric_limits<ULONG>::max()));
        const NTSTATUS status =
            ::BCryptGenRandom(nullptr, out.data() + filled, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
        if (status < 0) return fail("Random bytes unavailable: BCryptGenRandom status " + std::to_string(status));
        filled += chunk;
    }
    return {};
}

}  // namespace tolven::platform
