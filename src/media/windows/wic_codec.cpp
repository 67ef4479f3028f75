/*
 * Decodes compressed image bytes into a 24-bit BGR bitmap held in memory, and encodes such a
 * bitmap as JPEG, optionally scaled, through the Windows Imaging Component. decode checks the
 * picture's size against a pixel limit before it converts anything. Its result is a WicImage, and
 * encode_jpeg later reads the pixels back out of it. Each call creates its own imaging factory, so
 * the codec keeps no COM state between calls beyond the pixel limit.
 */
#include <windows.h>
#include <wincodec.h>

#include "base/windows/winrt.h"
#include "media/windows/com_thread.h"
#include "media/windows/media_windows.h"
#include "media/windows/windows_error.h"

namespace kuv::media {
namespace {

using kuv::win::Com;

// Holds the decoded, already converted pixels together with the size read from the source frame;
// encode_jpeg reads the pixels straight from it.
class WicImage final : public DecodedImage {
 public:
  WicImage(Com<IWICBitmapSource> pixels, std::uint32_t width, std::uint32_t height)
      : pixels_(std::move(pixels)), width_(width), height_(height) {}
  std::uint32_t width() const override { return width_; }
  std::uint32_t height() const override { return height_; }
  IWICBitmapSource* pixels() const { return pixels_.get(); }

 private:
  Com<IWICBitmapSource> pixels_;
  std::uint32_t width_, height_;
};

class WicCodec final : public ImageCodec {
 public:
  explicit WicCodec(std::uint64_t max_pixels) : max_pixels_(max_pixels) {}

  Result<std::unique_ptr<DecodedImage>> decode(std::span<const std::uint8_t> bytes) override {
    auto factory = make_factory();
    if (!factory) return Error{factory.error()};
    // InitializeFromMemory takes a DWORD length, so larger inputs are refused before the cast
    // below.
    if (bytes.size() > MAXDWORD) return error("image: too large");
    Com<IWICStream> stream;
    HRESULT hr = (*factory)->CreateStream(stream.put());
    if (FAILED(hr)) return windows_error(hr);
    // WIC reads the memory but takes a non-const pointer.
    hr = stream->InitializeFromMemory(const_cast<BYTE*>(bytes.data()),
                                      static_cast<DWORD>(bytes.size()));
    if (FAILED(hr)) return windows_error(hr);
    Com<IWICBitmapDecoder> decoder;
    hr = (*factory)->CreateDecoderFromStream(stream.get(), nullptr, WICDecodeMetadataCacheOnDemand,
                                             decoder.put());
    if (FAILED(hr)) return windows_error(hr);
    Com<IWICBitmapFrameDecode> frame;
    // Only frame 0 is read, so an animated or multi-page image yields its first picture.
    if (FAILED(hr = decoder->GetFrame(0, frame.put()))) return windows_error(hr);
    UINT width = 0, height = 0;
    if (FAILED(hr = frame->GetSize(&width, &height))) return windows_error(hr);
    if (width == 0 || height == 0) return error("image: empty");
    // The product is taken in 64 bits so two large UINT sides cannot wrap; with the default limit
    // of 25,000,000, a 5000 by 5000 image passes and a 5001 by 5000 one is refused.
    if (std::uint64_t{width} * height > max_pixels_) return error("image: too many pixels");

    // BGRA with the alpha left out of the picture: the JPEG encoder takes 24-bit BGR.
    Com<IWICFormatConverter> converter;
    if (FAILED(hr = (*factory)->CreateFormatConverter(converter.put()))) return windows_error(hr);
    hr = converter->Initialize(frame.get(), GUID_WICPixelFormat24bppBGR, WICBitmapDitherTypeNone,
                               nullptr, 0.0, WICBitmapPaletteTypeCustom);
    if (FAILED(hr)) return windows_error(hr);
    // Decoded now, so a broken image fails here and not half-way through the encoder.
    Com<IWICBitmap> bitmap;
    // WICBitmapCacheOnLoad copies the converted pixels into the bitmap now, so the returned image
    // no longer reads the caller's `bytes` once decode returns.
    hr = (*factory)->CreateBitmapFromSource(converter.get(), WICBitmapCacheOnLoad, bitmap.put());
    if (FAILED(hr)) return windows_error(hr);
    Com<IWICBitmapSource> pixels;
    // The bitmap is handed out through its IWICBitmapSource interface, the one WicImage stores.
    if (FAILED(hr = bitmap.as(pixels))) return windows_error(hr);
    return std::unique_ptr<DecodedImage>(
        std::make_unique<WicImage>(std::move(pixels), width, height));
  }

