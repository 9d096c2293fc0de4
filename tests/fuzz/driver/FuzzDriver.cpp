// A stand-in for libFuzzer where there is none (g++): runs a fuzz target's LLVMFuzzerTestOneInput on every file of
// its seed corpus, then on a bounded number of deterministic mutations of them. No coverage feedback: it finds what
// the sanitizers and the target's own checks see near the seeds, and it finds it the same way on every run.
//
//   fuzz_target [--runs=N] [--seed=N] [--max-len=N] [--dict=FILE] [--artifact-prefix=P] FILE-OR-FOLDER...
//
// Folders are read one level deep, files in name order. --runs (default 0: replay only) is the number of mutated
// inputs; --seed fixes them; --max-len bounds their size (seeds run whole); --dict names a libFuzzer-format
// dictionary whose tokens the mutator inserts. Options may also be spelled with one dash, as libFuzzer's are.
// When an input crashes, trips a sanitizer or aborts, it is written to <artifact-prefix>crash (default
// "fuzz-crash" in the working folder); run the target on that file alone to replay it. As with libFuzzer, a target
// answering -1 for an input keeps it out of the pool that later mutations start from (answer -1 for inputs that
// are rejected early, so the mutations keep to inputs that get further).
#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "common/Hex.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);
// Present when the program runs with a sanitizer runtime: called before it ends the process after a report.
extern "C" __attribute__((weak)) void __sanitizer_set_death_callback(void (*callback)());

namespace {

namespace fs = std::filesystem;

struct Options {
    std::uint64_t runs = 0;
    std::uint64_t seed = 1;
    std::size_t maxLen = 4096;
    std::string artifactPrefix = "fuzz-";
    std::optional<fs::path> dictionary;
    std::vector<fs::path> inputs;
};

// ---- Keeping the failing input ----

// The input running now; written out by the fatal paths below, which may only use async-signal-safe calls.
const char* gCurrentData = nullptr;
std::size_t gCurrentSize = 0;
std::array<char, 4096> gArtifactPath{};

void writeStderr(const char* text)
{
    const std::size_t length = std::strlen(text);
    std::size_t done = 0;
    while (done < length) {
        const ssize_t written = ::write(STDERR_FILENO, text + done, length - done);
        if (written <= 0) {
            return;
        }
        done += static_cast<std::size_t>(written);
    }
}

void saveCurrentInput()
{
    static volatile std::sig_atomic_t saved = 0;
    if (saved != 0 || gCurrentData == nullptr) {
        return;
    }
    saved = 1;
    const int fd = ::open(gArtifactPath.data(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        writeStderr("fuzz driver: cannot write the failing input\n");
        return;
    }
    std::size_t done = 0;
    while (done < gCurrentSize) {
        const ssize_t written = ::write(fd, gCurrentData + done, gCurrentSize - done);
        if (written <= 0) {
            break;
        }
        done += static_cast<std::size_t>(written);
    }
    ::close(fd);
    writeStderr("fuzz driver: the failing input is in ");
    writeStderr(gArtifactPath.data());
    writeStderr("\n");
}

void onFatalSignal(int signal)
{
    saveCurrentInput();
    // SA_RESETHAND put the default action back: end the process the way the signal would have.
    ::raise(signal);
}

void installFatalHandlers()
{
    if (__sanitizer_set_death_callback != nullptr) {
        // The sanitizer runtime reports crashes itself and then calls this.
        __sanitizer_set_death_callback(saveCurrentInput);
    }
    std::vector<int> signals = {SIGABRT};
    if (__sanitizer_set_death_callback == nullptr) {
        signals.insert(signals.end(), {SIGSEGV, SIGBUS, SIGFPE, SIGILL});
    }
    for (const int signal : signals) {
        struct sigaction action{};
        action.sa_handler = onFatalSignal;
        action.sa_flags = static_cast<int>(SA_RESETHAND | SA_NODEFER);
        sigemptyset(&action.sa_mask);
        ::sigaction(signal, &action, nullptr);
    }
}

// Runs one input from a buffer of exactly its size, so a read past its end is a sanitizer report. Answers the
// target's answer: as with libFuzzer, -1 keeps the input from the pool that later mutations start from.
int runOne(const std::string& input)
{
    gCurrentData = input.data();
    gCurrentSize = input.size();
    auto copy = std::make_unique<std::uint8_t[]>(input.size()); // NOLINT(cppcoreguidelines-avoid-c-arrays)
    std::copy(input.begin(), input.end(), copy.get());
    const int answer = LLVMFuzzerTestOneInput(copy.get(), input.size());
    gCurrentData = nullptr;
    gCurrentSize = 0;
    return answer;
}

// ---- Deterministic randomness and mutation ----

class Random {
public:
    explicit Random(std::uint64_t seed)
        : state_(seed)
    {
    }
    // splitmix64: the same numbers on every platform and standard library.
    std::uint64_t next()
    {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30U)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27U)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31U);
    }
    // A number in [0, bound); 0 when bound is 0.
    std::size_t below(std::size_t bound) { return bound == 0 ? 0 : static_cast<std::size_t>(next() % bound); }
    bool oneIn(std::size_t n) { return below(n) == 0; }

