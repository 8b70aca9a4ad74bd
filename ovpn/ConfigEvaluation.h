// The evaluation of a profile text: the rules of the contract in ClientAPI.h, applied to the
// parser's option list. Stateless; callable from any thread while `init` is held.
#pragma once

#include <string_view>

#include "ovpn/ClientAPI.h"
#include "ovpn/InitProcess.h"

namespace ovpn {

// May throw std::bad_alloc; every other failure is an error result.
ClientAPI::EvalConfig evaluateProfile(std::string_view content, const InitProcess::Init& init);

}  // namespace ovpn
