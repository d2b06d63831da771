/*
 * Builds the handles through which the GPU layer reaches a platform window: its native handles,
 * the formats and present modes on offer, and two callbacks that pass finished frames to the
 * window.
 */
#include "app/shell/window_present.h"

namespace tarn::app {

gpu::WindowHandles windowHandles(platform::Window& window) {
  gpu::WindowHandles handles;
  const platform::NativeHandles native = window.hwnd();
  handles.instance = native.instance;
  handles.window = native.window;
  handles.capabilities.formats = {gpu::cpu::TextureFormat::BGRA8Unorm};
  handles.capabilities.presentModes = {gpu::PresentMode::Fifo, gpu::PresentMode::Mailbox};
  // Both callbacks hold the window by reference, so it must outlive the handles and their copies.
  // A frame that is invalid or not BGRA8 is dropped silently.
  handles.present = [&window](const gpu::cpu::Texture& frame) {
    if (!frame.valid() || frame.format() != gpu::cpu::TextureFormat::BGRA8Unorm) return;
    window.present(reinterpret_cast<const std::uint8_t*>(frame.data()), frame.width(),
                   frame.height(), frame.bytesPerRow());
  };
  handles.presentRegions = [&window](const gpu::cpu::Texture& frame,
                                     const std::vector<std::array<int, 4>>& regions) {
    if (!frame.valid() || frame.format() != gpu::cpu::TextureFormat::BGRA8Unorm) return;
    window.present(reinterpret_cast<const std::uint8_t*>(frame.data()), frame.width(),
                   frame.height(), frame.bytesPerRow(), regions);
  };
  return handles;
}

} // namespace tarn::app
