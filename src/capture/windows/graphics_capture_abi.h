/*
 * Hand-written vtable layouts of the Windows Runtime and interop interfaces the capture code
 * calls, so it builds without a language projection. Each struct derives from IUnknown or
 * IInspectable and lists its methods as pure virtuals; a call goes through its slot position, so a
 * missing, extra or reordered method calls the wrong function. Each static iid is the interface
 * identifier used when querying for or creating that interface. Methods the code never calls are
 * still declared wherever they sit before a called one, to hold its slot.
 */
#pragma once

// Our own declarations of the Windows Runtime interfaces the window capture calls, in their
// metadata's method order. tools/winmd/winmd.py checks each against Windows.winmd (and
// Windows.Win32.winmd for the interop interfaces): the `// winmd:` line names the type.

#include <d3d11.h>
#include <dxgi.h>
#include <eventtoken.h>

#include <cstdint>

#include "base/windows/winrt.h"

namespace kuv::capture::abi {

using abi_bool = unsigned char;

// Signed sizes; the capture code treats a width or height of 0 or less as empty content.
struct SizeInt32 {
  std::int32_t Width;
  std::int32_t Height;
};

// 100-ns units.
struct TimeSpan {
  // A single 64-bit count, passed by value to put_MinUpdateInterval.
  std::int64_t Duration;
};

// DirectXPixelFormat.B8G8R8A8UIntNormalized (the DXGI format of the same number).
inline constexpr std::int32_t kPixelFormatBgra8 = 87;

// Reached through the activation factory of ApiInformation. Only IsPropertyPresent and the first
// IsApiContractPresent are called; the methods above them are declared to hold their slots.
struct IApiInformationStatics : IInspectable {
  // winmd: Windows.Foundation.Metadata.IApiInformationStatics
  static constexpr IID iid{
      0x997439fe, 0xf681, 0x4a11, {0xb4, 0x16, 0xc1, 0x3a, 0x47, 0xe8, 0xba, 0x36}};
  virtual HRESULT STDMETHODCALLTYPE IsTypePresent(HSTRING type, abi_bool* result) = 0;
  virtual HRESULT STDMETHODCALLTYPE IsMethodPresent(HSTRING type, HSTRING method,
                                                    abi_bool* result) = 0;
  // A separate slot under the same name, which adds an arity.
  virtual HRESULT STDMETHODCALLTYPE IsMethodPresent(HSTRING type, HSTRING method, UINT32 arity,
                                                    abi_bool* result) = 0;
  virtual HRESULT STDMETHODCALLTYPE IsEventPresent(HSTRING type, HSTRING event,
                                                   abi_bool* result) = 0;
  virtual HRESULT STDMETHODCALLTYPE IsPropertyPresent(HSTRING type, HSTRING property,
                                                      abi_bool* result) = 0;
  virtual HRESULT STDMETHODCALLTYPE IsReadOnlyPropertyPresent(HSTRING type, HSTRING property,
                                                              abi_bool* result) = 0;
  virtual HRESULT STDMETHODCALLTYPE IsWriteablePropertyPresent(HSTRING type, HSTRING property,
                                                               abi_bool* result) = 0;
  virtual HRESULT STDMETHODCALLTYPE IsEnumNamedValuePresent(HSTRING type, HSTRING value,
                                                            abi_bool* result) = 0;
  virtual HRESULT STDMETHODCALLTYPE IsApiContractPresent(HSTRING contract, UINT16 major,
                                                         abi_bool* result) = 0;
  // The version with a minor number; check_support calls the one above, with a major version only.
  virtual HRESULT STDMETHODCALLTYPE IsApiContractPresent(HSTRING contract, UINT16 major,
                                                         UINT16 minor, abi_bool* result) = 0;
};

struct IGraphicsCaptureSessionStatics : IInspectable {
  // winmd: Windows.Graphics.Capture.IGraphicsCaptureSessionStatics
  static constexpr IID iid{
      0x2224a540, 0x5974, 0x49aa, {0xb2, 0x32, 0x08, 0x82, 0x53, 0x6f, 0x4c, 0xb5}};
  // A false result makes check_support fail with the not-supported text.
  virtual HRESULT STDMETHODCALLTYPE IsSupported(abi_bool* result) = 0;
};

// Declared ahead because the two handler interfaces below name them as senders.
struct IGraphicsCaptureItem;
struct IDirect3D11CaptureFramePool;

// A delegate interface, so it derives from IUnknown only; ClosedHandler in the capture source
// implements Invoke, which the system calls.
struct IClosedHandler : IUnknown {
  // winmd: Windows.Foundation.TypedEventHandler<Windows.Graphics.Capture.GraphicsCaptureItem, Object>
  static constexpr IID iid{
      0xe9c610c0, 0xa68c, 0x5bd9, {0x80, 0x21, 0x85, 0x89, 0x34, 0x6e, 0xee, 0xe2}};
  virtual HRESULT STDMETHODCALLTYPE Invoke(IGraphicsCaptureItem* sender, IInspectable* args) = 0;
};

// Implemented by FrameArrivedHandler, which sets a flag on each call and ignores both arguments.
struct IFrameArrivedHandler : IUnknown {
  // winmd: Windows.Foundation.TypedEventHandler<Windows.Graphics.Capture.Direct3D11CaptureFramePool, Object>
  static constexpr IID iid{
      0x51a947f7, 0x79cf, 0x5a3e, {0xa3, 0xa5, 0x12, 0x89, 0xcf, 0xa6, 0xdf, 0xe8}};
  virtual HRESULT STDMETHODCALLTYPE Invoke(IDirect3D11CaptureFramePool* sender,
                                           IInspectable* args) = 0;
};

// get_DisplayName is unused but holds the first slot, ahead of get_Size and the Closed event pair.
struct IGraphicsCaptureItem : IInspectable {
  // winmd: Windows.Graphics.Capture.IGraphicsCaptureItem
  static constexpr IID iid{
      0x79c3f95b, 0x31f7, 0x4ec2, {0xa4, 0x64, 0x63, 0x2e, 0xf5, 0xd3, 0x07, 0x60}};
  virtual HRESULT STDMETHODCALLTYPE get_DisplayName(HSTRING* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Size(SizeInt32* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_Closed(IClosedHandler* handler,
                                               EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_Closed(EventRegistrationToken token) = 0;
};

// An IUnknown-based interop interface, obtained from the item class's activation factory.
struct IGraphicsCaptureItemInterop : IUnknown {
  // winmd: Windows.Win32.System.WinRT.Graphics.Capture.IGraphicsCaptureItemInterop
  static constexpr IID iid{
      0x3628e81b, 0x3cac, 0x4c60, {0xb7, 0xf4, 0x23, 0xce, 0x0e, 0x0c, 0x33, 0x56}};
  // riid picks the interface returned in result; the capture passes IGraphicsCaptureItem::iid.
  virtual HRESULT STDMETHODCALLTYPE CreateForWindow(HWND window, REFIID riid, void** result) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateForMonitor(HMONITOR monitor, REFIID riid,
                                                     void** result) = 0;
};

// Passed to the pool's Create and Recreate; Trim is never called.
struct IDirect3DDevice : IInspectable {
  // winmd: Windows.Graphics.DirectX.Direct3D11.IDirect3DDevice
  static constexpr IID iid{
      0xa37624ab, 0x8d5f, 0x4650, {0x9d, 0x3e, 0x9e, 0xae, 0x3d, 0x9b, 0xc6, 0x70}};
  virtual HRESULT STDMETHODCALLTYPE Trim() = 0;
};

// Declared with no methods of its own: it is only held and then queried for
// IDirect3DDxgiInterfaceAccess.
struct IDirect3DSurface : IInspectable {
  // winmd: Windows.Graphics.DirectX.Direct3D11.IDirect3DSurface
  static constexpr IID iid{
      0x0bf4a146, 0x13c1, 0x4694, {0xbe, 0xe3, 0x7a, 0xbf, 0x15, 0xea, 0xf5, 0x86}};
};

struct IDirect3DDxgiInterfaceAccess : IUnknown {
  // winmd: Windows.Win32.System.WinRT.Direct3D11.IDirect3DDxgiInterfaceAccess
  static constexpr IID iid{
      0xa9b3d012, 0x3df2, 0x4ee3, {0xb8, 0xd1, 0x86, 0x95, 0xf4, 0x57, 0xd3, 0xc1}};
  // Returns the object behind the surface as the interface riid names; the capture asks for
  // ID3D11Texture2D.
  virtual HRESULT STDMETHODCALLTYPE GetInterface(REFIID riid, void** result) = 0;
};

struct IDirect3D11CaptureFrame : IInspectable {
  // winmd: Windows.Graphics.Capture.IDirect3D11CaptureFrame
  static constexpr IID iid{
      0xfa50c623, 0x38da, 0x4b32, {0xac, 0xf3, 0xfa, 0x97, 0x34, 0xad, 0x80, 0x0e}};
  // get_SystemRelativeTime is not called, but it sits between the two getters in use and so keeps
  // get_ContentSize in its slot.
  virtual HRESULT STDMETHODCALLTYPE get_Surface(IDirect3DSurface** value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_SystemRelativeTime(TimeSpan* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ContentSize(SizeInt32* value) = 0;
};

struct IGraphicsCaptureSession : IInspectable {
  // winmd: Windows.Graphics.Capture.IGraphicsCaptureSession
  static constexpr IID iid{
      0x814e42a9, 0xf70f, 0x4ad7, {0x93, 0x9b, 0xfd, 0xdc, 0xc6, 0xeb, 0x88, 0x0d}};
  // The only session call made through this interface; the settings go through the numbered ones
  // below.
  virtual HRESULT STDMETHODCALLTYPE StartCapture() = 0;
};

// The numbered session interfaces are separate interfaces on the same object, reached by querying
// session_. check_support has already confirmed the properties they carry.
struct IGraphicsCaptureSession2 : IInspectable {
  // winmd: Windows.Graphics.Capture.IGraphicsCaptureSession2
  static constexpr IID iid{
      0x2c39ae40, 0x7d2e, 0x5044, {0x80, 0x4e, 0x8b, 0x67, 0x99, 0xd4, 0xcf, 0x9e}};
  // The getter is declared only to keep the setter in its slot; abi_bool is one byte, with 0 for
  // false.
  virtual HRESULT STDMETHODCALLTYPE get_IsCursorCaptureEnabled(abi_bool* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsCursorCaptureEnabled(abi_bool value) = 0;
};

struct IGraphicsCaptureSession3 : IInspectable {
  // winmd: Windows.Graphics.Capture.IGraphicsCaptureSession3
  static constexpr IID iid{
      0xf2cdd966, 0x22ae, 0x5ea1, {0x95, 0x96, 0x3a, 0x28, 0x93, 0x44, 0xc3, 0xbe}};
  virtual HRESULT STDMETHODCALLTYPE get_IsBorderRequired(abi_bool* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsBorderRequired(abi_bool value) = 0;
};

struct IGraphicsCaptureSession5 : IInspectable {
  // winmd: Windows.Graphics.Capture.IGraphicsCaptureSession5
  static constexpr IID iid{
      0x67c0ea62, 0x1f85, 0x5061, {0x92, 0x5a, 0x23, 0x9b, 0xe0, 0xac, 0x09, 0xcb}};
  virtual HRESULT STDMETHODCALLTYPE get_MinUpdateInterval(TimeSpan* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_MinUpdateInterval(TimeSpan value) = 0;
};

struct IGraphicsCaptureSession6 : IInspectable {
  // winmd: Windows.Graphics.Capture.IGraphicsCaptureSession6
  static constexpr IID iid{
      0xd7419236, 0xbe20, 0x5e9f, {0xbc, 0xd6, 0xc4, 0xe9, 0x8f, 0xd6, 0xaf, 0xdc}};
  virtual HRESULT STDMETHODCALLTYPE get_IncludeSecondaryWindows(abi_bool* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IncludeSecondaryWindows(abi_bool value) = 0;
};

struct IDirect3D11CaptureFramePool : IInspectable {
  // winmd: Windows.Graphics.Capture.IDirect3D11CaptureFramePool
  static constexpr IID iid{
      0x24eb6d22, 0x1975, 0x422e, {0x82, 0xe7, 0x78, 0x0d, 0xbd, 0x8d, 0xdf, 0x24}};
  // format and buffers are plain 32-bit values; the capture passes kPixelFormatBgra8 and 1.
  virtual HRESULT STDMETHODCALLTYPE Recreate(IDirect3DDevice* device, std::int32_t format,
                                             std::int32_t buffers, SizeInt32 size) = 0;
  // Can succeed with a null result when the pool holds no new frame.
  virtual HRESULT STDMETHODCALLTYPE TryGetNextFrame(IDirect3D11CaptureFrame** result) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_FrameArrived(IFrameArrivedHandler* handler,
                                                     EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_FrameArrived(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateCaptureSession(IGraphicsCaptureItem* item,
                                                         IGraphicsCaptureSession** result) = 0;
  // Never called; it is the last slot, after CreateCaptureSession.
  virtual HRESULT STDMETHODCALLTYPE get_DispatcherQueue(IInspectable** value) = 0;
};

struct IDirect3D11CaptureFramePoolStatics : IInspectable {
  // winmd: Windows.Graphics.Capture.IDirect3D11CaptureFramePoolStatics
  static constexpr IID iid{
      0x7784056a, 0x67aa, 0x4d53, {0xae, 0x54, 0x10, 0x88, 0xd5, 0xa8, 0xca, 0x21}};
  // Reached through the pool class's activation factory; the pool is written to result.
  virtual HRESULT STDMETHODCALLTYPE Create(IDirect3DDevice* device, std::int32_t format,
                                           std::int32_t buffers, SizeInt32 size,
                                           IDirect3D11CaptureFramePool** result) = 0;
};

struct IClosable : IInspectable {
  // winmd: Windows.Foundation.IClosable
  static constexpr IID iid{
      0x30d5a829, 0x7fa4, 0x4026, {0x83, 0xbb, 0xd7, 0x5b, 0xae, 0x4e, 0xa9, 0x9e}};
  // close_object queries for this interface and calls Close on the session, the pool and each
  // frame.
  virtual HRESULT STDMETHODCALLTYPE Close() = 0;
};

}  // namespace kuv::capture::abi
