/*
 * Defines the functions that libmpv's headers declare and passes each call on to the real library,
 * opened with dlopen. Every wrapper asks api() for the function table; api() goes through
 * loaded(), whose local static runs load() once and keeps either a complete table or an error
 * text. loadLibmpv() turns that same outcome into a Status, and loadLibmpvAhead() has a worker
 * produce it early. The first call that needs the table therefore pays for the load, or waits for
 * the thread already doing it.
 */
#include "platform/player/internal/LibmpvLibrary.h"

#include <atomic>
#include <optional>
#include <string>

#include <dlfcn.h>
#include <mpv/client.h>
#include <mpv/render.h>

#include "platform/core/WorkerPool.h"

namespace cvii::platform::internal {
namespace {

// The major version sits above the low 16 bits: API 2.1 is 0x20001, and shifting it right by 16
// leaves 2.
static_assert(MPV_CLIENT_API_VERSION >> 16U == 2, "the library name below is for libmpv's API major version 2");
constexpr const char* kLibraryName = "libmpv.so.2";

// Every libmpv function this program calls; the build fails on a call to one not listed, as nothing else links
// libmpv.
#define CVII_LIBMPV_FUNCTIONS(X)                                                                                       \
    X(mpv_command_async)                                                                                               \
    X(mpv_create)                                                                                                      \
    X(mpv_error_string)                                                                                                \
    X(mpv_free)                                                                                                        \
    X(mpv_free_node_contents)                                                                                          \
    X(mpv_get_property)                                                                                                \
    X(mpv_get_property_string)                                                                                         \
    X(mpv_initialize)                                                                                                  \
    X(mpv_observe_property)                                                                                            \
    X(mpv_render_context_create)                                                                                       \
    X(mpv_render_context_free)                                                                                         \
    X(mpv_render_context_render)                                                                                       \
    X(mpv_render_context_report_swap)                                                                                  \
    X(mpv_render_context_set_update_callback)                                                                          \
    X(mpv_render_context_update)                                                                                       \
    X(mpv_set_option_string)                                                                                           \
    X(mpv_set_property)                                                                                                \
    X(mpv_set_property_async)                                                                                          \
    X(mpv_set_property_string)                                                                                         \
    X(mpv_set_wakeup_callback)                                                                                         \
    X(mpv_terminate_destroy)                                                                                           \
    X(mpv_wait_event)

// One pointer for each listed function, with exactly the type its header declares, so forwarded
// calls are type-checked. The `::` in the member macro picks the global function, as the member
// being declared has the same name.
struct LibmpvApi {
// The argument is a function's name, used as a name: parentheses would not compile.
// NOLINTNEXTLINE(bugprone-macro-parentheses)
#define CVII_LIBMPV_MEMBER(name) decltype(&::name) name = nullptr;
    CVII_LIBMPV_FUNCTIONS(CVII_LIBMPV_MEMBER)
#undef CVII_LIBMPV_MEMBER
};

// The outcome of the load: either `api` is set and `error` is empty, or `api` is empty and `error`
// says why.
struct Loaded {
    std::optional<LibmpvApi> api;
    std::string error;
};

// Looks one function up and casts it to the type of the table member it is stored in. A failed
// lookup leaves null there and a text such as "libmpv.so.2 has no mpv_free." in `error`.
template <typename Function>
bool resolve(void* library, const char* name, Function& into, std::string& error)
{
    // POSIX guarantees a function's address survives the round trip through dlsym's void*.
    into = reinterpret_cast<Function>(dlsym(library, name)); // NOLINT(bugprone-casting-through-void)
    if (into == nullptr) {
        error = std::string(kLibraryName) + " has no " + name + ".";
    }
    return into != nullptr;
}

// Opens the library and resolves the whole list. RTLD_NOW makes an unresolvable dependency fail
// here rather than in the middle of a later call, and RTLD_LOCAL keeps the library's symbols from
// serving other libraries' lookups.
Loaded load()
{
    Loaded loaded;
    // Never closed: the library's threads and the handles it gave out live as long as the process.
    void* library = dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        // Read once into a variable, since dlerror() clears its message when asked and a second
        // call would give null.
        const char* reason = dlerror();
        loaded.error = reason != nullptr ? reason : std::string(kLibraryName) + " could not be loaded.";
        return loaded;
    }
    LibmpvApi api;
    // After the first failure the && skips the remaining lookups, so the error keeps the first
    // absent name in list order. If mpv_create is absent, mpv_error_string is not looked up.
    bool complete = true;
#define CVII_LIBMPV_RESOLVE(name) complete = complete && resolve(library, #name, api.name, loaded.error);
    CVII_LIBMPV_FUNCTIONS(CVII_LIBMPV_RESOLVE)
#undef CVII_LIBMPV_RESOLVE
    if (complete) {
        // Handed out only when every pointer is filled, so a wrapper that has a table need not
        // test its members.
        loaded.api = api;
    }
    return loaded;
}

// Set once the load has ended, whichever thread ran it.
std::atomic<bool> loadFinished{false}; // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)
// Set by the first loadLibmpvAhead(), so that only one worker is asked.
std::atomic<bool> loadAsked{false}; // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

// The first caller loads; a caller on another thread meanwhile waits for that load (a function-local static's
// initialisation) instead of starting another.
const Loaded& loaded()
{
    // The flag is set inside the initialiser, just before the static counts as ready: a thread
    // that sees it may wait for that last step, but no longer for the load itself. The release
    // store pairs with the acquire loads below.
    static const Loaded once = [] {
        Loaded library = load();
        loadFinished.store(true, std::memory_order_release);
        return library;
    }();
    return once;
}

// Null when the load failed. Otherwise it points into the static in loaded(), so the address stays
// the same from call to call.
const LibmpvApi* api()
{
    const Loaded& library = loaded();
    return library.api ? &*library.api : nullptr;
}

} // namespace

