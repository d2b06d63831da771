#pragma once
// Plug-in messages: each becomes a host message, is echoed to standard
// error and queued for the main loop, which takes the queue once per frame;
// persistent messages are also kept per effect instance for the effect
// controls. Questions are answered "no" at once; no dialog opens inside a
// plug-in call.
#include "core/base/time.h"
#include "platform/plugin_messages.h"
#include "plugins/ofx/ofx_api.h"

#include <cstdarg>
#include <string>
#include <vector>

namespace tarn::ofx {

// The hosts' shared record: `owner` is the project effect the instance
// serves, `plugin` the handle's label, `kind` the type without its
// "OfxMessage" prefix.
using HostMessage = platform::PluginMessage;

// Moves the queue out, leaving it empty.
std::vector<HostMessage> takeMessages();
// A copy of the owner's persistent message, or an empty record.
HostMessage persistentMessage(core::ObjectId owner);
// Queues a copy and, for an owner other than 0, makes it its persistent one.
void postHostMessage(const HostMessage& message);

// The type without its "OfxMessage" prefix; empty for null.
std::string messageKind(const char* type);
// The record of a message: text formatted into 2047 bytes at most, trailing
// line feeds and blanks removed, owner and label from the handle. Writes
// the "[OFX] kind text" line to standard error.
HostMessage composeMessage(void* handle, const char* type, const char* format, va_list args);

// "OfxMessageSuite" version 2, which serves version 1 too.
const OfxMessageSuiteV2* messageSuite();

} // namespace tarn::ofx
