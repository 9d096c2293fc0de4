// A kit video view on the desktop: its view widget draws, on black, the newest frame of the view's video source
// fitted into the widget with its aspect kept (the view's pictureRect), drawn by the source into a buffer of that
// size in device pixels and shown as a texture. A new frame announced by the source (on the main queue) is drawn at
// once while the widget is on screen, so the source's frame is taken as soon as it is ready, and a redraw of the
// widget is queued; the frame's texture is kept and shown by every paint until the next frame (or a new size), so
// a redraw for the subviews above it draws nothing from the source. Frame buffers are reused once GTK lets go of
// their textures. A view presented again keeps its frame while its source is the same; a new source is watched
// when the view is presented again.
// A source that draws in the desktop's GL context is drawn through GL instead (DesktopGLVideo.h).
#pragma once

#include <functional>
#include <memory>

#include <gtk/gtk.h>

#include "platform/core/MainQueue.h"
#include "platform/core/Subscription.h"
#include "platform/core/VideoFrames.h"
#include "platform/desktop/internal/DesktopViewDrawing.h"

namespace cvii::platform {

class VideoView;

// Sets `drawing`'s picture to `view`'s frames (held weakly: a view gone draws nothing) and makes `widget` watch the
// view's source for new frames. Main thread.
void presentVideo(const std::shared_ptr<VideoView>& view, GtkWidget* widget, ViewDrawing& drawing);

// The newest frame of `source` drawn into `width` × `height` pixels, as an opaque texture (the caller's
// reference); nullptr when the size is empty or the source could not draw. Main thread.
GdkTexture* videoFrameTexture(VideoFrameSource& source, int width, int height);

// With time marks on, marks the paint that puts the process's first video frame drawn in `widget` on its window's
// surface ("video-frame-drawn"), once a process. Main thread.
void markFirstVideoFrame(GtkWidget* widget);

// Posts `drawn` to `mainQueue` after the first paint from now on that puts a frame of `view`'s source on the
// surface of the window its widget is in (once; nothing once the subscription has ended). Main thread.
Subscription watchVideoFrameDrawn(const VideoView& view, MainQueue& mainQueue, std::function<void()> drawn);

// `widget`, presenting `view`, puts a frame of its source in the paint under way: the view's frame watches are
// answered after that paint. Main thread.
void videoFrameInPaint(const VideoView& view, GtkWidget* widget);

} // namespace cvii::platform
