#include "platform/http/HttpTransfer.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <arpa/inet.h>
#include <curl/curl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/Digest.h"
#include "common/Files.h"
#include "platform/http/LoopbackPeer.h"
#include "platform/http/Url.h"

namespace cvii::platform {

namespace {

// A header block longer than this is not an answer the application could use.
constexpr std::size_t kMaxHeaderBytes = 256 * 1024;

struct EasyFree {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct SlistFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// Where a download's body goes: a file, with the digest computed on the way.
struct FileSink {
    int fd = -1;
    Sha256 digest;
    std::uint64_t written = 0;
    const std::function<void(std::uint64_t)>* progress = nullptr;
    int writeError = 0; // the errno of a failed write
};

// What the callbacks of one transfer share with it.
struct TransferState {
    std::uint64_t maxBodyBytes = 0;
    const std::atomic<bool>* cancelled = nullptr;
    bool checkPeer = false;
    FileSink* file = nullptr; // the body goes here when set, else into `body`
    std::optional<std::chrono::seconds> idleTimeout;
    const HeadCheck* acceptHead = nullptr; // set: judges the final answer's head
    std::chrono::steady_clock::time_point lastArrival; // when the latest byte of the answer arrived, or the start

    std::string body;
    std::vector<HttpHeader> headers;
    std::size_t headerBytes = 0;
    int status = 0; // of the latest status line

