// The web engine on a display: WebKitGTK 6.0 behind the web view, drawing the page in a GTK widget.
//
// What it keeps of the web view's contract:
// - The data store's cookies go into the engine's cookie manager (asynchronous) before a load of the view's starts;
//   the request's headers (Authorization among them) go on the page request itself.
// - The engine starts its web process when it is made, with a blank page of its own (no request, no report, never
//   asked of the policy), so that the process starts alongside the network process; the view's first load is
//   issued once that page has ended and the cookies are in.
// - The navigation policy is asked before the view's own loads start (a refused one loads nothing) and decides
//   every navigation of every frame the engine starts by itself. The engine cannot tell an inner frame's
//   navigation from the main frame's before it starts: those reach the policy without a target frame, and a main
//   frame navigation the policy allowed becomes a navigation of the view once it starts.
// - Page messages: window.webkit.messageHandlers.<name>.postMessage(body) exists in the main frame's page alone,
//   for the names registered when the load started. The page's post crosses to a script of the engine's own in an
//   isolated script world of the main frame only, which hands it to the view; an inner frame has neither, so
//   nothing it posts reaches the view.
// - evaluate() runs in the main frame's page; the web process's end is the content-process end; title and address
//   changes of the committed page reach the view; load failures map to the view's error codes.
// - Editing: while the page's widget has the keyboard focus, the view hears so (engineFocusChanged) and hears
//   which editing commands the page's editor would carry out (undo, redo, cut, copy and paste as the editor
//   reports them, Select All always); the commands run as the engine's own editing commands.
// - One ephemeral network session per website data store (no disk cache, no persistent storage), which never uses
//   a proxy, so the engine's token never reaches one.
//
// The web sandbox needs CAP_SYS_ADMIN when the program runs as root; without it the engine ends the whole program at
// the first load. Ask desktopWebSandboxCanStart() (DesktopWebSandbox.h) before making the engines.
#pragma once

#include <memory>

#include <gtk/gtk.h>

#include "common/Result.h"
#include "platform/desktop/DesktopWebEngines.h"
#include "platform/web/WebEngine.h"

namespace cvii::platform {

// Main thread only.
class DesktopWebEngine final : public WebEngine {
public:
    DesktopWebEngine(const WebEngineSetup& setup, DesktopWebEngines::State& shared);
    ~DesktopWebEngine() override;

    // The page's widget (a WebKitWebView), owned by the engine; the caller puts it in a window.
    GtkWidget* widget() const;

    void load(
        NavigationId navigation, HttpRequest request, std::optional<std::string> html, NavigationType type) override;
    void stop(NavigationId navigation) override;
    void evaluate(std::string script, ScriptCompletion completion) override;
    void terminateContentProcess() override;
    // In the page's focused field (or the page, for Select All and Copy); the page's own editing commands.
    void performEditing(EditingCommand command) override;

    struct State;

private:
    std::unique_ptr<State> state_;
};

// The web view's error for a load failure the engine reported: domain kUrlErrorDomain, the codes the shell tells
// apart (cancelled, cannot connect, timed out, connection lost, host not found, unsupported address), others as
// kDesktopLoadErrorUnknown with the engine's message.
inline constexpr int kDesktopLoadErrorUnknown = -1;
Error desktopLoadError(const GError& error);

} // namespace cvii::platform
