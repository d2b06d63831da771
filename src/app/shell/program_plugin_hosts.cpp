/*
 * The static flag runs setPluginHosts once, after the object it receives is built.
 */
#include "app/shell/program_plugin_hosts.h"

namespace tarn::app {

ProgramPluginHosts& programPluginHosts() {
  static ProgramPluginHosts hosts;
  static const bool installed = (setPluginHosts(&hosts), true);
  (void)installed;
  return hosts;
}

} // namespace tarn::app
