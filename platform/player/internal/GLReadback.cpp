/*
 * Draws a picture with GL into a temporary framebuffer and brings its pixels back to ordinary
 * memory. drawAndReadBack runs the sequence: the offscreen target is made and checked, the
 * caller's draw fills it, glReadPixels copies it into a tightly packed RGBA vector, and copyRows
 * moves that into the target with its own stride and byte order. The offscreen object lives on the
 * stack for the whole call, so an early return also puts the former binding back.
 */
#include "platform/player/internal/GLReadback.h"

#include <cstddef>
#include <cstdint>
#include <vector>

#include <epoxy/gl.h>

#include "platform/player/MediaItem.h"

namespace cvii::platform::internal {

namespace {

// A colour texture and the framebuffer it is attached to, deleted when it goes; the framebuffer bound before is
// bound again.
class OffscreenFramebuffer {
public:
    OffscreenFramebuffer(int width, int height)
    {
        // Asked before the new framebuffer is bound below, as that replaces the answer the
        // destructor needs.
        glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous_);
        glGenTextures(1, &texture_);
        glBindTexture(GL_TEXTURE_2D, texture_);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glBindTexture(GL_TEXTURE_2D, 0);
        glGenFramebuffers(1, &framebuffer_);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture_, 0);
        complete_ = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    }
    OffscreenFramebuffer(const OffscreenFramebuffer&) = delete;
    OffscreenFramebuffer& operator=(const OffscreenFramebuffer&) = delete;
    ~OffscreenFramebuffer()
    {
        glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previous_));
        glDeleteFramebuffers(1, &framebuffer_);
        glDeleteTextures(1, &texture_);
    }

    bool complete() const { return complete_; }
    GLuint name() const { return framebuffer_; }

private:
    GLint previous_ = 0;
    GLuint texture_ = 0;
    GLuint framebuffer_ = 0;
    bool complete_ = false;
};

// GL's rows (red, green, blue, alpha), the first at the lowest address, into the target's rows and byte order.
void copyRows(const std::vector<std::uint8_t>& rgba, const PixelBuffer& target)
{
    const auto width = static_cast<std::size_t>(target.width);
    for (int y = 0; y < target.height; ++y) {
        // The two sides step differently: GL's rows are width * 4 bytes, the target's are stride
        // bytes. With width 3 and stride 16, row 2 starts at byte 24 here and at byte 32 there.
        const std::uint8_t* from = rgba.data() + (static_cast<std::size_t>(y) * width * 4);
        std::uint8_t* to = target.data + (static_cast<std::size_t>(y) * target.stride);
        const bool swapped = target.format == PixelFormat::Bgr0;
        for (std::size_t x = 0; x < width; ++x, from += 4, to += 4) {
            to[0] = swapped ? from[2] : from[0];
            to[1] = from[1];
            to[2] = swapped ? from[0] : from[2];
            to[3] = from[3];
        }
    }
}

} // namespace

Status drawAndReadBack(const PixelBuffer& target, const std::function<Status(const GLFramebuffer&)>& draw)
{
    const OffscreenFramebuffer framebuffer(target.width, target.height);
    if (!framebuffer.complete()) {
        return mediaError(MediaErrorCode::DrawFailed, "No framebuffer of the frame's size could be made.");
    }
    if (Status drawn = draw(GLFramebuffer{framebuffer.name(), target.width, target.height}); !drawn) {
        return drawn;
    }
    std::vector<std::uint8_t> rgba(
        static_cast<std::size_t>(target.width) * 4 * static_cast<std::size_t>(target.height));
    // The callback may have left another framebuffer bound, and glReadPixels reads whichever is
    // bound.
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer.name());
    // Rows of four-byte pixels are always multiples of four, so this alignment adds no padding. A
    // leftover 8 would pad rows of odd width and write past the vector.
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(0, 0, target.width, target.height, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    copyRows(rgba, target);
    return {};
}

} // namespace cvii::platform::internal
