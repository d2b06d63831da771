#pragma once
// What every suite function shares: nothing is thrown into a plug-in's
// frames, so each body runs here and a failure becomes a status.
#include "plugins/ofx/ofx_api.h"

#include <new>

namespace tarn::ofx::detail {

template <class Body> OfxStatus answer(Body&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return kOfxStatErrMemory;
  } catch (...) {
    return kOfxStatFailed;
  }
}

} // namespace tarn::ofx::detail