private:
    std::uint64_t state_;
};

constexpr std::array<std::uint8_t, 32> kInterestingBytes = {
    0x00, 0x01, 0x08, 0x0A, 0x0D, 0x1F, 0x20, 0x22, 0x27, 0x2C, 0x2D, 0x2E, 0x2F, 0x30, 0x39, 0x3A,
    0x5B, 0x5C, 0x5D, 0x7B, 0x7D, 0x7F, 0x80, 0xBF, 0xC0, 0xC2, 0xDF, 0xE0, 0xED, 0xEF, 0xF4, 0xFF};

constexpr std::array<std::string_view, 16> kInterestingNumbers = {
    "0",
    "-0",
    "1",
    "-1",
    "127",
    "255",
    "65535",
    "2147483648",
    "4294967295",
    "9223372036854775807",
    "9223372036854775808",
    "-9223372036854775809",
    "18446744073709551616",
    "1e308",
    "1e400",
    "2.0"};

class Mutator {
public:
    Mutator(Random& random, const std::vector<std::string>& pool, const std::vector<std::string>& dictionary)
        : random_(random)
        , pool_(pool)
        , dictionary_(dictionary)
    {
    }

    std::string mutate(std::string data, std::size_t maxLen)
    {
        // Mostly one change: a structured input stays near valid, so the parser gets past its first checks.
        const std::size_t count = random_.oneIn(4) ? 2 + random_.below(3) : 1;
        for (std::size_t i = 0; i < count; ++i) {
            mutateOnce(data);
        }
        if (data.size() > maxLen) {
            data.resize(maxLen);
        }
        return data;
    }

private:
    char anyByte() { return static_cast<char>(random_.below(256)); }
    char interestingByte() { return static_cast<char>(kInterestingBytes[random_.below(kInterestingBytes.size())]); }
    std::size_t position(const std::string& data) { return random_.below(data.size()); }
    std::size_t gap(const std::string& data) { return random_.below(data.size() + 1); }

    const std::string& otherEntry() { return pool_[random_.below(pool_.size())]; }

    // A piece of `source` of 1 to 32 bytes (empty when the source is).
    std::string pieceOf(const std::string& source)
    {
        if (source.empty()) {
            return {};
        }
        const std::size_t start = position(source);
        const std::size_t length = 1 + random_.below(std::min<std::size_t>(32, source.size() - start));
        return source.substr(start, length);
    }

    std::string token()
    {
        if (!dictionary_.empty() && !random_.oneIn(4)) {
            return dictionary_[random_.below(dictionary_.size())];
        }
        return std::string(kInterestingNumbers[random_.below(kInterestingNumbers.size())]);
    }

