/*
 * Turns a command line into one call that verifies, describes or seals a bundle, and its result
 * into an exit status and text. The arguments are parsed to the end before the bundle is touched,
 * so a usage error leaves it as it was. The parser returns outcomes instead of printing, and run()
 * hands them on with the streams.
 */
#include "platform/tools/codesign/Codesign.h"

#include <filesystem>
#include <string_view>

#include "common/Result.h"
#include "platform/tools/codesign/Seal.h"
#include "platform/tools/support/GuardedRun.h"

namespace cvii::codesign {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kUsage =
    "usage: codesign --verify [--deep] [--strict] PATH | codesign -d [--verbose=N] PATH | "
    "codesign --sign KEYFILE|- --identifier ID [--team TEAMID] PATH\n";

ToolOutcome usage()
{
    return ToolOutcome{1, "", std::string(kUsage)};
}

ToolOutcome refusal(const fs::path& bundle, const Error& error)
{
    return ToolOutcome{1, "", bundle.string() + ": " + error.message + "\n"};
}

ToolOutcome carryOut(const std::vector<std::string>& arguments)
{
    enum class Mode {
        None,
        Verify,
        Display,
        Sign,
    } mode = Mode::None;
    // Filled by the signing options in whatever order they come. The other modes accept those
    // options but do not read them.
    SealRequest request;
    std::vector<std::string> operands;
    // Returns false when a different mode was chosen before. Repeating one is fine: "--verify -v"
    // passes, while "--verify -d" ends in the usage text.
    const auto setMode = [&mode](Mode wanted) {
        const bool fresh = mode == Mode::None || mode == wanted;
        mode = wanted;
        return fresh;
    };
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string_view argument = arguments[i];
        // Tells only that another argument follows. The value is taken as it stands, even with a
        // leading dash, which is how "--sign -" passes "-" as the key file.
        const bool hasValue = i + 1 < arguments.size();
        if (argument == "--verify" || argument == "-v") {
            if (!setMode(Mode::Verify)) {
                return usage();
            }
        } else if (argument == "-d" || argument == "--display") {
            if (!setMode(Mode::Display)) {
                return usage();
            }
        } else if (argument == "--sign" || argument == "-s") {
            if (!hasValue || !setMode(Mode::Sign)) {
                return usage();
            }
            request.keyFile = arguments[++i];
        } else if (argument == "--identifier" || argument == "-i") {
            if (!hasValue) {
                return usage();
            }
            request.identifier = arguments[++i];
        } else if (argument == "--team") {
            if (!hasValue) {
                return usage();
            }
            request.team = arguments[++i];
        } else if (argument == "--deep" || argument == "--strict" || argument.starts_with("--verbose")) {
            // Verification is always deep and strict; the display always shows the same lines.
        } else if (argument.size() > 1 && argument.front() == '-') {
            // An unknown option. A lone "-" or an empty argument does not come here and counts as
            // an operand.
            return usage();
        } else {
            operands.emplace_back(argument);
        }
    }
    if (mode == Mode::None || operands.size() != 1) {
        return usage();
    }
    const fs::path bundle = operands.front();
    switch (mode) {
    case Mode::Verify:
        if (Status verified = verifyBundle(bundle); !verified) {
            return refusal(bundle, verified.error());
        }
        return {};
    case Mode::Display: {
        Result<std::string> description = describeSeal(bundle);
        if (!description) {
            return refusal(bundle, description.error());
        }
        // The display is the answer, and it goes to standard error.
        return ToolOutcome{0, "", std::move(description).value()};
    }
    case Mode::Sign:
        if (Status sealed = sealBundle(bundle, request); !sealed) {
            return refusal(bundle, sealed.error());
        }
        return {};
    case Mode::None:
        break;
    }
    // Reached only through Mode::None, which the check before the switch has already turned away;
    // it gives every path a return value.
    return usage();
}

} // namespace

int run(const std::vector<std::string>& arguments, Streams& streams)
{
    // The prepared outcome has status 1, so a check cut short by an unexpected error does not read
    // as an intact bundle.
    return tools::runGuarded(
        [&] { return carryOut(arguments); },
        ToolOutcome{1, "", "codesign: an unexpected error stopped the check\n"},
        streams);
}

} // namespace cvii::codesign
