#pragma once
// The one place log lines go. Every library writes through logLine; the
// application decides where lines end up (standard error until it says
// otherwise), and a test can catch them.
#include <functional>
#include <string_view>

namespace tarn::core {

// Receives each line: the area that wrote it ("render", "text", "export" …)
// and its text, without a line end.
using LogOutput = std::function<void(std::string_view area, std::string_view text)>;

// Hands one line to the output. Safe from any thread; lines never interleave.
void logLine(std::string_view area, std::string_view text);

// Makes `output` receive every line from now on and returns the one it
// replaces; an empty output restores standard error ("area: text").
LogOutput setLogOutput(LogOutput output);

} // namespace tarn::core