    void mutateOnce(std::string& data)
    {
        const std::size_t kind = random_.below(15);
        if (data.empty() && (kind < 9 || kind == 13)) {
            const char byte = random_.oneIn(2) ? anyByte() : interestingByte();
            data.assign(1, byte);
            return;
        }
        switch (kind) {
        case 0: { // flip one bit
            const std::size_t at = position(data);
            const unsigned bit = 1U << random_.below(8);
            data[at] = static_cast<char>(static_cast<unsigned char>(data[at]) ^ bit);
            break;
        }
        case 1: {
            const std::size_t at = position(data);
            data[at] = anyByte();
            break;
        }
        case 2: {
            const std::size_t at = position(data);
            data[at] = interestingByte();
            break;
        }
        case 3: { // remove a run of bytes
            const std::size_t start = position(data);
            data.erase(start, 1 + random_.below(std::min<std::size_t>(16, data.size() - start)));
            break;
        }
        case 4: { // repeat a piece of itself elsewhere
            const std::string piece = pieceOf(data);
            const std::size_t at = gap(data);
            data.insert(at, piece);
            break;
        }
        case 5: { // swap two bytes
            const std::size_t first = position(data);
            const std::size_t second = position(data);
            std::swap(data[first], data[second]);
            break;
        }
        case 6: { // overwrite with a piece of another entry
            const std::string piece = pieceOf(otherEntry());
            const std::size_t start = position(data);
            data.replace(start, std::min(piece.size(), data.size() - start), piece);
            break;
        }
        case 7: { // replace a run of digits (or one byte) with an interesting number
            const std::size_t start = position(data);
            std::size_t end = start + 1;
            while (end < data.size() && data[end] >= '0' && data[end] <= '9') {
                ++end;
            }
            const std::string_view replacement = kInterestingNumbers[random_.below(kInterestingNumbers.size())];
            data.replace(start, end - start, replacement);
            break;
        }
        case 8: // cut the end off
            data.resize(position(data));
            break;
        case 9: { // insert random bytes
            const std::size_t count = 1 + random_.below(4);
            const std::size_t at = gap(data);
            for (std::size_t i = 0; i < count; ++i) {
                const char byte = anyByte();
                data.insert(at, 1, byte);
            }
            break;
        }
        case 10: {
            const std::size_t at = gap(data);
            const char byte = interestingByte();
            data.insert(at, 1, byte);
            break;
        }
        case 11: { // splice in a piece of another entry
            const std::string piece = pieceOf(otherEntry());
            const std::size_t at = gap(data);
            data.insert(at, piece);
            break;
        }
        case 12: { // insert a token
            const std::string word = token();
            const std::size_t at = gap(data);
            data.insert(at, word);
            break;
        }
        case 13: { // repeat a short piece of itself many times in place (deep nesting, long runs)
            const std::size_t start = position(data);
            const std::size_t length = 1 + random_.below(std::min<std::size_t>(4, data.size() - start));
            const std::size_t times = 2 + random_.below(255);
            std::string repeated;
            for (std::size_t i = 0; i < times; ++i) {
                repeated.append(data, start, length);
            }
            data.insert(start, repeated);
            break;
        }
        default: { // overwrite with a token
            const std::string word = token();
            const std::size_t start = gap(data);
            data.replace(start, std::min(word.size(), data.size() - start), word);
            break;
        }
        }
    }

    Random& random_;
    const std::vector<std::string>& pool_;
    const std::vector<std::string>& dictionary_;
};

// ---- Inputs ----

std::optional<std::string> readWhole(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (in.bad()) {
        return std::nullopt;
    }
    return bytes.str();
}

// libFuzzer's dictionary format: one token a line, `"text"` or `name="text"`, with \\, \" and \xNN escapes; lines
// starting with # are comments.
std::optional<std::vector<std::string>> readDictionary(const fs::path& path)
{
    std::ifstream in(path);
    if (!in) {
        return std::nullopt;
    }
    std::vector<std::string> tokens;
    std::string line;
    int lineNumber = 0;
    while (std::getline(in, line)) {
        ++lineNumber;
        const std::size_t first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos || line[first] == '#') {
            continue;
        }
        const std::size_t open = line.find('"');
        const std::size_t close = line.find_last_of('"');
        if (open == std::string::npos || close <= open) {
            std::cerr << "fuzz driver: " << path.string() << ":" << lineNumber << ": not a dictionary entry\n";
            return std::nullopt;
        }
        std::string token;
        for (std::size_t i = open + 1; i < close; ++i) {
            if (line[i] != '\\' || i + 1 >= close) {
                token += line[i];
                continue;
            }
            const char next = line[++i];
            if (next == 'x' && i + 2 < close && cvii::hexDigitValue(line[i + 1]) >= 0 &&
                cvii::hexDigitValue(line[i + 2]) >= 0) {
                token += static_cast<char>(cvii::hexDigitValue(line[i + 1]) * 16 + cvii::hexDigitValue(line[i + 2]));
                i += 2;
            } else {
                token += next;
            }
        }
        if (!token.empty()) {
            tokens.push_back(std::move(token));
        }
    }
    return tokens;
}

