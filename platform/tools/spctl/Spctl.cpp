#include "platform/tools/spctl/Spctl.h"

#include <filesystem>
#include <string_view>

#include "common/Result.h"
#include "platform/tools/codesign/Seal.h"
#include "platform/tools/support/GuardedRun.h"

namespace cvii::spctl {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kUsage = "usage: spctl --assess --type execute [-v] PATH\n";

ToolOutcome usage()
{
    return ToolOutcome{1, "", std::string(kUsage)};
}

ToolOutcome rejected(const fs::path& bundle, std::string_view reason)
{
    return ToolOutcome{1, "", bundle.string() + ": rejected (" + std::string(reason) + ")\n"};
}

ToolOutcome carryOut(const std::vector<std::string>& arguments)
{
    bool assess = false;
    bool execute = false;
    std::vector<std::string> operands;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string_view argument = arguments[i];
        if (argument == "--assess" || argument == "-a") {
            assess = true;
        } else if (argument == "--type" || argument == "-t") {
            if (i + 1 >= arguments.size()) {
                return usage();
            }
            const std::string_view type = arguments[++i];
            if (type != "execute" && type != "exec") {
                return usage();
            }
            execute = true;
        } else if (argument == "-v" || argument == "--verbose") {
            // The answer is the same either way.
        } else if (argument.size() > 1 && argument.front() == '-') {
            return usage();
        } else {
            operands.emplace_back(argument);
        }
    }
    if (!assess || !execute || operands.size() != 1) {
        return usage();
    }
    const fs::path bundle = operands.front();
    // The seal must verify as a whole (key, team and every item), and be a key signature here and in every nested
    // bundle: an ad-hoc seal verifies but names no one who vouches for the code.
    if (Status verified = codesign::verifyBundle(bundle, codesign::SealTrust::BuiltInKeyOnly); !verified) {
        return rejected(bundle, verified.error().message);
    }
    return {};
}

} // namespace

int run(const std::vector<std::string>& arguments, Streams& streams)
{
    return tools::runGuarded(
        [&] { return carryOut(arguments); },
        ToolOutcome{1, "", "spctl: an unexpected error stopped the assessment\n"},
        streams);
}

} // namespace cvii::spctl
