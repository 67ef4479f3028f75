#pragma once

// Reading the pixels of a captured Direct3D 11 texture (BGRA, 8 bits a channel): the region is
// copied on the graphics device into a staging texture, which is then mapped for the CPU.

#include <d3d11.h>

#include <cstdint>

#include "base/windows/winrt.h"
#include "capture/capture_source.h"

namespace kuv::capture {

inline constexpr const char* kErrDirectxPrefix = "DirectX error: ";

// A single-level BGRA texture of width x height; the caller sets usage, binding and CPU access.
D3D11_TEXTURE2D_DESC bgra_texture_desc(std::uint32_t width, std::uint32_t height);

// The staging texture of one capture, kept from frame to frame while the size stays.
class StagingReader {
 public:
  StagingReader(win::Com<ID3D11Device> device, win::Com<ID3D11DeviceContext> context)
      : device_(std::move(device)), context_(std::move(context)) {}
  StagingReader(const StagingReader&) = delete;
  StagingReader& operator=(const StagingReader&) = delete;
  ~StagingReader() { unmap(); }

  // Copies (left, top)-(right, bottom) of `texture` and maps it; valid until unmap() or the
  // next read. The caller has checked the region against the texture's size.
  Result<PixelRead> read(ID3D11Texture2D* texture, std::uint32_t left, std::uint32_t top,
                         std::uint32_t right, std::uint32_t bottom);
  void unmap();

 private:
  win::Com<ID3D11Device> device_;
  win::Com<ID3D11DeviceContext> context_;
  win::Com<ID3D11Texture2D> staging_;
  std::uint32_t staging_width_ = 0;
  std::uint32_t staging_height_ = 0;
  bool mapped_ = false;
};

// One captured frame as the frame callback sees it.
class D3D11Frame final : public CapturedFrame {
 public:
  D3D11Frame(StagingReader& reader, ID3D11Texture2D* texture, std::uint32_t width,
             std::uint32_t height)
      : reader_(reader), texture_(texture), width_(width), height_(height) {}
  ~D3D11Frame() override { reader_.unmap(); }

  std::uint32_t width() const override { return width_; }
  std::uint32_t height() const override { return height_; }
  Result<PixelRead> read_whole() override { return read_region(0, 0, width_, height_); }
  Result<PixelRead> read_region(std::uint32_t left, std::uint32_t top, std::uint32_t right,
                                std::uint32_t bottom) override;

 private:
  StagingReader& reader_;
  ID3D11Texture2D* texture_;
  std::uint32_t width_;
  std::uint32_t height_;
};

// A hardware device (feature level 11.0 or higher) with BGRA support, as the capture needs.
Result<win::Com<ID3D11Device>> create_capture_device();

}  // namespace kuv::capture
