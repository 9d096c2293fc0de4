// Ownership of GLib's reference-counted objects, in one place: GObjectRef, one owned reference to a GObject (a GTK
// widget, a texture, a file), and connectOwned, a signal connection whose handler data is deleted when the
// connection goes. Code that holds GLib objects holds them through these rather than counting references by hand.
#pragma once

#include <memory>
#include <utility>

#include <glib-object.h>

namespace cvii::platform {

// One reference to a GObject of type T (GtkWidget, GdkTexture, GFile, ...), given back when the owner goes. Copies
// hold references of their own; a moved-from owner holds none. Main thread for GTK's objects, as GTK asks.
template <typename T>
class GObjectRef {
public:
    GObjectRef() = default;
    // Takes over the reference the caller holds: a new object, or what a function returns with full transfer. A
    // floating reference (a new widget's) is sunk into it. nullptr makes an empty owner.
    static GObjectRef adopt(T* object)
    {
        if (object != nullptr && g_object_is_floating(object)) {
            g_object_ref_sink(object);
        }
        return GObjectRef(object);
    }
    // Takes a reference of its own to `object`, which the caller does not own (a container's child, a signal's
    // argument); a floating reference stays where it is. nullptr makes an empty owner.
    static GObjectRef share(T* object)
    {
        if (object != nullptr) {
            g_object_ref(object);
        }
        return GObjectRef(object);
    }

    GObjectRef(const GObjectRef& other)
        : object_(other.object_)
    {
        if (object_ != nullptr) {
            g_object_ref(object_);
        }
    }
    GObjectRef(GObjectRef&& other) noexcept
        : object_(std::exchange(other.object_, nullptr))
    {
    }
    GObjectRef& operator=(GObjectRef other) noexcept
    {
        std::swap(object_, other.object_);
        return *this;
    }
    ~GObjectRef() { reset(); }

    T* get() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }
    // Gives the reference back now; the owner is empty after.
    void reset()
    {
        if (T* gone = std::exchange(object_, nullptr)) {
            g_object_unref(gone);
        }
    }
    // Hands the reference to the caller (an argument that takes a full one); the owner is empty after.
    [[nodiscard]] T* release() { return std::exchange(object_, nullptr); }

private:
    explicit GObjectRef(T* object)
        : object_(object)
    {
    }

    T* object_ = nullptr;
};

// Deletes a Data given to GLib as user data: a GDestroyNotify (g_object_set_data_full, g_bytes_new_with_free_func).
template <typename Data>
void deleteOwned(gpointer data)
{
    delete static_cast<Data*>(data);
}

// Connects `handler` to `signal` of `instance` with `data` as its user data, which lives as long as the connection:
// it is deleted when the handler is disconnected or the instance finalised. Answers the handler's id.
template <typename Data>
gulong connectOwned(
    gpointer instance, const char* signal, GCallback handler, std::unique_ptr<Data> data, GConnectFlags flags = {})
{
    return g_signal_connect_data(
        instance,
        signal,
        handler,
        data.release(),
        +[](gpointer owned, GClosure* /*closure*/) { delete static_cast<Data*>(owned); },
        flags);
}

} // namespace cvii::platform
