#include "tools/icon_livery/IconLivery.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <system_error>

#include <sys/stat.h>

#include "common/Paths.h"
#include "common/Process.h"
#include "common/Result.h"
#include "platform/finder/WorkspaceIcon.h"
#include "platform/system/SystemPrograms.h"
#include "tools/icon_livery/Themes.h"

namespace cvii::icon_livery {

namespace fs = std::filesystem;
namespace finder = platform::finder;

namespace {

constexpr std::string_view kCheckSignaturePolicy = "--check-signature-policy";
constexpr std::string_view kValidate = "--validate";
constexpr std::size_t kMaxSignatureDisplay = 64 * 1024;

// The errors of the apply mode, domain "ThemeIcon".
Error themeIconError(int code)
{
    switch (code) {
    case 1:
        return Error{"ThemeIcon", 1, "The themed app icon is unavailable."};
    case 2:
        return Error{"ThemeIcon", 2, "A different item already occupies the Desktop shortcut name."};
    default:
        return Error{"ThemeIcon", 3, "Finder could not set the app icon."};
    }
}

// A run's answer: one line on standard output, status 0.
ToolOutcome answer(std::string_view line)
{
    return ToolOutcome{0, std::string(line) + '\n', ""};
}

// A run's failure: one line on standard error, status 1.
ToolOutcome failure(std::string_view line)
{
    return ToolOutcome{1, "", std::string(line) + '\n'};
}

// A path as the command line means it: a relative one against the current folder. The answer is always absolute
// (or starts with "./"), so it can never be taken for an option by a program it is handed to.
fs::path absoluteFrom(const fs::path& path)
{
    if (path.is_absolute()) {
        return path;
    }
    std::error_code error;
    const fs::path current = fs::current_path(error);
    return error ? fs::path(".") / path : current / path;
}

// Something exists at the path, links followed: a link that leads nowhere is nothing there.
bool existsAt(const fs::path& path)
{
    struct stat status{};
    return ::stat(path.c_str(), &status) == 0;
}

bool isKnownTheme(std::string_view theme)
{
    return std::find(kThemeNames.begin(), kThemeNames.end(), theme) != kThemeNames.end();
}

// Whether the signature tool's display holds an "Authority=" line: the signature names an identity.
bool namesAuthority(std::string_view display)
{
    std::size_t start = 0;
    while (start < display.size()) {
        const std::size_t end = std::min(display.find('\n', start), display.size());
        std::string_view line = display.substr(start, end - start);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
            line.remove_prefix(1);
        }
        if (line.starts_with("Authority=")) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

// The shortcut resolved: a symbolic link (a chain of them too) to what it finally names, anything else to itself.
Result<fs::path> resolveShortcut(const fs::path& shortcut)
{
    struct stat status{};
    if (::lstat(shortcut.c_str(), &status) != 0) {
        return posixError(errno);
    }
    if (!S_ISLNK(status.st_mode)) {
        return shortcut;
    }
    std::error_code error;
    fs::path resolved = fs::canonical(shortcut, error);
    if (error) {
        return Error{"POSIX", error.value(), error.message()};
    }
    return resolved;
}

// The application as the shortcut would name it: with the links on its way resolved, as canonical() resolves them.
fs::path resolvedApplication(const fs::path& app)
{
    std::error_code error;
    fs::path resolved = fs::canonical(app, error);
    return error ? app.lexically_normal() : resolved;
}

ToolOutcome apply(const std::string& programPath, const std::string& theme)
{
    const fs::path home = homeFolder();
    const fs::path app = absoluteFrom(home / "Applications/Corvane II.app").lexically_normal();
    if (existsAt(app) && preservesAppSignature(app)) {
        return answer("Protected signed app icon.");
    }

    const fs::path tools = absoluteFrom(fs::path(programPath)).parent_path();
    const fs::path icon = tools / "theme-icons" / (theme + ".png");
    const fs::path alias = absoluteFrom(home / "Desktop/Corvane II").lexically_normal();

    if (!existsAt(app)) {
        return failure(themeIconError(1).message);
    }
    const Result<finder::IconImage> image = finder::loadIconImageToFit(icon, finder::kIconSide);
    if (!image) {
        return failure(themeIconError(1).message);
    }

    // A shortcut that leads nowhere is no shortcut: the application is themed alone and the link left as it is.
    const bool hasAlias = existsAt(alias);
    if (hasAlias) {
        const Result<fs::path> resolved = resolveShortcut(alias);
        if (!resolved) {
            return failure(resolved.error().message);
        }
        if (resolved->lexically_normal() != resolvedApplication(app)) {
            return failure(themeIconError(2).message);
        }
    }

    // The tool's sentence for a refusal of the workspace is fixed; its cause has no place in it.
    if (!finder::setIcon(&*image, app)) {
        return failure(themeIconError(3).message);
    }
    if (hasAlias) {
        // A link cannot carry an icon of its own on Linux: this reaches the application again, which has it already.
        // Whatever happens here, the application's icon stands.
        static_cast<void>(finder::setIcon(&*image, alias));
        finder::noteFileSystemChanged(alias);
    }
    finder::noteFileSystemChanged(app);
    return answer("App icon updated.");
}

} // namespace

bool preservesAppSignature(const fs::path& app)
{
    const fs::path path = absoluteFrom(app);
    // The signature tool answers a missing item as unsigned; a signature that cannot be read at all is protected.
    if (!existsAt(path)) {
        return true;
    }
    ProcessSpec spec;
    spec.executable = platform::systemProgramPath(platform::SystemProgram::Codesign);
    spec.arguments = {"-d", "--verbose=2", path.string()};
    spec.output = {ProcessOutput::Kind::Capture, kMaxSignatureDisplay, -1};
    spec.error = {ProcessOutput::Kind::Capture, kMaxSignatureDisplay, -1};
    const Result<ProcessOutcome> outcome = runProcess(spec);
    if (!outcome) {
        return true;
    }
    if (outcome->succeeded()) {
        // Signed: with an identity when an authority is named, ad hoc otherwise.
        return namesAuthority(outcome->error) || namesAuthority(outcome->output);
    }
    // An unsigned bundle is customizable; every other refusal (a damaged seal, an untrusted signer, an item that is
    // no bundle) leaves the signature unreadable.
    std::error_code error;
    const bool bundle = fs::is_directory(path / "Contents", error);
    return !bundle || outcome->error != path.string() + ": code object is not signed at all\n";
}

namespace {

ToolOutcome theme(const std::string& programPath, const std::vector<std::string>& arguments)
{
    if (arguments.size() == 2 && arguments[0] == kCheckSignaturePolicy) {
        return answer(preservesAppSignature(fs::path(arguments[1])) ? "protected" : "customizable");
    }

    const bool validationOnly = !arguments.empty() && arguments[0] == kValidate;
    const std::size_t themeIndex = validationOnly ? 1 : 0;
    const std::string theme = arguments.size() > themeIndex ? arguments[themeIndex] : std::string(kDefaultTheme);
    if (!isKnownTheme(theme)) {
        return failure("Unknown theme");
    }
    if (validationOnly) {
        return answer("Known theme: " + theme);
    }
    return apply(programPath, theme);
}

} // namespace

int run(const std::string& programPath, const std::vector<std::string>& arguments, Streams& streams)
{
    ToolOutcome outcome;
    try {
        outcome = theme(programPath, arguments);
    } catch (...) {
        outcome = failure(themeIconError(3).message);
    }
    // An answer that cannot be written is no answer: status 1.
    return printOutcome(outcome, streams, UnwrittenResult{1, ""});
}

} // namespace cvii::icon_livery
