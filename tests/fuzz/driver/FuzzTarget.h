// What a fuzz target defines; the driver (FuzzDriver.cpp, or libFuzzer with CVII_LIBFUZZER) calls it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

// Runs one input. Must return 0; a bug shows as a crash, a sanitizer report or a failed FUZZ_CHECK.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

// Optional: runs once before the first input.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);

[[noreturn]] inline void cviiFuzzCheckFailed(const char* condition, const char* file, int line)
{
    std::fprintf(
        stderr, "%s:%d: fuzz check failed: %s\n", file, line, condition); // NOLINT(cppcoreguidelines-pro-type-vararg)
    std::abort();
}

// Aborts (and so has the driver keep the input) when an invariant of the code under test does not hold.
#define FUZZ_CHECK(condition)                                                                                          \
    do {                                                                                                               \
        if (!(condition)) {                                                                                            \
            cviiFuzzCheckFailed(#condition, __FILE__, __LINE__);                                                       \
        }                                                                                                              \
    } while (false)
