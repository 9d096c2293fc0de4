#include "platform/glib/LibraryMessages.h"

#include <mutex>

#include <glib.h>

namespace cvii::tools {

namespace {

// Structured messages, and the others through the default handler, end here.
GLogWriterOutput dropLogEntry(GLogLevelFlags, const GLogField*, gsize, gpointer)
{
    return G_LOG_WRITER_HANDLED;
}

void dropText(const gchar*) {}

} // namespace

void keepLibraryMessagesOffStandardStreams()
{
    static std::once_flag once;
    std::call_once(once, [] {
        g_log_set_writer_func(dropLogEntry, nullptr, nullptr);
        g_set_print_handler(dropText);
        g_set_printerr_handler(dropText);
    });
}

} // namespace cvii::tools
