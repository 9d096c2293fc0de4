#include "platform/desktop/internal/DesktopInput.h"

#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <string_view>

#include "platform/core/MainQueue.h"
#include "platform/desktop/internal/DesktopPopUpMenu.h"
#include "platform/desktop/internal/DesktopViewDrawing.h"
#include "platform/desktop/internal/DesktopViewMirror.h"
#include "platform/desktop/internal/DesktopWindows.h"
#include "platform/glib/GObjectRef.h"
#include "platform/ui/UiApplication.h"
#include "platform/ui/UiKit.h"
#include "platform/ui/UiSlider.h"
#include "platform/ui/UiTrackingAreas.h"
#include "platform/ui/UiWindow.h"

namespace cvii::platform {

namespace {

using namespace std::chrono_literals;

// What the handlers of one window share with the work they post; kept by the GtkWindow and by that work.
struct InputState {
    MainQueue* queue = nullptr;
    Application* application = nullptr;
    const Window* window = nullptr;
    DesktopWindow* entry = nullptr; // null once the GtkWindow has gone
    LifetimeWatch alive;
    guint button = 0; // the button that started the drag, while held
    Point start; // where the drag started, in the window's coordinates
    Point last; // the pointer's last place, in the window's coordinates
    int pending = 0; // posted work not run yet
    bool tracking = false; // a control's tracking loop takes this window's mouse events
    std::set<guint> keysDown;
    TrackingAreaMonitor areas; // the views' tracking areas the pointer is in
};

using SharedState = std::shared_ptr<InputState>;

SharedState& stateOf(gpointer data)
{
    return *static_cast<SharedState*>(data);
}

Window* liveTarget(const InputState& state)
{
    if (!state.alive) {
        return nullptr;
    }
    Window* window = liveWindow(*state.application, state.window);
    if (window == nullptr) {
        return nullptr;
    }
    const Window* modal = state.application->modalWindow();
    return modal == nullptr || modal == window ? window : nullptr;
}

// A point of the GtkWindow in the kit's content coordinates (y up).
Point contentPoint(const InputState& state, double x, double y)
{
    if (state.entry == nullptr || state.entry->views == nullptr || state.entry->window == nullptr) {
        return Point{x, y};
    }
    GtkWidget* host = state.entry->views->host();
    graphene_point_t in = makePoint(static_cast<float>(x), static_cast<float>(y));
    graphene_point_t out;
    if (!gtk_widget_compute_point(GTK_WIDGET(state.entry->window), host, &in, &out)) {
        out = in;
    }
    return state.entry->views->contentPoint(out.x, out.y);
}

// The frontmost shown view under `point` (in `view`'s superview's coordinates); nullptr for none.
View* hitView(View& view, Point point)
{
    if (view.isHidden()) {
        return nullptr;
    }
    const Point local{point.x - view.frame().origin.x, point.y - view.frame().origin.y};
    if (!view.bounds().contains(local)) {
        return nullptr;
    }
    const auto& subviews = view.subviews();
    for (auto it = subviews.rbegin(); it != subviews.rend(); ++it) {
        if (View* hit = hitView(**it, local)) {
            return hit;
        }
    }
    return &view;
}

bool isTrackedType(EventType type)
{
    return type == EventType::LeftMouseDragged || type == EventType::LeftMouseUp ||
        type == EventType::RightMouseDragged || type == EventType::RightMouseUp ||
        type == EventType::OtherMouseDragged || type == EventType::OtherMouseUp;
}

bool isDrag(EventType type)
{
    return type == EventType::LeftMouseDragged || type == EventType::RightMouseDragged ||
        type == EventType::OtherMouseDragged;
}

// Whether the pointer is over the GtkWindow's surface now, as the display server has it.
bool pointerOverWindow(const InputState& state)
{
    if (state.entry == nullptr || state.entry->window == nullptr) {
        return false;
    }
    // A window taken off the screen has no surface to ask (a leave can arrive after it went).
    if (!gtk_widget_get_mapped(GTK_WIDGET(state.entry->window))) {
        return false;
    }
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(state.entry->window));
    if (surface == nullptr) {
        return false;
    }
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_surface_get_display(surface)));
    double x = -1;
    double y = -1;
    if (pointer == nullptr || !gdk_surface_get_device_position(surface, pointer, &x, &y, nullptr)) {
        return false;
    }
    return x >= 0 && y >= 0 && x < gdk_surface_get_width(surface) && y < gdk_surface_get_height(surface);
}

