// The built CorvaneII as the tests that run it as a child set it up: a copy in a fixture bundle of the sandbox, a
// home of its own and a journal file; and the Movies library and engine stand-in the playing tests share.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "tests/support/Sandbox.h"
#include "tests/support/engine/EngineStandIn.h"

namespace cvii::shell {

// The runtime folder of the sandbox home, relative to the sandbox.
inline constexpr const char* kRuntime = "home/Library/Application Support/Corvane II/Runtime";

class BuiltApplicationTest : public test::SandboxedTest {
protected:
    // Copies the built application to executable_ in "Corvane II.app" (with an empty Resources folder) and makes
    // home_.
    void SetUp() override;

    // What the application has written to journal_ so far (empty before it has written anything).
    std::string journal() const;

    // The Movies library in the sandbox home, named by the runtime's settings, with the engine's session token.
    std::filesystem::path makeMoviesLibrary();
    // An engine stand-in (not yet started) whose dashboard asks for the Movies window and whose Movies page asks to
    // play `movie`.
    static std::unique_ptr<test::EngineStandIn> moviesEngine(const std::filesystem::path& movie);

    std::filesystem::path home_;
    std::filesystem::path executable_;
    std::filesystem::path journal_;
};

} // namespace cvii::shell
