#pragma once
// How the GPU context reaches the platform window: its handles, and a
// present that copies each finished BGRA8 frame into the window.
#include "gpu/context.h"
#include "platform/window.h"

namespace tarn::app {

// The window must outlive the context made from these handles. Frames are
// offered in mailbox mode: presenting never waits for the display, so the
// main loop paces itself.
gpu::WindowHandles windowHandles(platform::Window& window);

} // namespace tarn::app
