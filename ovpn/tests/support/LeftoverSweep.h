// Names of what a test run makes, and the sweep of what killed runs left behind. Every
// namespace, veth and temporary directory of a run is named "qvt<pid>..." after the test
// process, so a later run can tell leftovers (their process is gone) from the work of runs still
// going on in parallel.
#pragma once

#include <string>

namespace ovpn::testing {

// "qvt<pid>": what every name of this process starts with.
std::string runPrefix();
// "qvt<pid>x<n>", new on each call; with one more letter it still fits an interface name.
std::string nextStem();
// Kills whatever still runs in the namespace, then deletes it.
void deleteNamespace(const std::string& name);
// Once per process: deletes the namespaces (killing what runs in them) and temporary
// directories named after test processes that no longer exist.
void sweepLeftoversOnce();

}  // namespace ovpn::testing