// The pointer's place goes to the window's tracking areas after the window's own dispatch. GTK also reports a
// leave when the pointer only passes from one view's widget to another's; the areas hear of a leave only when the
// pointer is off the window.
void followPointer(InputState& state, Window& window, const InputEvent& event)
{
    if (event.type == EventType::MouseExited) {
        if (!pointerOverWindow(state)) {
            state.areas.pointerLeft(window, event.locationInWindow, state.button != 0);
        }
    } else if (event.type == EventType::MouseMoved || event.type == EventType::MouseEntered || isDrag(event.type)) {
        state.areas.pointerMoved(window, event.locationInWindow, isDrag(event.type));
    }
}

void pressControl(const SharedState& state, Window& window, const InputEvent& event)
{
    View* hit = hitView(window.contentView(), event.locationInWindow);
    if (auto* slider = dynamic_cast<Slider*>(hit)) {
        state->tracking = true;
        slider->mouseDown(event);
        state->tracking = false;
    } // a pop-up button's widget opens its menu itself (DesktopPopUpMenu.h)
}

void deliver(const SharedState& state, const InputEvent& event)
{
    Window* window = liveTarget(*state);
    if (window == nullptr) {
        return;
    }
    if (state->tracking && isTrackedType(event.type)) {
        window->mouseEvents().post(event);
        return;
    }
    const LifetimeWatch alive = state->alive;
    window->sendEvent(event);
    if (!alive || liveTarget(*state) != window) {
        return;
    }
    followPointer(*state, *window, event);
    if (event.type == EventType::LeftMouseDown && alive && liveTarget(*state) == window) {
        pressControl(state, *window, event);
    }
}

void post(const SharedState& state, InputEvent event)
{
    ++state->pending;
    state->queue->post(
        [state, event] {
            --state->pending;
            deliver(state, event);
        },
        kCommonModes);
}

KeyModifiers kitModifiers(GdkModifierType modifiers)
{
    KeyModifiers kit;
    if ((modifiers & GDK_SHIFT_MASK) != 0) {
        kit = kit.with(KeyModifier::Shift);
    }
    if ((modifiers & GDK_CONTROL_MASK) != 0) {
        kit = kit.with(KeyModifier::Command);
    }
    if ((modifiers & GDK_ALT_MASK) != 0) {
        kit = kit.with(KeyModifier::Option);
    }
    return kit;
}

EventType buttonEvent(guint button, EventType left, EventType right, EventType other)
{
    return button == GDK_BUTTON_PRIMARY ? left : button == GDK_BUTTON_SECONDARY ? right : other;
}

void onDragBegin(GtkGestureDrag* gesture, double x, double y, gpointer data)
{
    const SharedState& state = stateOf(data);
    state->button = gtk_gesture_single_get_current_button(GTK_GESTURE_SINGLE(gesture));
    state->start = Point{x, y};
    state->last = state->start;
    const EventType type =
        buttonEvent(state->button, EventType::LeftMouseDown, EventType::RightMouseDown, EventType::OtherMouseDown);
    post(state, InputEvent::mouse(type, contentPoint(*state, x, y)));
}

void onDragUpdate(GtkGestureDrag* /*gesture*/, double dx, double dy, gpointer data)
{
    const SharedState& state = stateOf(data);
    state->last = Point{state->start.x + dx, state->start.y + dy};
    const EventType type = buttonEvent(
        state->button, EventType::LeftMouseDragged, EventType::RightMouseDragged, EventType::OtherMouseDragged);
    post(state, InputEvent::mouse(type, contentPoint(*state, state->last.x, state->last.y)));
}

void onDragEnd(GtkGestureDrag* /*gesture*/, double dx, double dy, gpointer data)
{
    const SharedState& state = stateOf(data);
    if (state->button == 0) {
        return;
    }
    state->last = Point{state->start.x + dx, state->start.y + dy};
    const EventType type =
        buttonEvent(state->button, EventType::LeftMouseUp, EventType::RightMouseUp, EventType::OtherMouseUp);
    state->button = 0;
    post(state, InputEvent::mouse(type, contentPoint(*state, state->last.x, state->last.y)));
}