std::optional<std::vector<std::string>> readCorpus(const std::vector<fs::path>& inputs)
{
    std::vector<std::string> corpus;
    for (const fs::path& input : inputs) {
        std::vector<fs::path> files;
        std::error_code error;
        if (fs::is_directory(input, error)) {
            for (const auto& entry : fs::directory_iterator(input, error)) {
                if (entry.is_regular_file(error)) {
                    files.push_back(entry.path());
                }
            }
            if (error) {
                std::cerr << "fuzz driver: cannot list " << input.string() << ": " << error.message() << "\n";
                return std::nullopt;
            }
            std::sort(files.begin(), files.end());
        } else {
            files.push_back(input);
        }
        for (const fs::path& file : files) {
            std::optional<std::string> bytes = readWhole(file);
            if (!bytes) {
                std::cerr << "fuzz driver: cannot read " << file.string() << "\n";
                return std::nullopt;
            }
            corpus.push_back(std::move(*bytes));
        }
    }
    return corpus;
}

std::optional<std::uint64_t> number(std::string_view text)
{
    if (text.empty() || text.size() > 19) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

std::optional<Options> parseOptions(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i]; // NOLINT(cppcoreguidelines-pro-bounds-pointer-arithmetic)
        if (argument.size() < 2 || argument[0] != '-') {
            options.inputs.emplace_back(argument);
            continue;
        }
        std::string_view option = argument.substr(argument[1] == '-' ? 2 : 1);
        const std::size_t equals = option.find('=');
        const std::string_view value =
            equals == std::string_view::npos ? std::string_view() : option.substr(equals + 1);
        std::string name(option.substr(0, equals));
        std::replace(name.begin(), name.end(), '_', '-');
        std::optional<std::uint64_t> count = number(value);
        if (name == "runs" && count) {
            options.runs = *count;
        } else if (name == "seed" && count) {
            options.seed = *count;
        } else if (name == "max-len" && count) {
            options.maxLen = static_cast<std::size_t>(*count);
        } else if (name == "dict" && !value.empty()) {
            options.dictionary = fs::path(value);
        } else if (name == "artifact-prefix") {
            options.artifactPrefix = std::string(value);
        } else {
            std::cerr << "fuzz driver: unknown or malformed option " << argument << "\n"
                      << "usage: " << argv[0]
                      << " [--runs=N] [--seed=N] [--max-len=N] [--dict=FILE] [--artifact-prefix=P] FILE-OR-FOLDER...\n";
            return std::nullopt;
        }
    }
    return options;
}

} // namespace

int main(int argc, char** argv)
{
    if (LLVMFuzzerInitialize != nullptr) {
        LLVMFuzzerInitialize(&argc, &argv);
    }
    std::optional<Options> options = parseOptions(argc, argv);
    if (!options) {
        return 2;
    }
    const std::string artifact = options->artifactPrefix + "crash";
    if (artifact.size() >= gArtifactPath.size()) {
        std::cerr << "fuzz driver: artifact prefix too long\n";
        return 2;
    }
    std::copy(artifact.begin(), artifact.end(), gArtifactPath.begin());
    installFatalHandlers();

    std::optional<std::vector<std::string>> corpus = readCorpus(options->inputs);
    if (!corpus) {
        return 2;
    }
    std::vector<std::string> dictionary;
    if (options->dictionary) {
        std::optional<std::vector<std::string>> tokens = readDictionary(*options->dictionary);
        if (!tokens) {
            std::cerr << "fuzz driver: cannot read the dictionary " << options->dictionary->string() << "\n";
            return 2;
        }
        dictionary = std::move(*tokens);
    }

    for (const std::string& input : *corpus) {
        (void)runOne(input);
    }
    std::cout << "fuzz driver: " << corpus->size() << " seed inputs ran" << std::endl;

    if (options->runs > 0) {
        // Mutations start from the seeds, and now and then from an earlier mutation (one the target did not answer
        // -1 for), so they can drift further.
        std::vector<std::string> pool = *corpus;
        if (pool.empty()) {
            pool.emplace_back();
        }
        const std::size_t seeds = pool.size();
        constexpr std::size_t kPoolLimit = 2048;
        Random random(options->seed);
        Mutator mutator(random, pool, dictionary);
        for (std::uint64_t run = 0; run < options->runs; ++run) {
            std::string input = mutator.mutate(pool[random.below(pool.size())], options->maxLen);
            if (runOne(input) == 0 && random.oneIn(16)) {
                if (pool.size() < kPoolLimit) {
                    pool.push_back(std::move(input));
                } else if (pool.size() > seeds) {
                    pool[seeds + random.below(pool.size() - seeds)] = std::move(input);
                }
            }
        }
        std::cout << "fuzz driver: " << options->runs << " mutated inputs ran (seed " << options->seed << ", at most "
                  << options->maxLen << " bytes each)" << std::endl;
    }
    return 0;
}
