/*
 * Sends one blocking D-Bus request and discards its outcome: a missing bus, a refusal, a timeout
 * and a success all return the same way, so a caller learns nothing from the return.
 */
#include "platform/drive/UdisksUnmount.h"

#include <string>

#include <gio/gio.h>

namespace cvii::platform {

namespace {

constexpr int kUnmountTimeoutMilliseconds = 10'000;

} // namespace

void unmountWithUdisks(std::string_view name)
{
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
    if (bus == nullptr) {
        g_clear_error(&error);
        return;
    }
    // The name goes in unescaped, so it must hold only characters valid in a D-Bus object path:
    // "sr0" gives ".../block_devices/sr0".
    const std::string object = "/org/freedesktop/UDisks2/block_devices/" + std::string(name);
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&options, "{sv}", "auth.no_user_interaction", g_variant_new_boolean(TRUE));
    // Building the parameters consumes the options builder, and the call takes over the floating
    // tuple, so neither is freed here.
    GVariant* reply = g_dbus_connection_call_sync(
        bus,
        "org.freedesktop.UDisks2",
        object.c_str(),
        "org.freedesktop.UDisks2.Filesystem",
        "Unmount",
        g_variant_new("(a{sv})", &options),
        nullptr,
        G_DBUS_CALL_FLAGS_NONE,
        kUnmountTimeoutMilliseconds,
        nullptr,
        &error);
    if (reply != nullptr) {
        g_variant_unref(reply);
    }
    g_clear_error(&error);
    g_object_unref(bus);
}

} // namespace cvii::platform
