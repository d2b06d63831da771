#pragma once
// SIGTERM and SIGHUP as requests to quit: what a logout, a shutdown or a
// plain `kill` sends. They are no crash. The interface's process listens
// for them and its main loop ends the run in its usual order; any other
// process (the describe child, the console tool) ends at once, as the
// signal's default, without a report.
namespace tarn::platform {

// From now on SIGTERM and SIGHUP only note that a quit was asked for; a
// signal noted before is forgotten.
void listenForQuitSignals();
// The quit signal received since listening began (the last, when several
// came), 0 for none. Safe from any thread.
int quitSignal();

} // namespace tarn::platform
