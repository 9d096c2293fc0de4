#include "platform/glibloop/GLibMainQueue.h"

#include <algorithm>
#include <cassert>
#include <chrono>
#include <cstddef>
#include <utility>

#include <glib.h>

#include "platform/core/RunLoopCore.h"

namespace cvii::platform {

namespace {

// The longest single sleep the source asks for; the context then looks again.
constexpr std::chrono::milliseconds kLongestWait = std::chrono::hours(1);

GMainContext* asContext(void* context)
{
    return static_cast<GMainContext*>(context);
}

// Whole milliseconds from `now` until `when`, rounded up so a sleep never ends just before the time it waits for.
int millisecondsUntil(Clock::SteadyTime now, Clock::SteadyTime when)
{
    if (when <= now) {
        return 0;
    }
    const auto wait = std::min(std::chrono::ceil<std::chrono::milliseconds>(when - now), kLongestWait);
    return static_cast<int>(wait.count());
}

} // namespace

struct GLibMainQueue::Source {
    GSource base; // first, so the GSource GLib hands back is this
    GLibMainQueue* queue = nullptr;

    static GLibMainQueue& of(GSource* source) { return *reinterpret_cast<Source*>(source)->queue; }

    static gboolean prepare(GSource* source, gint* timeout)
    {
        int milliseconds = -1;
        const bool ready = of(source).prepare(milliseconds);
        *timeout = milliseconds;
        return ready ? TRUE : FALSE;
    }
    static gboolean check(GSource* source) { return of(source).check() ? TRUE : FALSE; }
    static gboolean dispatch(GSource* source, GSourceFunc, gpointer)
    {
        of(source).dispatch();
        return G_SOURCE_CONTINUE;
    }