Status loadLibmpv()
{
    const Loaded& library = loaded();
    if (!library.api) {
        return Error{"libmpv", 0, "libmpv could not be loaded: " + library.error};
    }
    return {};
}

// exchange() returns the old value, so of several simultaneous callers just one sees false and
// posts. The first test covers a load that a direct call has already finished without setting
// loadAsked.
void loadLibmpvAhead(WorkerPool& workers)
{
    if (loadFinished.load(std::memory_order_acquire) || loadAsked.exchange(true)) {
        return;
    }
    // The result is dropped here because the static keeps it; an error shows up at the next
    // loadLibmpv().
    workers.post([] { static_cast<void>(loaded()); });
}

// Neither starts a load nor waits for one, so it stays false until something else has caused the
// load.
bool libmpvLoadFinished()
{
    return loadFinished.load(std::memory_order_acquire);
}

} // namespace cvii::platform::internal

// The functions of libmpv's headers, forwarded to the loaded library.
using cvii::platform::internal::api;

// The wrappers get C linkage from the headers' earlier declarations, so their signatures must stay
// identical to those. api() is called twice, but only the first call can load; the second reads
// the finished result. Without the library the return value is the only sign of failure, and no
// reply event follows.
int mpv_command_async(mpv_handle* ctx, uint64_t reply_userdata, const char** args)
{
    return api() != nullptr ? api()->mpv_command_async(ctx, reply_userdata, args) : MPV_ERROR_UNINITIALIZED;
}

mpv_handle* mpv_create()
{
    return api() != nullptr ? api()->mpv_create() : nullptr;
}

// Gives text even without the library, so callers can append the result to a message without a
// null test.
const char* mpv_error_string(int error)
{
    return api() != nullptr ? api()->mpv_error_string(error) : "libmpv is not loaded";
}

// Memory from libmpv has to go back through libmpv's own function. Without the library there is
// none to free.
void mpv_free(void* data)
{
    if (api() != nullptr) {
        api()->mpv_free(data);
    }
}

void mpv_free_node_contents(mpv_node* node)
{
    if (api() != nullptr) {
        api()->mpv_free_node_contents(node);
    }
}

int mpv_get_property(mpv_handle* ctx, const char* name, mpv_format format, void* data)
{
    return api() != nullptr ? api()->mpv_get_property(ctx, name, format, data) : MPV_ERROR_UNINITIALIZED;
}

