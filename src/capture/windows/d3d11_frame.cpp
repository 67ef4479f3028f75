/*
 * Reads captured BGRA pixels back to the CPU with Direct3D 11. create_capture_device makes a
 * hardware device with BGRA support. D3D11Frame::read_region clamps a region to both the content
 * size and the texture, then StagingReader copies it into a reused CPU-readable staging texture
 * and maps it. A returned pointer stays valid until that reader's next read or unmap, because
 * every read unmaps first.
 */
#include "capture/windows/d3d11_frame.h"

#include <algorithm>
#include <string>

namespace kuv::capture {
namespace {

// The message is the prefix, the failing call's name, ": " and the HRESULT's text.
Error directx_error(const char* call, HRESULT hr) {
  return error(std::string(kErrDirectxPrefix) + call + ": " + win::hresult_text(hr));
}

}  // namespace

// One mip, one array slice, no multisampling; usage, bind and CPU flags stay zero for callers to
// set.
D3D11_TEXTURE2D_DESC bgra_texture_desc(std::uint32_t width, std::uint32_t height) {
  D3D11_TEXTURE2D_DESC desc{};
  desc.Width = width;
  desc.Height = height;
  desc.MipLevels = 1;
  desc.ArraySize = 1;
  desc.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
  desc.SampleDesc.Count = 1;
  return desc;
}

Result<PixelRead> StagingReader::read(ID3D11Texture2D* texture, std::uint32_t left,
                                      std::uint32_t top, std::uint32_t right,
                                      std::uint32_t bottom) {
  // The previous mapping is released first, because the same staging texture is reused as the copy
  // destination.
  unmap();
  const std::uint32_t width = right - left;
  const std::uint32_t height = bottom - top;
  // Rebuilt only when the size changes: going from 1920x1080 to 1280x720 creates a new texture,
  // while a read at the same size reuses it.
  if (!staging_ || staging_width_ != width || staging_height_ != height) {
    staging_.reset();
    D3D11_TEXTURE2D_DESC desc = bgra_texture_desc(width, height);
    desc.Usage = D3D11_USAGE_STAGING;
    desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    HRESULT hr = device_->CreateTexture2D(&desc, nullptr, staging_.put());
    if (FAILED(hr)) return directx_error("CreateTexture2D", hr);
    staging_width_ = width;
    staging_height_ = height;
  }
  // right and bottom are exclusive; front 0 and back 1 select the single slice of a 2D texture.
  D3D11_BOX box{left, top, 0, right, bottom, 1};
  context_->CopySubresourceRegion(staging_.get(), 0, 0, 0, 0, texture, 0, &box);
  D3D11_MAPPED_SUBRESOURCE mapped{};
  // A Map with no flags waits for the copy to finish before returning.
  HRESULT hr = context_->Map(staging_.get(), 0, D3D11_MAP_READ, 0, &mapped);
  if (FAILED(hr)) return directx_error("Map", hr);
  mapped_ = true;
  // RowPitch can exceed width * 4, so rows must be stepped by it.
  return PixelRead{static_cast<const std::uint8_t*>(mapped.pData), mapped.RowPitch, width, height};
}

void StagingReader::unmap() {
  if (mapped_) context_->Unmap(staging_.get(), 0);
  mapped_ = false;
}

Result<PixelRead> D3D11Frame::read_region(std::uint32_t left, std::uint32_t top,
                                          std::uint32_t right, std::uint32_t bottom) {
  // The texture can be larger than the content (the pool's size lags a resize); never past it.
  D3D11_TEXTURE2D_DESC desc{};
  texture_->GetDesc(&desc);
  // For example, right 1920 with content width 1600 and texture width 1920 is clamped to 1600.
  right = std::min({right, width_, desc.Width});
  bottom = std::min({bottom, height_, desc.Height});
  // An empty region is a success with a null pointer and zero sizes; the reader is not touched, so
  // its earlier mapping stays.
  if (left >= right || top >= bottom) return PixelRead{nullptr, 0, 0, 0};
  return reader_.read(texture_, left, top, right, bottom);
}

Result<win::Com<ID3D11Device>> create_capture_device() {
  const D3D_FEATURE_LEVEL levels[] = {D3D_FEATURE_LEVEL_11_1, D3D_FEATURE_LEVEL_11_0};
  win::Com<ID3D11Device> device;
  HRESULT hr = D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr,
                                 D3D11_CREATE_DEVICE_BGRA_SUPPORT, levels, 2, D3D11_SDK_VERSION,
                                 device.put(), nullptr, nullptr);
  if (hr == E_INVALIDARG)  // systems that do not know 11.1 refuse the whole list
    hr = D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr,
                           D3D11_CREATE_DEVICE_BGRA_SUPPORT, levels + 1, 1, D3D11_SDK_VERSION,
                           device.put(), nullptr, nullptr);
  if (FAILED(hr)) return directx_error("D3D11CreateDevice", hr);
  // A second call with only 11.0 runs only on E_INVALIDARG; any other failure is reported
  // directly.
  return device;
}

}  // namespace kuv::capture