    bool headComplete = false; // the blank line after the final answer's headers arrived
    bool wasCancelled = false;
    bool bodyTooLong = false;
    bool headersTooLong = false;
    bool peerRefused = false;
    bool unexpectedStatus = false; // a download's answer is not a 200
    bool headRefused = false; // the head check said no
    bool idle = false; // nothing arrived for the idle timeout
};

void initialiseCurlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

Error urlError(int code, std::string message)
{
    return Error{std::string(kUrlErrorDomain), code, std::move(message)};
}

Error statusError(int status, const std::string& address)
{
    return Error{
        std::string(kHttpStatusErrorDomain),
        status,
        "The server answered “" + address + "” with status " + std::to_string(status) + "."};
}

std::string_view trimmed(std::string_view text)
{
    const auto isSpace = [](char c) {
        return c == ' ' || c == '\t' || c == '\r' || c == '\n';
    };
    while (!text.empty() && isSpace(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isSpace(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// A header name is an HTTP token; anything else could end the header or start another.
bool isTokenName(std::string_view name)
{
    static constexpr std::string_view kSeparators = "()<>@,;:\\\"/[]?={}";
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte > 0x20 && byte < 0x7f && kSeparators.find(c) == std::string_view::npos;
    });
}

bool isSafeValue(std::string_view value)
{
    return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// Loopback hosts by name or address: "localhost" (which the resolver always answers with a loopback address),
// 127.0.0.0/8, ::1 and IPv4-mapped 127.0.0.0/8.
bool isLoopbackHost(std::string_view host)
{
    if (equalsIgnoringCase(host, "localhost") ||
        (host.size() > 10 && equalsIgnoringCase(host.substr(host.size() - 10), ".localhost"))) {
        return true;
    }
    std::string address(host);
    if (address.size() >= 2 && address.front() == '[' && address.back() == ']') {
        address = address.substr(1, address.size() - 2);
    }
    std::array<unsigned char, 16> bytes{};
    if (inet_pton(AF_INET, address.c_str(), bytes.data()) == 1) {
        return bytes[0] == 127;
    }
    if (inet_pton(AF_INET6, address.c_str(), bytes.data()) == 1) {
        constexpr std::array<unsigned char, 16> kLoopback6{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
        constexpr std::array<unsigned char, 12> kMappedPrefix{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
        return bytes == kLoopback6 ||
            (std::equal(kMappedPrefix.begin(), kMappedPrefix.end(), bytes.begin()) && bytes[12] == 127);
    }
    return false;
}

// "http://user:secret@host/": user information in the authority, which becomes an "Authorization" header.
bool hasUserInfo(std::string_view text)
{
    const auto start = text.find("://");
    if (start == std::string_view::npos) {
        return false;
    }
    const std::string_view rest = text.substr(start + 3);
    return rest.substr(0, rest.find_first_of("/?#")).find('@') != std::string_view::npos;
}

bool isCancelled(const TransferState& state)
{
    return state.cancelled != nullptr && state.cancelled->load(std::memory_order_relaxed);
}

// The status of a status line ("HTTP/1.1 404 Not Found", "HTTP/2 200"); 0 when it has none.
int statusOf(std::string_view line)
{
    const auto space = line.find(' ');
    if (space == std::string_view::npos || line.size() < space + 4) {
        return 0;
    }
    int status = 0;
    for (const char c : line.substr(space + 1, 3)) {
        if (c < '0' || c > '9') {
            return 0;
        }
        status = status * 10 + (c - '0');
    }
    return status;
}

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* context)
{
    auto& state = *static_cast<TransferState*>(context);
    const std::size_t length = size * count;
    state.lastArrival = std::chrono::steady_clock::now();
    if (isCancelled(state)) {
        state.wasCancelled = true;
        return 0;
    }
    // The announced length is checked by libcurl only when there is one; the bytes that arrive are counted here.
    const std::uint64_t received = state.file != nullptr ? state.file->written : state.body.size();
    if (length > state.maxBodyBytes - std::min(state.maxBodyBytes, received)) {
        state.bodyTooLong = true;
        return 0;
    }
    if (state.file == nullptr) {
        state.body.append(data, length);
        return length;
    }
    FileSink& file = *state.file;
    file.writeError = writeFully(file.fd, std::string_view(data, length));
    if (file.writeError != 0) {
        return 0;
    }
    file.digest.update(std::string_view(data, length));
    file.written += length;
    if (file.progress != nullptr && *file.progress) {
        (*file.progress)(file.written);
    }
    return length;
}

std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* context)
{
    auto& state = *static_cast<TransferState*>(context);
    const std::size_t length = size * count;
    state.lastArrival = std::chrono::steady_clock::now();
    state.headerBytes += length;
    if (state.headerBytes > kMaxHeaderBytes) {
        state.headersTooLong = true;
        return 0;
    }
    const std::string_view line(data, length);
    if (line.starts_with("HTTP/")) {
        // An interim answer (100 Continue) came first: only the final answer's headers count.
        state.headers.clear();
        state.headComplete = false;
        state.status = statusOf(trimmed(line));
        return length;
    }
    if (trimmed(line).empty()) {
        state.headComplete = true;
        // A download stops at the head of an answer it is not going to keep, before any of its body.
        if (state.file != nullptr && state.status >= 200 && state.status != 200) {
            state.unexpectedStatus = true;
            return 0;
        }
        if (state.status >= 200 && state.acceptHead != nullptr && *state.acceptHead &&
            !(*state.acceptHead)(state.status, state.headers)) {
            state.headRefused = true;
            return 0;
        }
        return length;
    }
    if ((line.front() == ' ' || line.front() == '\t') && !state.headers.empty()) {
        auto& value = state.headers.back().value;
        value += ' ';
        value += trimmed(line);
        return length;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) {
        return length;
    }
    state.headers.push_back(
        HttpHeader{std::string(trimmed(line.substr(0, colon))), std::string(trimmed(line.substr(colon + 1)))});
    return length;
}

int onProgress(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    auto& state = *static_cast<TransferState*>(context);
    if (isCancelled(state)) {
        state.wasCancelled = true;
        return 1;
    }
    // libcurl's own low-speed limit averages over several seconds; this counts from the latest byte.
    if (state.idleTimeout && std::chrono::steady_clock::now() - state.lastArrival >= *state.idleTimeout) {
        state.idle = true;
        return 1;
    }
    return 0;
}

// Runs once the connection stands and before a byte of the request goes out: credentials for a loopback server go
// only to a socket of this user.
int onConnected(void* context, char* remoteAddress, char*, int remotePort, int localPort)
{
    auto& state = *static_cast<TransferState*>(context);
    if (!state.checkPeer) {
        return CURL_PREREQFUNC_OK;
    }
    if (remoteAddress == nullptr || !isLoopbackHost(remoteAddress) || remotePort <= 0 || remotePort > 65535 ||
        localPort <= 0 || localPort > 65535) {
        state.peerRefused = true;
        return CURL_PREREQFUNC_ABORT;
    }
    const auto owner = loopbackPeerOwner(static_cast<std::uint16_t>(localPort), static_cast<std::uint16_t>(remotePort));
    if (!owner || *owner != ::geteuid()) {
        state.peerRefused = true;
        return CURL_PREREQFUNC_ABORT;
    }
    return CURL_PREREQFUNC_OK;
}

Error transferError(CURLcode code, const TransferState& state, const Url& url, const char* detail)
{
    const std::string quoted = "“" + url.text + "”";
    const std::string suffix = (detail != nullptr && detail[0] != '\0') ? std::string(" (") + detail + ")" : "";
    if (state.wasCancelled) {
        return urlError(kUrlErrorCancelled, "The load of " + quoted + " was cancelled.");
    }
    if (state.peerRefused) {
        return urlError(
            kUrlErrorCannotConnectToHost,
            "The server at " + quoted + " is not run by this user, so nothing was sent to it.");
    }
    if (state.file != nullptr && state.file->writeError != 0) {
        return posixError(state.file->writeError, "cannot write the download of " + quoted);
    }
    if (state.unexpectedStatus) {
        return statusError(state.status, url.text);
    }
    if (state.headRefused) {
        return Error{
            std::string(kHttpHeadErrorDomain),
            state.status,
            "The answer from " + quoted + " (status " + std::to_string(state.status) + ") was refused."};
    }
    if (state.idle) {
        return urlError(
            kUrlErrorTimedOut,
            "Nothing arrived from " + quoted + " for " + std::to_string(state.idleTimeout->count()) + " seconds.");
    }
    if (state.bodyTooLong || code == CURLE_FILESIZE_EXCEEDED) {
        return urlError(
            kUrlErrorDataLengthExceedsMaximum,
            "The answer from " + quoted + " is longer than " + std::to_string(state.maxBodyBytes) + " bytes.");
    }
    if (state.headersTooLong) {
        return urlError(kUrlErrorBadServerResponse, "The headers of the answer from " + quoted + " are too long.");
    }
    switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
        return urlError(kUrlErrorTimedOut, "The request to " + quoted + " timed out" + suffix + ".");
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return urlError(kUrlErrorCannotFindHost, "The server of " + quoted + " could not be found" + suffix + ".");
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
        return urlError(kUrlErrorCannotConnectToHost, "Could not connect to the server at " + quoted + suffix + ".");
    case CURLE_URL_MALFORMAT:
        return urlError(kUrlErrorBadURL, "The address " + quoted + " is not valid" + suffix + ".");
    case CURLE_UNSUPPORTED_PROTOCOL: // the scheme was checked before: this is an answer that is not HTTP
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_HTTP3:
    case CURLE_TOO_MANY_REDIRECTS:
        return urlError(kUrlErrorBadServerResponse, "The answer from " + quoted + " could not be read" + suffix + ".");
    default:
        return urlError(
            kUrlErrorNetworkConnectionLost,
            "The connection to " + quoted + " ended without a complete answer" + suffix + ".");
    }
}

// The address of `request`: an http or https address that names a server.
Result<Url> requestAddress(const HttpRequest& request)
{
    auto url = parseUrl(request.url);
    if (!url) {
        return urlError(kUrlErrorBadURL, "The address “" + request.url + "” is not valid.");
    }
    if (url->scheme != "http" && url->scheme != "https") {
        return urlError(kUrlErrorUnsupportedURL, "The address “" + request.url + "” is not an http or https address.");
    }
    if (url->host.empty()) {
        return urlError(kUrlErrorBadURL, "The address “" + request.url + "” names no server.");
    }
    return std::move(*url);
}

using HeaderList = std::unique_ptr<curl_slist, SlistFree>;

// The request's headers as libcurl's list, each a token name with a value that cannot end it. Sets
// `carriesCredentials` when one of them is a "Cookie" or an "Authorization".
Result<HeaderList> headerListOf(const HttpRequest& request, bool& carriesCredentials)
{
    HeaderList headerList;
    for (const auto& header : request.headers) {
        if (!isTokenName(header.name) || !isSafeValue(header.value)) {
            return urlError(kUrlErrorBadURL, "The request header “" + header.name + "” cannot be sent as it is.");
        }
        carriesCredentials = carriesCredentials || equalsIgnoringCase(header.name, "Cookie") ||
            equalsIgnoringCase(header.name, "Authorization");
        // "Name;" is libcurl's way to send a header with an empty value ("Name:" would remove it).
        const std::string line = header.value.empty() ? header.name + ";" : header.name + ": " + header.value;
        curl_slist* extended = curl_slist_append(headerList.get(), line.c_str());
        if (extended == nullptr) {
            return urlError(kUrlErrorNetworkConnectionLost, "The request could not be prepared.");
        }
        static_cast<void>(headerList.release());
        headerList.reset(extended);
    }
    return headerList;
}

// What is asked and within which limits: the address, the method and body, no redirect followed, the time limit,
// the announced body's limit (unless the head is judged first) and, for a loopback server, no proxy.
void setRequestOptions(
    CURL* easy, const HttpRequest& request, const Url& url, const TransferState& state, bool loopback, char* detail)
{
    // Counted in seconds first, so no limit overflows on its way to milliseconds.
    const long long timeoutSeconds = std::clamp<long long>(request.timeout.count(), 0, LONG_MAX / 1000);
    curl_easy_setopt(easy, CURLOPT_URL, url.text.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    if (request.body) {
        curl_easy_setopt(easy, CURLOPT_POST, 1L);
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
        curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, request.body->data());
    } else {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    }
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, detail);
    // libcurl takes 0 as "no limit": no time at all is one millisecond.
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<long long>(timeoutSeconds * 1000, 1)));
    const bool headChecked = state.acceptHead != nullptr && *state.acceptHead;
    if (!headChecked && state.maxBodyBytes <= static_cast<std::uint64_t>(std::numeric_limits<curl_off_t>::max())) {
        curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(state.maxBodyBytes));
    }
    if (loopback) {
        // Proxy variables in the environment apply to every host unless told otherwise; a loopback request (and
        // the session token it carries) never leaves the machine through one.
        curl_easy_setopt(easy, CURLOPT_PROXY, "");
        curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
    }
}

// The headers sent and the callbacks that share `state`: body, header lines, progress and the connected peer.
void setCallbacks(CURL* easy, curl_slist* headers, TransferState& state)
{
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &state);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &state);
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &state);
    curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, onConnected);
    curl_easy_setopt(easy, CURLOPT_PREREQDATA, &state);
}