// Null also means that the property could not be read. A string that is returned belongs to the
// caller, who releases it with mpv_free().
char* mpv_get_property_string(mpv_handle* ctx, const char* name)
{
    return api() != nullptr ? api()->mpv_get_property_string(ctx, name) : nullptr;
}

int mpv_initialize(mpv_handle* ctx)
{
    return api() != nullptr ? api()->mpv_initialize(ctx) : MPV_ERROR_UNINITIALIZED;
}

int mpv_observe_property(mpv_handle* mpv, uint64_t reply_userdata, const char* name, mpv_format format)
{
    return api() != nullptr ? api()->mpv_observe_property(mpv, reply_userdata, name, format) : MPV_ERROR_UNINITIALIZED;
}

// Without the library `*res` is left untouched, so the caller must go by the return value and not
// by the pointer.
int mpv_render_context_create(mpv_render_context** res, mpv_handle* mpv, mpv_render_param* params)
{
    return api() != nullptr ? api()->mpv_render_context_create(res, mpv, params) : MPV_ERROR_UNINITIALIZED;
}

void mpv_render_context_free(mpv_render_context* ctx)
{
    if (api() != nullptr) {
        api()->mpv_render_context_free(ctx);
    }
}

int mpv_render_context_render(mpv_render_context* ctx, mpv_render_param* params)
{
    return api() != nullptr ? api()->mpv_render_context_render(ctx, params) : MPV_ERROR_UNINITIALIZED;
}

void mpv_render_context_report_swap(mpv_render_context* ctx)
{
    if (api() != nullptr) {
        api()->mpv_render_context_report_swap(ctx);
    }
}

void mpv_render_context_set_update_callback(mpv_render_context* ctx, mpv_render_update_fn callback, void* callback_ctx)
{
    if (api() != nullptr) {
        api()->mpv_render_context_set_update_callback(ctx, callback, callback_ctx);
    }
}

// Zero has no MPV_RENDER_UPDATE_FRAME bit, so a caller testing for it finds no new frame to draw.
uint64_t mpv_render_context_update(mpv_render_context* ctx)
{
    return api() != nullptr ? api()->mpv_render_context_update(ctx) : 0;
}

int mpv_set_option_string(mpv_handle* ctx, const char* name, const char* data)
{
    return api() != nullptr ? api()->mpv_set_option_string(ctx, name, data) : MPV_ERROR_UNINITIALIZED;
}

int mpv_set_property(mpv_handle* ctx, const char* name, mpv_format format, void* data)
{
    return api() != nullptr ? api()->mpv_set_property(ctx, name, format, data) : MPV_ERROR_UNINITIALIZED;
}

int mpv_set_property_async(mpv_handle* ctx, uint64_t reply_userdata, const char* name, mpv_format format, void* data)
{
    return api() != nullptr ? api()->mpv_set_property_async(ctx, reply_userdata, name, format, data)
                            : MPV_ERROR_UNINITIALIZED;
}

int mpv_set_property_string(mpv_handle* ctx, const char* name, const char* data)
{
    return api() != nullptr ? api()->mpv_set_property_string(ctx, name, data) : MPV_ERROR_UNINITIALIZED;
}

// Without the library the callback is not stored and is never called.
void mpv_set_wakeup_callback(mpv_handle* ctx, void (*cb)(void* d), void* d)
{
    if (api() != nullptr) {
        api()->mpv_set_wakeup_callback(ctx, cb, d);
    }
}

// Ends this player instance only; the library stays loaded and the table valid for the next one.
void mpv_terminate_destroy(mpv_handle* ctx)
{
    if (api() != nullptr) {
        api()->mpv_terminate_destroy(ctx);
    }
}

// Without the library this returns null at once, whatever the timeout. The real function always
// gives an event, MPV_EVENT_NONE when the time runs out.
mpv_event* mpv_wait_event(mpv_handle* ctx, double timeout)
{
    return api() != nullptr ? api()->mpv_wait_event(ctx, timeout) : nullptr;
}