  Result<Bytes> encode_jpeg(const DecodedImage& image, std::optional<ScaledSize> size) override {
    auto factory = make_factory();
    if (!factory) return Error{factory.error()};
    // Precondition: `image` must come from this codec's decode; the cast is not checked.
    const auto& wic = static_cast<const WicImage&>(image);
    // The extra reference is adopted by `source`, so when `source` is later replaced by the scaler
    // only that reference is released and the image keeps its own.
    wic.pixels()->AddRef();
    auto source = Com<IWICBitmapSource>::adopt(wic.pixels());
    HRESULT hr;
    UINT width = image.width(), height = image.height();
    if (size) {
      Com<IWICBitmapScaler> scaler;
      if (FAILED(hr = (*factory)->CreateBitmapScaler(scaler.put()))) return windows_error(hr);
      hr = scaler->Initialize(source.get(), size->width, size->height,
                              WICBitmapInterpolationModeFant);
      if (FAILED(hr)) return windows_error(hr);
      // From here on `source` is the scaler, which reads the image's pixels while the frame is
      // written; the frame size then follows the requested size.
      if (FAILED(hr = scaler.as(source))) return windows_error(hr);
      width = size->width;
      height = size->height;
    }

    Com<IStream> out;
    // The stream grows an HGLOBAL of its own and frees it when released (TRUE), so the copy below
    // must finish while `out` is alive.
    if (FAILED(hr = CreateStreamOnHGlobal(nullptr, TRUE, out.put()))) return windows_error(hr);
    Com<IWICBitmapEncoder> encoder;
    hr = (*factory)->CreateEncoder(GUID_ContainerFormatJpeg, nullptr, encoder.put());
    if (FAILED(hr)) return windows_error(hr);
    if (FAILED(hr = encoder->Initialize(out.get(), WICBitmapEncoderNoCache)))
      return windows_error(hr);
    Com<IWICBitmapFrameEncode> frame;
    Com<IPropertyBag2> options;
    if (FAILED(hr = encoder->CreateNewFrame(frame.put(), options.put()))) return windows_error(hr);
    // No options: the encoder's default quality.
    if (FAILED(hr = frame->Initialize(options.get()))) return windows_error(hr);
    if (FAILED(hr = frame->SetSize(width, height))) return windows_error(hr);
    WICPixelFormatGUID format = GUID_WICPixelFormat24bppBGR;
    if (FAILED(hr = frame->SetPixelFormat(&format))) return windows_error(hr);
    if (FAILED(hr = frame->WriteSource(source.get(), nullptr))) return windows_error(hr);
    if (FAILED(hr = frame->Commit())) return windows_error(hr);
    if (FAILED(hr = encoder->Commit())) return windows_error(hr);

    HGLOBAL memory = nullptr;
    if (FAILED(hr = GetHGlobalFromStream(out.get(), &memory))) return windows_error(hr);
    STATSTG stat{};
    // Stat gives the number of bytes actually written; the HGLOBAL itself may be larger than that.
    if (FAILED(hr = out->Stat(&stat, STATFLAG_NONAME))) return windows_error(hr);
    const auto* data = static_cast<const std::uint8_t*>(GlobalLock(memory));
    if (!data) return windows_error(HRESULT_FROM_WIN32(GetLastError()));
    // Copied out before unlocking, so the result owns its bytes after `out` releases the memory.
    Bytes jpeg(data, data + stat.cbSize.QuadPart);
    GlobalUnlock(memory);
    return jpeg;
  }

 private:
  // Creates a fresh imaging factory on the calling thread; enter_multithreaded_apartment runs
  // first because CoCreateInstance fails on a thread where COM has not been initialised.
  static Result<Com<IWICImagingFactory>> make_factory() {
    enter_multithreaded_apartment();
    Com<IWICImagingFactory> factory;
    const HRESULT hr =
        CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                         IID_IWICImagingFactory, reinterpret_cast<void**>(factory.put()));
    if (FAILED(hr)) return windows_error(hr);
    return factory;
  }

  std::uint64_t max_pixels_;
};

}  // namespace

std::unique_ptr<ImageCodec> make_wic_codec(std::uint64_t max_pixels) {
  return std::make_unique<WicCodec>(max_pixels);
}

}  // namespace kuv::media
