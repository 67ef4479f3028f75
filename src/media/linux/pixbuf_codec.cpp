// Image work for album art with gdk-pixbuf.

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <string>

#include "media/linux/media_linux.h"

namespace kuv::media {
namespace {

// Deleter for the two unique_ptr aliases below. A pixbuf or loader drops its GObject reference
// when its owner goes out of scope, including on each early return in decode.
struct ObjectUnref {
  void operator()(void* p) const { g_object_unref(p); }
};
using PixbufPtr = std::unique_ptr<GdkPixbuf, ObjectUnref>;
using LoaderPtr = std::unique_ptr<GdkPixbufLoader, ObjectUnref>;

// Takes ownership of err and frees it, so the caller must not free it again. A null err yields the
// fallback text.
std::string take_message(GError* err, const char* fallback) {
  if (!err) return fallback;
  std::string text = err->message;
  g_error_free(err);
  return text;
}

// Holds one reference to a decoded pixbuf. encode_jpeg static_casts its DecodedImage to this type,
// so only images from this codec's decode may be passed to it.
class PixbufImage final : public DecodedImage {
 public:
  explicit PixbufImage(PixbufPtr pixbuf) : pixbuf_(std::move(pixbuf)) {}
  std::uint32_t width() const override {
    return static_cast<std::uint32_t>(gdk_pixbuf_get_width(pixbuf_.get()));
  }
  std::uint32_t height() const override {
    return static_cast<std::uint32_t>(gdk_pixbuf_get_height(pixbuf_.get()));
  }
  GdkPixbuf* get() const { return pixbuf_.get(); }

 private:
  PixbufPtr pixbuf_;
};

// Shared between decode and the size-prepared handler through the signal's user pointer. It lives
// on decode's stack, which outlasts every write and close. The width and height are kept for the
// error text.
struct SizeCheck {
  std::uint64_t max_pixels;
  bool too_big = false;
  int width = 0;
  int height = 0;
};

// Runs once the loader has read the dimensions from the header. Non-positive sides, or a pixel
// count above the cap, mark the image too big. The product is taken in 64 bits, so 70000x70000
// (4.9e9) does not overflow int.
void on_size_prepared(GdkPixbufLoader*, int width, int height, gpointer user) {
  auto* check = static_cast<SizeCheck*>(user);
  check->width = width;
  check->height = height;
  if (width <= 0 || height <= 0 ||
      static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) > check->max_pixels) {
    check->too_big = true;
  }
}

class PixbufCodec final : public ImageCodec {
 public:
  explicit PixbufCodec(std::uint64_t max_pixels) : max_pixels_(max_pixels) {}

  Result<std::unique_ptr<DecodedImage>> decode(std::span<const std::uint8_t> bytes) override {
    LoaderPtr loader(gdk_pixbuf_loader_new());
    SizeCheck check{max_pixels_};
    // Connected before the first write, so the handler fires whichever write first completes the
    // header.
    g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(&on_size_prepared), &check);
    // Fed in slices so that an enormous image is refused once its header is known, before the
    // pixels are decoded.
    constexpr std::size_t kSlice = 64 * 1024;
    GError* err = nullptr;
    // A 150,000-byte input is written as 65,536, 65,536 and 18,928 bytes. An empty span writes
    // nothing and leaves everything to close.
    for (std::size_t at = 0; at < bytes.size(); at += kSlice) {
      const std::size_t n = std::min(kSlice, bytes.size() - at);
      if (!gdk_pixbuf_loader_write(loader.get(), bytes.data() + at, n, &err)) {
        // The loader is still closed to finish it; close's own error is ignored because the write
        // error is the one reported.
        gdk_pixbuf_loader_close(loader.get(), nullptr);
        return Error{take_message(err, "the image cannot be decoded")};
      }
      // Feeding stops as soon as the header reports an oversize, so the remaining slices are never
      // decoded.
      if (check.too_big) break;
    }
    auto too_large = [&check] {
      return Error{"the image is too large (" + std::to_string(check.width) + "x" +
                   std::to_string(check.height) + ")"};
    };
    if (check.too_big) {
      gdk_pixbuf_loader_close(loader.get(), nullptr);
      return too_large();
    }
    // Small files are only sniffed and decoded at close, so the size is checked again here.
    const bool closed = gdk_pixbuf_loader_close(loader.get(), &err);
    // Close may fire size-prepared for the first time. An oversize then wins over any close error,
    // which is freed here because take_message is not called.
    if (check.too_big) {
      if (err) g_error_free(err);
      return too_large();
    }
    if (!closed) return Error{take_message(err, "the image cannot be decoded")};
    // The loader owns the returned pixbuf, so the extra reference taken below keeps it alive after
    // the loader is unreferenced at scope exit.
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
    if (!pixbuf) return Error{"the image cannot be decoded"};
    return std::unique_ptr<DecodedImage>(
        std::make_unique<PixbufImage>(PixbufPtr(GDK_PIXBUF(g_object_ref(pixbuf)))));
  }

  Result<Bytes> encode_jpeg(const DecodedImage& image, std::optional<ScaledSize> size) override {
    const auto& source = static_cast<const PixbufImage&>(image);
    PixbufPtr scaled;
    GdkPixbuf* pixels = source.get();
    // With no size, the source pixbuf is encoded at its own dimensions and scaled stays empty.
    if (size) {
      scaled.reset(gdk_pixbuf_scale_simple(pixels, static_cast<int>(size->width),
                                           static_cast<int>(size->height), GDK_INTERP_HYPER));
      if (!scaled) return Error{"the image cannot be scaled"};
      pixels = scaled.get();
    }
    gchar* buffer = nullptr;
    gsize length = 0;
    GError* err = nullptr;
    // No "quality" option: the encoder's default. The alpha channel, if any, is dropped.
    if (!gdk_pixbuf_save_to_buffer(pixels, &buffer, &length, "jpeg", &err, nullptr)) {
      return Error{take_message(err, "the image cannot be encoded as JPEG")};
    }
    // Copies the GLib buffer into Bytes, then releases the buffer with g_free.
    Bytes out(reinterpret_cast<std::uint8_t*>(buffer),
              reinterpret_cast<std::uint8_t*>(buffer) + length);
    g_free(buffer);
    return out;
  }

 private:
  std::uint64_t max_pixels_;
};

}  // namespace

// max_pixels caps width times height for every decode this codec performs.
std::unique_ptr<ImageCodec> make_pixbuf_codec(std::uint64_t max_pixels) {
  return std::make_unique<PixbufCodec>(max_pixels);
}

}  // namespace kuv::media
