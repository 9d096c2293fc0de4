/*
 * Runs a tool either as a function on string streams or as a child process, and returns both kinds
 * of run as a ToolResult. The in-process runs differ in their output stream: one keeps everything,
 * the other sits on a buffer that refuses bytes past its capacity. The child runs share one
 * helper, which builds the environment and either captures standard output or sends it to a given
 * descriptor. A last function reads /proc to tell whether a process has ended.
 */
#include "tests/support/ToolRun.h"

#include <fstream>
#include <streambuf>

#include <fcntl.h>
#include <unistd.h>

#include "common/Process.h"
#include "common/UniqueFd.h"

namespace cvii::test {

namespace {

// Takes `capacity` bytes, then fails every write; a flush fails once anything was refused (or at once, with no
// capacity at all).
class FailingBuffer : public std::streambuf {
public:
    explicit FailingBuffer(std::size_t capacity)
        : capacity_(capacity)
        , refused_(capacity == 0)
    {
    }
    const std::string& taken() const { return taken_; }

protected:
    std::streamsize xsputn(const char* data, std::streamsize count) override
    {
        const std::size_t wanted = count > 0 ? static_cast<std::size_t>(count) : 0;
        // A write that does not fit is taken in part: with capacity 4, a write of 6 bytes stores
        // 4, returns 4 and marks the buffer as refused for good. The stored size never passes the
        // capacity, so the subtraction cannot wrap.
        const std::size_t accepted = std::min(capacity_ - taken_.size(), wanted);
        taken_.append(data, accepted);
        refused_ = refused_ || accepted < wanted;
        return static_cast<std::streamsize>(accepted);
    }
    // The buffer sets up no put area, so single characters arrive here and go through the same
    // count as longer writes.
    int_type overflow(int_type c) override
    {
        // An eof argument carries no character to store, and not_eof answers with a value that
        // means success.
        if (traits_type::eq_int_type(c, traits_type::eof())) {
            return traits_type::not_eof(c);
        }
        const char byte = traits_type::to_char_type(c);
        return xsputn(&byte, 1) == 1 ? c : traits_type::eof();
    }
    // The stream turns -1 into its bad state, which is how a tool that checks its flush learns of
    // the loss.
    int sync() override { return refused_ ? -1 : 0; }

private:
    std::size_t capacity_;
    bool refused_;
    std::string taken_;
};

// A negative outputDescriptor means capture; any other value receives the child's standard output,
// and the result's out is then not filled from it.
ToolResult runBinaryInto(
    const std::filesystem::path& binary,
    const std::vector<std::string>& arguments,
    const std::vector<std::string>& environment,
    const std::optional<std::filesystem::path>& workingDirectory,
    const std::string& input,
    int outputDescriptor)
{
    ProcessSpec spec;
    spec.executable = binary;
    spec.arguments = arguments;
    // The child gets this list as its environment, so the sanitizer settings of the test process
    // have to be copied in. The caller's entries come last.
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "LC_ALL=C.UTF-8", "TZ=UTC"};
    const std::vector<std::string> sanitizers = sanitizerEnvironment();
    env.insert(env.end(), sanitizers.begin(), sanitizers.end());
    env.insert(env.end(), environment.begin(), environment.end());
    spec.environment = env;
    spec.workingDirectory = workingDirectory;
    spec.input = {ProcessInput::Kind::Bytes, input, -1};
    spec.output = outputDescriptor < 0 ? ProcessOutput{ProcessOutput::Kind::Capture, 1 << 20, -1}
                                       : ProcessOutput{ProcessOutput::Kind::Descriptor, 0, outputDescriptor};
    spec.error = {ProcessOutput::Kind::Capture, 1 << 20, -1};
    spec.timeLimit = std::chrono::seconds(120);
    ToolResult result;
    auto outcome = runProcess(spec);
    // When the run itself fails, status keeps its initial -1 and err holds the reason instead of
    // the child's own text.
    if (!outcome) {
        result.err = outcome.error().message;
        return result;
    }
    result.status = outcome->status();
    result.out = outcome->output;
    result.err = outcome->error;
    return result;
}

} // namespace

ToolResult runInProcess(const std::function<int(Streams&)>& run, const std::string& input)
{
    std::istringstream in(input);
    std::ostringstream out;
    std::ostringstream err;
    Streams streams{in, out, err};
    ToolResult result;
    result.status = run(streams);
    result.out = out.str();
    result.err = err.str();
    return result;
}

ToolResult runInProcessWithFailingOutput(
    const std::function<int(Streams&)>& run, std::size_t capacity, const std::string& input)
{
    std::istringstream in(input);
    FailingBuffer buffer(capacity);
    std::ostream out(&buffer);
    std::ostringstream err;
    Streams streams{in, out, err};
    ToolResult result;
    result.status = run(streams);
    // What the buffer accepted before it began to refuse, not all that the tool tried to write.
    result.out = buffer.taken();
    result.err = err.str();
    return result;
}

std::vector<std::string> sanitizerEnvironment()
{
    std::vector<std::string> settings;
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
        // An unset variable is left out, while one set to nothing is passed on as "NAME=".
        if (const char* value = std::getenv(name)) { // NOLINT(concurrency-mt-unsafe): read before any thread
            settings.push_back(std::string(name) + "=" + value);
        }
    }
    return settings;
}

std::vector<std::string> withSanitizerEnvironment(std::vector<std::string> environment)
{
    const std::vector<std::string> sanitizers = sanitizerEnvironment();
    environment.insert(environment.end(), sanitizers.begin(), sanitizers.end());
    return environment;
}

ToolResult runBinary(
    const std::filesystem::path& binary,
    const std::vector<std::string>& arguments,
    const std::vector<std::string>& environment,
    const std::optional<std::filesystem::path>& workingDirectory,
    const std::string& input)
{
    return runBinaryInto(binary, arguments, environment, workingDirectory, input, -1);
}

ToolResult runBinaryWithUnwritableOutput(
    const std::filesystem::path& binary,
    const std::vector<std::string>& arguments,
    UnwritableOutput output,
    const std::vector<std::string>& environment,
    const std::string& input)
{
    UniqueFd destination;
    if (output == UnwritableOutput::FullDisk) {
        destination = UniqueFd(::open("/dev/full", O_WRONLY | O_CLOEXEC));
    } else {
        int ends[2] = {-1, -1};
        // The read end is closed before the child starts, so the pipe has no reader from the first
        // write on. Were it still open here, writes would succeed until the pipe filled up.
        // O_CLOEXEC keeps both ends from leaking into a program through exec.
        if (::pipe2(ends, O_CLOEXEC) == 0) {
            ::close(ends[0]);
            destination = UniqueFd(ends[1]);
        }
    }
    if (!destination.valid()) {
        ToolResult result;
        result.err = "no unwritable output could be made";
        return result;
    }
    // destination owns the descriptor and stays in scope until the child's run has returned.
    return runBinaryInto(binary, arguments, environment, std::nullopt, input, destination.get());
}

bool processGone(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) {
        return true;
    }
    // The state letter follows the program name, which stands in parentheses and may itself
    // contain spaces or parentheses, so the last ")" is the one to count from. In "42 (a) b) Z 1"
    // the letter two places after it is Z, a zombie.
    const auto close = line.rfind(')');
    return close != std::string::npos && line.size() > close + 2 && line[close + 2] == 'Z';
}

} // namespace cvii::test
