// A weak "is my owner still alive" flag for replies and callbacks that may arrive after their owner has gone.
#pragma once

#include <memory>

namespace cvii::platform {

// Answers whether the LifetimeToken it came from still exists (and has not been invalidated). Cheap to copy.
// Check it on the thread that owns the token (the main thread for main-queue owners): the owner cannot go away
// between the check and the use only when both happen there.
class LifetimeWatch {
public:
    LifetimeWatch() = default; // watches nothing: always reads as gone

    explicit operator bool() const noexcept { return !flag_.expired(); }
    bool isAlive() const noexcept { return !flag_.expired(); }

private:
    friend class LifetimeToken;
    explicit LifetimeWatch(std::weak_ptr<const char> flag)
        : flag_(std::move(flag))
    {
    }
    std::weak_ptr<const char> flag_;
};

// A member of an object whose callbacks must notice that the object has gone. Every watch() taken from it reads
// as gone once the token is destroyed or invalidate() is called. A copy of an owner is a different owner, so a
// copied or assigned token starts with its own fresh flag and leaves the watches of the original alone.
class LifetimeToken {
public:
    LifetimeToken()
        : flag_(std::make_shared<const char>('\0'))
    {
    }
    LifetimeToken(const LifetimeToken&)
        : LifetimeToken()
    {
    }
    // Keeps this token's own flag, so assigning a token to itself changes nothing either.
    // NOLINTNEXTLINE(bugprone-unhandled-self-assignment)
    LifetimeToken& operator=(const LifetimeToken&) { return *this; }
    ~LifetimeToken() = default;

    LifetimeWatch watch() const { return LifetimeWatch(flag_); }

    // Makes every watch taken so far read as gone; later watches are alive again.
    void invalidate() { flag_ = std::make_shared<const char>('\0'); }

private:
    std::shared_ptr<const char> flag_;
};

} // namespace cvii::platform
