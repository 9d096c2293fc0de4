/*
 * Keeps the pointer's cursor stack, hiding and location, updating them first and then passing the
 * pointer to the backend, so that the backend finds the new state there.
 */
#include "platform/ui/UiCursor.h"

#include "platform/ui/UiBackend.h"
#include "platform/ui/UiKit.h"

namespace cvii::platform {

Pointer::Pointer(UiKit& kit)
    : kit_(kit)
    , stack_{Cursor::arrow()}
{
}

const Cursor& Pointer::current() const
{
    return stack_.back();
}

void Pointer::set(Cursor cursor)
{
    stack_.back() = std::move(cursor);
    changed();
}

void Pointer::push(Cursor cursor)
{
    stack_.push_back(std::move(cursor));
    changed();
}

void Pointer::pop()
{
    // The bottom cursor is never popped, as current() and set() need a non-empty stack.
    if (stack_.size() > 1) {
        stack_.pop_back();
        changed();
    }
}

void Pointer::hide()
{
    ++hideCount_;
    changed();
}

void Pointer::unhide()
{
    // A surplus unhide() is dropped; a negative count would swallow the next hide().
    if (hideCount_ > 0) {
        --hideCount_;
        changed();
    }
}

void Pointer::setHiddenUntilMouseMoves(bool hidden)
{
    hiddenUntilMoved_ = hidden;
    changed();
}

void Pointer::moveTo(Point location)
{
    location_ = location;
    hiddenUntilMoved_ = false;
    changed();
}

void Pointer::changed()
{
    kit_.backend().pointerChanged(*this);
}

} // namespace cvii::platform
