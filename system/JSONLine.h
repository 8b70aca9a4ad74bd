// Writing one message of a JSON-lines socket, as the tunnel host and the application's side of
// it both do: the message's compact JSON text and one newline. Callable from any thread.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace quorvi {

// A string that is not valid UTF-8 is written with U+FFFD in place of its bad bytes rather than
// throwing: the texts we send are our own or checked already, and a stray byte must not take a
// connection down; whoever reads the text checks it again.
std::string jsonLine(const nlohmann::json& message);

}  // namespace quorvi
