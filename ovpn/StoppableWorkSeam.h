// For tests only: a function that every stoppable step calls on its own thread as it begins, so
// that a test can see the step start and hold it there. Null (nothing) unless a test sets one.
// Thread: set from a test's thread while no step runs.
#pragma once

namespace ovpn::stoppable {

void setStepStartHook(void (*hook)());

}  // namespace ovpn::stoppable
