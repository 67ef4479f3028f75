/*
 * Uses gdk-pixbuf in both directions. make_image renders a synthetic gradient and encodes it to a
 * chosen format, and image_info and data_url_image decode bytes to learn their format name and
 * size. This lets the tests check the images the code produced with a decoder separate from the
 * code's own.
 */
#pragma once

// Real images for the tests, made and measured with gdk-pixbuf.

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <optional>
#include <string>
#include <utility>

#include "media/platform.h"

namespace kuv::media::testing {

// A w×h PNG (or JPEG) with a gradient, optionally with an alpha channel.
inline Bytes make_image(int w, int h, const char* type = "png", bool alpha = false) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, alpha, 8, w, h);
  guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
  // Rows may be padded, so each pixel is addressed through the rowstride rather than width times
  // channels.
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      guchar* p = pixels + y * stride + x * channels;
      // Red ramps from 0 to 255 across the width and green ramps down the height; the guard keeps
      // a one-pixel side from dividing by zero. For w = 640, x = 639 gives 639 * 255 / 639 = 255.
      p[0] = static_cast<guchar>(x * 255 / (w > 1 ? w - 1 : 1));
      p[1] = static_cast<guchar>(y * 255 / (h > 1 ? h - 1 : 1));
      p[2] = 128;
      if (alpha) p[3] = static_cast<guchar>((x + y) % 256);
    }
  }
  gchar* buffer = nullptr;
  gsize length = 0;
  // No format options are passed, so the library defaults apply; the buffer gdk-pixbuf allocates
  // is copied into Bytes before it is freed.
  gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &length, type, nullptr, nullptr);
  Bytes out(reinterpret_cast<std::uint8_t*>(buffer),
            reinterpret_cast<std::uint8_t*>(buffer) + length);
  g_free(buffer);
  g_object_unref(pixbuf);
  return out;
}

struct ImageInfo {
  std::string format;
  int width;
  int height;
};

inline std::optional<ImageInfo> image_info(const Bytes& bytes) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  std::optional<ImageInfo> out;
  if (gdk_pixbuf_loader_write(loader, bytes.data(), bytes.size(), nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    GdkPixbufFormat* format = gdk_pixbuf_loader_get_format(loader);
    gchar* name = gdk_pixbuf_format_get_name(format);
    out = ImageInfo{name, gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf)};
    g_free(name);
  } else {
    // The loader is closed on the failure path as well, before it is released.
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
  return out;
}

// The image behind a "data:image/jpeg;base64," URL.
inline std::optional<ImageInfo> data_url_image(const std::string& url) {
  // Everything after the first comma is decoded as base64, whatever media type precedes it; a URL
  // without a comma gives nothing.
  const auto comma = url.find(',');
  if (comma == std::string::npos) return std::nullopt;
  gsize n = 0;
  guchar* raw = g_base64_decode(url.c_str() + comma + 1, &n);
  Bytes bytes(raw, raw + n);
  g_free(raw);
  return image_info(bytes);
}

}  // namespace kuv::media::testing
