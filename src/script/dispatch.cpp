/*
 * Runs one script command: finds its name in a table built on first use, parses the argument text
 * as JSON, calls the handler and returns the reply as JSON text. A std::exception from the parsing
 * or the handler leaves as an Error.
 */
#include "command.h"

#include "core/document/document.h"
#include "core/io/json_records.h"

#include <exception>

namespace tarn::script {

namespace detail {

const CommandTable& table() {
  static const CommandTable commands = [] {
    CommandTable t;
    registerAppCommands(t);
    registerProjectCommands(t);
    registerItemCommands(t);
    registerCompCommands(t);
    registerCompEditCommands(t);
    registerAddLayerCommand(t);
    registerLayerCommands(t);
    registerPropertyCommands(t);
    registerEffectCommands(t);
    registerFileCommands(t);
    registerOrreryCommands(t);
    return t;
  }();
  return commands;
}

} // namespace detail

std::string dispatch(Api& api, std::string_view command, std::string_view arguments) {
  const auto& commands = detail::table();
  auto it = commands.find(std::string(command));
  if (it == commands.end()) throw Error("unknown command " + std::string(command));
  const std::string name(command);

  // Empty argument text counts as an empty object. Text such as "[1]" parses but is refused below,
  // so handlers can rely on an object.
  json args = json::object();
  if (!arguments.empty()) {
    try {
      args = core::parseJsonText(arguments);
    } catch (const json::exception&) {
      throw Error("the arguments of " + name + " aren't valid JSON");
    } catch (const std::exception& e) {
      throw Error("the arguments of " + name + ": " + e.what());
    }
  }
  if (!args.is_object()) throw Error("the arguments of " + name + " must be an object");

  // A reason left by an earlier command must not explain this one's refusal.
  if (api.document) api.document->takeRefusal();
  try {
    json reply = it->second(api, args);
    return reply.dump();
  } catch (const Error&) {
    // Passed on unchanged; a JSON error, such as a wrongly typed argument, gets the command's name
    // in front instead.
    throw;
  } catch (const json::exception& e) {
    throw Error(name + ": " + e.what());
  } catch (const std::exception& e) {
    throw Error(e.what());
  }
}

} // namespace tarn::script