// The answer of a finished transfer, without its body: a failure when libcurl or a callback stopped it, or when
// the head is incomplete or has no HTTP status.
Result<HttpResponse> answerOf(CURL* easy, CURLcode code, TransferState& state, const Url& url, const char* detail)
{
    const bool writeFailed = state.file != nullptr && state.file->writeError != 0;
    if (code != CURLE_OK || state.wasCancelled || state.peerRefused || state.bodyTooLong || state.headersTooLong ||
        state.unexpectedStatus || state.headRefused || state.idle || writeFailed) {
        return transferError(code, state, url, detail);
    }
    // libcurl takes a connection closed in the middle of the headers for the end of the answer.
    if (!state.headComplete) {
        return urlError(
            kUrlErrorNetworkConnectionLost, "The connection to “" + url.text + "” ended in the middle of the answer.");
    }
    HttpResponse response;
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    if (status < 100 || status > 999) {
        return urlError(kUrlErrorBadServerResponse, "The answer from “" + url.text + "” has no HTTP status.");
    }
    response.status = static_cast<int>(status);
    char* effective = nullptr;
    curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective);
    response.url = effective != nullptr ? std::string(effective) : url.text;
    response.headers = std::move(state.headers);
    return response;
}

// Sends `request` with the sinks and limits of `state`; the answer comes back without its body, which stays in
// `state`.
Result<HttpResponse> transfer(const HttpRequest& request, TransferState& state)
{
    const Result<Url> url = requestAddress(request);
    if (!url) {
        return url.error();
    }
    if (isCancelled(state)) {
        state.wasCancelled = true;
        return transferError(CURLE_ABORTED_BY_CALLBACK, state, *url, nullptr);
    }
    bool carriesCredentials = hasUserInfo(url->text);
    Result<HeaderList> headerList = headerListOf(request, carriesCredentials);
    if (!headerList) {
        return std::move(headerList).error();
    }
    const bool loopback = isLoopbackHost(url->host);
    state.checkPeer = loopback && carriesCredentials;

    initialiseCurlOnce();
    const std::unique_ptr<CURL, EasyFree> handle(curl_easy_init());
    if (!handle) {
        return urlError(kUrlErrorNetworkConnectionLost, "The request could not be prepared.");
    }
    std::array<char, CURL_ERROR_SIZE> detail{};
    setRequestOptions(handle.get(), request, *url, state, loopback, detail.data());
    setCallbacks(handle.get(), headerList->get(), state);
    state.lastArrival = std::chrono::steady_clock::now();
    const CURLcode code = curl_easy_perform(handle.get());
    return answerOf(handle.get(), code, state, *url, detail.data());
}