    static GSourceFuncs functions;
};

GSourceFuncs GLibMainQueue::Source::functions = {
    &GLibMainQueue::Source::prepare,
    &GLibMainQueue::Source::check,
    &GLibMainQueue::Source::dispatch,
    nullptr,
    nullptr,
    nullptr,
};

GLibMainQueue::GLibMainQueue(const Clock& clock)
    : clock_(clock)
    , owner_(std::this_thread::get_id())
    , core_(std::make_unique<internal::RunLoopCore>())
    , context_(g_main_context_ref(g_main_context_default()))
{
    static_assert(offsetof(Source, base) == 0);
    GSource* source = g_source_new(&Source::functions, sizeof(Source));
    source_ = reinterpret_cast<Source*>(source);
    source_->queue = this;
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    // A task that runs the queue again iterates the context from inside this source's dispatch.
    g_source_set_can_recurse(source, TRUE);
    g_source_set_static_name(source, "cvii main queue");
    g_source_attach(source, asContext(context_));
}

GLibMainQueue::~GLibMainQueue()
{
    auto* source = reinterpret_cast<GSource*>(source_);
    g_source_destroy(source);
    g_source_unref(source);
    g_main_context_unref(asContext(context_));
}

void GLibMainQueue::post(Task task, RunLoopModes modes)
{
    core_->post(std::move(task), modes);
    wake();
}

TimerId GLibMainQueue::addTimer(Duration interval, TimerRepeat repeat, RunLoopModes modes, Task task)
{
    assert(isMainThread());
    return core_->addTimer(clock_.steadyNow(), interval, repeat, modes, std::move(task));
}

bool GLibMainQueue::cancelTimer(TimerId id)
{
    assert(isMainThread());
    return core_->cancelTimer(id);
}

WatchId GLibMainQueue::watchReadable(int fd, RunLoopModes modes, Task task)
{
    assert(isMainThread());
    return core_->addWatch(fd, modes, std::move(task));
}

bool GLibMainQueue::cancelWatch(WatchId id)
{
    assert(isMainThread());
    return core_->cancelWatch(id);
}

RunResult GLibMainQueue::run(RunLoopMode mode)
{
    return runUntil(std::nullopt, mode);
}

RunResult GLibMainQueue::runFor(Duration duration, RunLoopMode mode)
{
    return runUntil(clock_.steadyNow() + duration, mode);
}

void GLibMainQueue::stop()
{
    core_->requestStop();
    wake();
}

bool GLibMainQueue::isMainThread() const
{
    return std::this_thread::get_id() == owner_;
}

void GLibMainQueue::wake()
{
    g_main_context_wakeup(asContext(context_));
}

RunResult GLibMainQueue::runUntil(std::optional<Clock::SteadyTime> deadline, RunLoopMode mode)
{
    assert(isMainThread());
    runs_.push_back(ActiveRun{mode, deadline});
    RunResult result = RunResult::Stopped;
    for (;;) {
        if (core_->takeStopRequest()) {
            result = RunResult::Stopped;
            break;
        }
        // One turn of the context: every source's prepare, one poll, then the ready sources (this one runs one
        // piece of work).
        g_main_context_iteration(asContext(context_), TRUE);
        if (deadline && clock_.steadyNow() >= *deadline) {
            result = RunResult::TimedOut;
            break;
        }
    }
    runs_.pop_back();
    return result;
}

bool GLibMainQueue::prepare(int& timeoutMilliseconds)
{
    if (runs_.empty()) {
        pollWatchesOf(std::nullopt);
        timeoutMilliseconds = -1;
        return false;
    }
    const ActiveRun& run = runs_.back();
    pollWatchesOf(run.mode);
    const auto now = clock_.steadyNow();
    if (core_->isStopRequested()) {
        // The run ends after this turn: nothing of the queue's runs, and the context does not sleep.
        timeoutMilliseconds = 0;
        return false;
    }
    if (core_->hasRunnable(run.mode, now)) {
        timeoutMilliseconds = 0;
        return true;
    }
    std::optional<Clock::SteadyTime> wake = core_->nextTimerDue(run.mode);
    if (run.deadline && (!wake || *run.deadline < *wake)) {
        wake = run.deadline;
    }
    timeoutMilliseconds = wake ? millisecondsUntil(now, *wake) : -1;
    return false;
}

bool GLibMainQueue::check()
{
    if (runs_.empty()) {
        return false;
    }
    recordPoll();
    return core_->hasRunnable(runs_.back().mode, clock_.steadyNow());
}

void GLibMainQueue::dispatch()
{
    if (runs_.empty() || core_->isStopRequested()) {
        return;
    }
    // A source that was ready in its prepare step is not asked to check: the poll's findings are recorded here.
    recordPoll();
    if (Task task = core_->takeNext(runs_.back().mode, clock_.steadyNow())) {
        task();
        if (workObserver_) {
            workObserver_();
        }
    }
}

void GLibMainQueue::pollWatchesOf(std::optional<RunLoopMode> mode)
{
    std::vector<internal::RunLoopCore::WatchedDescriptor> wanted;
    if (mode) {
        wanted = core_->watchesToLook(*mode);
    }
    const bool same = std::equal(
        wanted.begin(), wanted.end(), polled_.begin(), polled_.end(), [](const auto& want, const PolledWatch& have) {
            return want.id == have.id && want.fd == have.fd;
        });
    if (same) {
        return;
    }
    auto* source = reinterpret_cast<GSource*>(source_);
    for (const PolledWatch& watch : polled_) {
        g_source_remove_unix_fd(source, watch.tag);
    }
    polled_.clear();
    for (const auto& watch : wanted) {
        polled_.push_back(PolledWatch{watch.id, watch.fd, g_source_add_unix_fd(source, watch.fd, G_IO_IN)});
    }
}

void GLibMainQueue::recordPoll()
{
    auto* source = reinterpret_cast<GSource*>(source_);
    for (const PolledWatch& watch : polled_) {
        const GIOCondition found = g_source_query_unix_fd(source, watch.tag);
        if ((found & G_IO_NVAL) != 0) {
            // Closed under its watch: reading it could only fail, and a later descriptor with the same number is
            // not what the watch was made for.
            core_->cancelWatch(watch.id);
        } else {
            core_->setWatchReady(watch.id, found != 0);
        }
    }
}

} // namespace cvii::platform
