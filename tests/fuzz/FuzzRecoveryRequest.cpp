// fuzz_recovery_request: RecoveryReader's request reader and its range and rescue-size checks on untrusted bytes
// (the request comes from whoever holds the engine's socket). Besides "never crashes", it checks for every input:
//   - a request is read only from a JSON object of at most 8191 bytes;
//   - a range request that passes names a range operation, a clip name of five digits and ".m2ts", an integral
//     offset of at most 2^39, an integral size within its operation's limit, a deadline of 1 to 600 seconds and
//     the block device given; a refusal is one of the two fixed messages;
//   - a rescue size that passes lies within 1 to 2^39.
#include <cstdint>
#include <string>
#include <string_view>

#include "FuzzTarget.h"
#include "common/Json.h"
#include "drive/RecoveryReader/RecoveryRequest.h"

namespace {

bool streamNameByRule(std::string_view name)
{
    if (name.size() != 10 || !name.ends_with(".m2ts")) {
        return false;
    }
    return name.substr(0, 5).find_first_not_of("0123456789") == std::string_view::npos;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    namespace reader = cvii::recovery_reader;
    const std::string_view input(reinterpret_cast<const char*>(data), size); // NOLINT

    FUZZ_CHECK(reader::isStreamName(input) == streamNameByRule(input));
    const auto request = reader::parseRequest(input);
    if (!request) {
        return 0;
    }
    FUZZ_CHECK(size <= 8191);
    FUZZ_CHECK(request->is_object());

    const auto operation = reader::operationOf(*request);
    const auto range = reader::checkRangeRequest(*request, "/dev/sr0");
    if (range) {
        FUZZ_CHECK(reader::isRangeOperation(operation));
        FUZZ_CHECK(range->operation == operation);
        FUZZ_CHECK(streamNameByRule(range->stream));
        FUZZ_CHECK(cvii::getString(*request, "stream") == range->stream);
        FUZZ_CHECK(cvii::getString(*request, "device") == std::string("/dev/sr0"));
        FUZZ_CHECK(range->offset <= 549'755'813'888ULL);
        FUZZ_CHECK(range->size >= 1);
        FUZZ_CHECK(range->size <= (operation == reader::Operation::ReadWindow ? 3'000'000'000ULL : 65'536ULL));
        FUZZ_CHECK(cvii::getNumber(*request, "offset") == static_cast<double>(range->offset));
        FUZZ_CHECK(cvii::getNumber(*request, "size") == static_cast<double>(range->size));
        FUZZ_CHECK(range->maxSeconds >= 1 && range->maxSeconds <= 600);
    } else {
        const auto& error = range.error();
        FUZZ_CHECK(error.domain == reader::kRangeErrorDomain);
        FUZZ_CHECK(
            (error.code == reader::kInvalidDeadline && error.message == "Invalid optical range deadline") ||
            (error.code == reader::kInvalidRequest && error.message == "Invalid optical range request"));
    }

    if (const auto rescue = reader::rescueSize(*request)) {
        FUZZ_CHECK(*rescue >= 1 && *rescue <= 549'755'813'888ULL);
        FUZZ_CHECK(cvii::getNumber(*request, "size") == static_cast<double>(*rescue));
    }
    return 0;
}