// Another widget (a GTK button) took the press: nothing more of this drag reaches the kit.
void onDragCancel(GtkGesture* /*gesture*/, GdkEventSequence* /*sequence*/, gpointer data)
{
    stateOf(data)->button = 0;
}

void onMotion(GtkEventControllerMotion* /*motion*/, double x, double y, gpointer data)
{
    const SharedState& state = stateOf(data);
    state->last = Point{x, y};
    if (state->button == 0) {
        post(state, InputEvent::mouse(EventType::MouseMoved, contentPoint(*state, x, y)));
    }
}

void onEnter(GtkEventControllerMotion* /*motion*/, double x, double y, gpointer data)
{
    const SharedState& state = stateOf(data);
    post(state, InputEvent::mouse(EventType::MouseEntered, contentPoint(*state, x, y)));
}

void onLeave(GtkEventControllerMotion* /*motion*/, gpointer data)
{
    const SharedState& state = stateOf(data);
    post(state, InputEvent::mouse(EventType::MouseExited, contentPoint(*state, state->last.x, state->last.y)));
}

bool postKeyDown(const SharedState& state, guint keyval, GdkModifierType modifiers)
{
    const auto code = DesktopInput::kitKeyCode(gdk_keyval_to_lower(keyval));
    if (!code) {
        return false;
    }
    const bool repeat = !state->keysDown.insert(*code).second;
    post(state, InputEvent::keyDown(*code, kitModifiers(modifiers), repeat));
    return true;
}

gboolean onKeyPressed(GtkEventControllerKey*, guint keyval, guint /*keycode*/, GdkModifierType modifiers, gpointer data)
{
    postKeyDown(stateOf(data), keyval, modifiers);
    return FALSE; // GTK goes on: the default button, the menu bar's shortcuts
}

// Whether `focus` (or what holds it) takes keys of its own: a text field, a web page, or a pop-up button the
// keyboard moved the focus to (Space and the arrows open its menu; a click never focuses one).
bool takesTyping(GtkWidget* focus)
{
    for (GtkWidget* widget = focus; widget != nullptr; widget = gtk_widget_get_parent(widget)) {
        if (GTK_IS_EDITABLE(widget) || GTK_IS_TEXT_VIEW(widget) ||
            g_object_get_data(G_OBJECT(widget), "cvii-popup-menu") != nullptr ||
            std::string_view(G_OBJECT_TYPE_NAME(widget)).starts_with("WebKit")) {
            return true;
        }
    }
    return false;
}

// The button that Escape presses in `window`: the shown, enabled one whose key equivalent is Escape, in the sheet
// in front when one is up (a sheet's views come after its parent's in the widget tree); nullptr for none.
GtkWidget* cancelButtonIn(GtkWidget* widget)
{
    GtkWidget* found = nullptr;
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child != nullptr;
         child = gtk_widget_get_next_sibling(child)) {
        if (!gtk_widget_get_visible(child) || GTK_IS_POPOVER(child)) {
            continue;
        }
        if (g_object_get_data(G_OBJECT(child), kCancelButtonKey) != nullptr && gtk_widget_is_sensitive(child)) {
            found = child;
        } else if (GtkWidget* inside = cancelButtonIn(child); inside != nullptr) {
            found = inside;
        }
    }
    return found;
}

// A plain key (no Control, Alt or Super) while no widget that takes typing has the focus is the kit's alone: the
// kit gives it to its own first responder (a view, else what stands for the window), so a GTK button that took the
// focus with a click, or the menu bar, never acts on it (the bar opens only with its shortcuts and F10). Return goes
// on to the default button, Escape presses the cancel button (or goes on when there is none), Tab moves the focus,
// and an open menu keeps its own keys.
gboolean onKeyCaptured(
    GtkEventControllerKey* controller, guint keyval, guint /*keycode*/, GdkModifierType modifiers, gpointer data)
{
    constexpr auto kCommandKeys = GDK_CONTROL_MASK | GDK_ALT_MASK | GDK_SUPER_MASK | GDK_META_MASK;
    if ((modifiers & kCommandKeys) != 0 || keyval == GDK_KEY_Return || keyval == GDK_KEY_KP_Enter ||
        keyval == GDK_KEY_Tab || keyval == GDK_KEY_ISO_Left_Tab) {
        return FALSE;
    }
    GtkWidget* window = gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(controller));
    GtkWidget* focus = gtk_root_get_focus(GTK_ROOT(window));
    if (focus != nullptr && (gtk_widget_get_native(focus) != GTK_NATIVE(window) || takesTyping(focus))) {
        return FALSE;
    }
    if (keyval == GDK_KEY_Escape) {
        // Pressed as a click would press it: its action goes through the main queue.
        GtkWidget* cancel = cancelButtonIn(window);
        return cancel != nullptr && gtk_widget_activate(cancel) ? TRUE : FALSE;
    }
    return postKeyDown(stateOf(data), keyval, modifiers) ? TRUE : FALSE;
}

