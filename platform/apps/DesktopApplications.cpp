/*
 * Finds the applications registered for a file and launches one of them with it, through GIO. A
 * lookup reads the start of the file, guesses a content type from its name and those bytes, then
 * asks for the default application and the full list for that type. The ids it returns are what a
 * launch takes.
 */
#include "platform/apps/DesktopApplications.h"

#include <cerrno>
#include <memory>

#include <fcntl.h>
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <unistd.h>

#include "common/UniqueFd.h"

namespace cvii::platform {
namespace {

constexpr std::size_t kSniffBytes = 4096;
constexpr std::string_view kDomain = "DesktopApplications";

struct ObjectUnref {
    void operator()(void* object) const { g_object_unref(object); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, ObjectUnref>;

struct FreeText {
    void operator()(char* text) const { g_free(text); }
};

std::string firstBytes(const std::filesystem::path& file)
{
    // O_NONBLOCK keeps the open from waiting on a pipe that has no writer, and O_NOFOLLOW makes it
    // fail on a link. A failed open gives an empty string.
    const UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    std::string bytes(kSniffBytes, '\0');
    std::size_t filled = 0;
    // A read may return fewer bytes than asked for, so reading goes on until the buffer is full,
    // the file ends or an error comes.
    while (fd.valid() && filled < bytes.size()) {
        const auto got = ::read(fd.get(), bytes.data() + filled, bytes.size() - filled);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        filled += static_cast<std::size_t>(got);
    }
    bytes.resize(filled);
    return bytes;
}

DesktopApplication described(GAppInfo* info)
{
    const char* id = g_app_info_get_id(info);
    const char* name = g_app_info_get_display_name(info);
    // Either text may be null, which std::string cannot be built from.
    return DesktopApplication{id != nullptr ? id : "", name != nullptr ? name : ""};
}

} // namespace

FileApplications applicationsForFile(const std::filesystem::path& file)
{
    const std::string bytes = firstBytes(file);
    const std::unique_ptr<char, FreeText> type(g_content_type_guess(
        file.filename().c_str(), reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), nullptr));
    FileApplications found;
    if (!type) {
        return found;
    }
    found.contentType = type.get();
    // FALSE accepts a default application that cannot open URIs.
    if (const GObjectPtr<GAppInfo> preferred{g_app_info_get_default_for_type(type.get(), FALSE)}) {
        found.defaultApplication = described(preferred.get());
    }
    GList* all = g_app_info_get_all_for_type(type.get());
    for (GList* entry = all; entry != nullptr; entry = entry->next) {
        found.applications.push_back(described(static_cast<GAppInfo*>(entry->data)));
    }
    // Frees the list and drops its reference on each entry; the ids and names were copied out
    // before.
    g_list_free_full(all, g_object_unref);
    return found;
}

Status launchDesktopApplication(std::string_view id, const std::filesystem::path& file)
{
    const std::string name(id);
    const GObjectPtr<GDesktopAppInfo> info{g_desktop_app_info_new(name.c_str())};
    if (!info) {
        return Error{std::string(kDomain), 1, "no application is registered as " + name};
    }
    const GObjectPtr<GFile> target{g_file_new_for_path(file.c_str())};
    // A one-element list on the stack that borrows target, so there is no list to free after the
    // launch.
    GList files{target.get(), nullptr, nullptr};
    GError* error = nullptr;
    if (g_app_info_launch(G_APP_INFO(info.get()), &files, nullptr, &error) == FALSE) {
        // The message is copied before g_clear_error frees it.
        std::string sentence = error != nullptr && error->message != nullptr ? error->message : "the launch failed";
        g_clear_error(&error);
        return Error{std::string(kDomain), 2, std::move(sentence)};
    }
    return {};
}

} // namespace cvii::platform
