// A SHA-256 digest fed piece by piece whose value so far can be read without ending it.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace cvii::recovery_reader {

class RunningDigest {
public:
    RunningDigest();
    ~RunningDigest();
    RunningDigest(const RunningDigest&) = delete;
    RunningDigest& operator=(const RunningDigest&) = delete;

    void update(std::string_view bytes);
    // The digest of everything given so far, as 64 lower-case hexadecimal characters; finalises a copy of the
    // running state, so update() goes on from where it was.
    std::string hex() const;

private:
    struct Context;
    std::unique_ptr<Context> context_;
};

} // namespace cvii::recovery_reader