void onKeyReleased(GtkEventControllerKey*, guint keyval, guint /*keycode*/, GdkModifierType modifiers, gpointer data)
{
    const SharedState& state = stateOf(data);
    const auto code = DesktopInput::kitKeyCode(gdk_keyval_to_lower(keyval));
    if (!code) {
        return;
    }
    state->keysDown.erase(*code);
    InputEvent event = InputEvent::keyDown(*code, kitModifiers(modifiers));
    event.type = EventType::KeyUp;
    post(state, event);
}

gboolean onScroll(GtkEventControllerScroll* /*scroll*/, double /*dx*/, double /*dy*/, gpointer data)
{
    const SharedState& state = stateOf(data);
    post(state, InputEvent::mouse(EventType::ScrollWheel, contentPoint(*state, state->last.x, state->last.y)));
    return FALSE;
}

void onActive(GObject* object, GParamSpec* /*spec*/, gpointer data)
{
    if (!gtk_window_is_active(GTK_WINDOW(object))) {
        return;
    }
    const SharedState& state = stateOf(data);
    state->queue->post(
        [state] {
            Window* window = liveTarget(*state);
            if (window != nullptr && window->isVisible() && window->canBecomeKeyWindow() && !window->isKeyWindow()) {
                window->makeKeyAndOrderFront();
            }
        },
        kDefaultModes);
}

template <typename Handler>
void connect(gpointer instance, const char* signal, Handler handler, const SharedState& state)
{
    connectOwned(instance, signal, G_CALLBACK(handler), std::make_unique<SharedState>(state));
}

void attachControllers(GtkWidget* window, const SharedState& state)
{
    GtkGesture* drag = gtk_gesture_drag_new();
    gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(drag), 0);
    gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(drag), GTK_PHASE_CAPTURE);
    connect(drag, "drag-begin", onDragBegin, state);
    connect(drag, "drag-update", onDragUpdate, state);
    connect(drag, "drag-end", onDragEnd, state);
    connect(drag, "cancel", onDragCancel, state);
    gtk_widget_add_controller(window, GTK_EVENT_CONTROLLER(drag));

    GtkEventController* motion = gtk_event_controller_motion_new();
    connect(motion, "motion", onMotion, state);
    connect(motion, "enter", onEnter, state);
    connect(motion, "leave", onLeave, state);
    gtk_widget_add_controller(window, motion);

    GtkEventController* kitKeys = gtk_event_controller_key_new();
    gtk_event_controller_set_propagation_phase(kitKeys, GTK_PHASE_CAPTURE);
    connect(kitKeys, "key-pressed", onKeyCaptured, state);
    gtk_widget_add_controller(window, kitKeys);

    GtkEventController* keys = gtk_event_controller_key_new();
    connect(keys, "key-pressed", onKeyPressed, state);
    connect(keys, "key-released", onKeyReleased, state);
    gtk_widget_add_controller(window, keys);

    GtkEventController* scroll = gtk_event_controller_scroll_new(GTK_EVENT_CONTROLLER_SCROLL_BOTH_AXES);
    connect(scroll, "scroll", onScroll, state);
    gtk_widget_add_controller(window, scroll);

    connect(window, "notify::is-active", onActive, state);
}

} // namespace

DesktopInput::DesktopInput(MainQueue& mainQueue)
    : mainQueue_(mainQueue)
{
}

DesktopInput::~DesktopInput() = default;

