/*
 * Drains the native host's queue, moving each message's strings over and keeping its owner only as
 * zero or not zero.
 */
#include "app/shell/native_messages.h"

#include "plugins/qlx/messages.h"

namespace tarn::app {

std::vector<PluginHostMessage> takeNativeMessages() {
  std::vector<PluginHostMessage> out;
  for (qlx::HostMessage& m : qlx::takeMessages())
    out.push_back({m.owner != 0, std::move(m.plugin), std::move(m.kind), std::move(m.text)});
  return out;
}

} // namespace tarn::app
