// Keeping GLib's messages, and those of every library built on it (libvips, pango, libsecret), off a tool's
// standard streams, which carry only the tool's own output and sentences.
#pragma once

namespace cvii::tools {

// From the first call on, GLib's log messages of every level and domain, and its g_print() and g_printerr() text,
// are dropped instead of written to standard output or standard error. Fatal messages still end the process.
// Once per process (GLib takes its log writer only once); any thread, any number of calls.
void keepLibraryMessagesOffStandardStreams();

} // namespace cvii::tools