void DesktopInput::detach(DesktopWindow& entry)
{
    if (entry.window != nullptr) {
        g_object_set_data(G_OBJECT(entry.window), "cvii-input", nullptr); // runs the forgetting below
    }
}

void DesktopInput::attach(DesktopWindow& entry)
{
    Application& application = entry.kitWindow->kit().application();
    auto state = std::make_shared<InputState>();
    state->queue = &mainQueue_;
    state->application = &application;
    state->window = entry.kitWindow;
    state->entry = &entry;
    state->alive = lifetime_.watch();
    // The GtkWindow's own reference, let go (and the entry forgotten) when the GtkWindow goes.
    g_object_set_data_full(
        G_OBJECT(entry.window), "cvii-input", new SharedState(state), +[](gpointer data) {
            auto* held = static_cast<SharedState*>(data);
            (*held)->entry = nullptr;
            (*held)->button = 0;
            delete held;
        });
    attachControllers(GTK_WIDGET(entry.window), state);

    if (Window* window = liveWindow(application, entry.kitWindow)) {
        MainQueue& queue = mainQueue_;
        window->mouseEvents().setWaiter([state, &queue] {
            // While the person still holds the button (or their input is on its way), let it arrive.
            if (!state->alive || state->application->isTerminated() || (state->button == 0 && state->pending == 0)) {
                return false;
            }
            queue.runFor(10ms, RunLoopMode::EventTracking);
            return true;
        });
    }
}

std::optional<std::uint16_t> DesktopInput::kitKeyCode(guint keyval)
{
    static const std::map<guint, std::uint16_t> codes = {
        {GDK_KEY_a, 0},           {GDK_KEY_s, 1},        {GDK_KEY_d, 2},
        {GDK_KEY_f, 3},           {GDK_KEY_h, 4},        {GDK_KEY_g, 5},
        {GDK_KEY_z, 6},           {GDK_KEY_x, 7},        {GDK_KEY_c, 8},
        {GDK_KEY_v, 9},           {GDK_KEY_b, 11},       {GDK_KEY_q, 12},
        {GDK_KEY_w, 13},          {GDK_KEY_e, 14},       {GDK_KEY_r, 15},
        {GDK_KEY_y, 16},          {GDK_KEY_t, 17},       {GDK_KEY_1, 18},
        {GDK_KEY_2, 19},          {GDK_KEY_3, 20},       {GDK_KEY_4, 21},
        {GDK_KEY_6, 22},          {GDK_KEY_5, 23},       {GDK_KEY_equal, 24},
        {GDK_KEY_9, 25},          {GDK_KEY_7, 26},       {GDK_KEY_minus, 27},
        {GDK_KEY_8, 28},          {GDK_KEY_0, 29},       {GDK_KEY_bracketright, 30},
        {GDK_KEY_o, 31},          {GDK_KEY_u, 32},       {GDK_KEY_bracketleft, 33},
        {GDK_KEY_i, 34},          {GDK_KEY_p, 35},       {GDK_KEY_Return, 36},
        {GDK_KEY_KP_Enter, 76},   {GDK_KEY_l, 37},       {GDK_KEY_j, 38},
        {GDK_KEY_apostrophe, 39}, {GDK_KEY_k, 40},       {GDK_KEY_semicolon, 41},
        {GDK_KEY_backslash, 42},  {GDK_KEY_comma, 43},   {GDK_KEY_slash, 44},
        {GDK_KEY_n, 45},          {GDK_KEY_m, 46},       {GDK_KEY_period, 47},
        {GDK_KEY_Tab, 48},        {GDK_KEY_space, 49},   {GDK_KEY_grave, 50},
        {GDK_KEY_BackSpace, 51},  {GDK_KEY_Escape, 53},  {GDK_KEY_Home, 115},
        {GDK_KEY_Page_Up, 116},   {GDK_KEY_Delete, 117}, {GDK_KEY_End, 119},
        {GDK_KEY_Page_Down, 121}, {GDK_KEY_Left, 123},   {GDK_KEY_Right, 124},
        {GDK_KEY_Down, 125},      {GDK_KEY_Up, 126},
    };
    const auto found = codes.find(keyval);
    if (found == codes.end()) {
        return std::nullopt;
    }
    return found->second;
}

} // namespace cvii::platform
