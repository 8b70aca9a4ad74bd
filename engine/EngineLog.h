// The engine's log: what happened to a session, one line at a time, for an administrator. A
// host running as a service writes it to standard error, which systemd keeps in the journal.
// Lines name the session's events with their details and carry the library's log lines; they
// never carry credentials, which neither the library's texts nor the engine's own contain.
// A sink is called from any of the engine's threads and must be safe for that.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace quorvi {

using LogSink = std::function<void(const std::string& line)>;

// Writes each line to standard error in one call, so that lines of different threads never mix.
LogSink standardErrorLog();

// The line that records an event: "event AUTH_FAILED (error, fatal): <detail>".
std::string eventLogLine(std::string_view name, bool error, bool fatal, std::string_view detail);
// The line that carries one of the library's log texts.
std::string libraryLogLine(std::string_view text);

}  // namespace quorvi
