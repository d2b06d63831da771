/*
 * Drains the native plug-in host's queued messages into the panels' own type, marking those that
 * belong to an instance (a nonzero id).
 */
#include "app/native_messages.h"

#include "plugins/qlx/messages.h"

namespace tarn::app {

std::vector<PluginMessage> takeNativeMessages() {
  std::vector<PluginMessage> out;
  for (qlx::HostMessage& m : qlx::takeMessages())
    out.push_back({m.instanceId != 0, std::move(m.plugin), std::move(m.kind), std::move(m.text)});
  return out;
}

} // namespace tarn::app