// Removes the file a download created at `path`, unless something else has taken its place meanwhile.
void removeCreatedFile(const std::filesystem::path& path, const struct stat& created)
{
    struct stat now{};
    if (::lstat(path.c_str(), &now) == 0 && now.st_dev == created.st_dev && now.st_ino == created.st_ino) {
        ::unlink(path.c_str());
    }
}

} // namespace

Result<HttpResponse> performTransfer(const HttpRequest& request, const TransferOptions& options)
{
    TransferState state;
    state.maxBodyBytes = options.maxBodyBytes;
    state.cancelled = options.cancelled;
    state.idleTimeout = options.idleTimeout;
    state.acceptHead = &options.acceptHead;
    auto response = transfer(request, state);
    if (response) {
        response->body = std::move(state.body);
    }
    return response;
}

Result<DownloadedFile> downloadToFile(
    const HttpRequest& request,
    const std::filesystem::path& target,
    std::uint64_t maxBytes,
    const DownloadOptions& options)
{
    auto created = createExclusive(target, 0600);
    if (!created) {
        return std::move(created).error();
    }
    UniqueFd fd = std::move(created).value();
    struct stat identity{};
    if (::fstat(fd.get(), &identity) != 0) {
        const int error = errno;
        fd.reset();
        ::unlink(target.c_str()); // just made by the exclusive create, not looked at by anyone else yet
        return posixError(error, "cannot look at the download file " + target.string());
    }

    FileSink file;
    file.fd = fd.get();
    file.progress = &options.progress;
    TransferState state;
    state.maxBodyBytes = maxBytes;
    state.cancelled = options.cancelled;
    state.file = &file;
    state.idleTimeout = options.idleTimeout;
    state.acceptHead = &options.acceptHead;
    auto response = transfer(request, state);
    if (response && response->status != 200) {
        response = statusError(response->status, response->url);
    }
    if (!response) {
        removeCreatedFile(target, identity);
        return std::move(response).error();
    }
    if (fd.reset() != 0) {
        const int error = errno;
        removeCreatedFile(target, identity);
        return posixError(error, "cannot write the download file " + target.string());
    }
    DownloadedFile done;
    done.url = std::move(response->url);
    done.headers = std::move(response->headers);
    done.bytes = file.written;
    done.sha256 = hexText(file.digest.finish());
    return done;
}

} // namespace cvii::platform
