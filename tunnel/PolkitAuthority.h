// Asks polkitd on the system bus whether a process may take an action: CheckAuthorization for a
// unix-process subject of pid, start time and uid, without user interaction. Each check makes its
// own bus connection and ends within kTimeout, whatever the bus or polkitd do; nothing waits on
// the loop meanwhile. polkit is absent only where nothing serves it or it does not list the
// action; any other error it answers (a subject it cannot inspect, say) leaves the check undone.
//
// Thread: the GLib context it is given; answers are delivered there.
#pragma once

#include <glib.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <list>
#include <string>

#include "tunnel/PeerCredentials.h"

namespace quorvi::tunnel {

class PolkitAuthority {
public:
    enum class Answer {
        authorized,
        refused,
        absent,     // no system bus, nothing serves polkit on it, or it does not know the action
        failed,     // no answer in time
        unchecked,  // polkitd answered with an error: the process that connected is gone, say
    };
    using Done = std::function<void(Answer)>;

    static constexpr std::chrono::seconds kTimeout{4};

    PolkitAuthority(GMainContext* context, std::string busAddress);
    // Checks still running end unanswered.
    ~PolkitAuthority();
    PolkitAuthority(const PolkitAuthority&) = delete;
    PolkitAuthority& operator=(const PolkitAuthority&) = delete;

    void check(const char* action, const PeerProcess& process, uid_t uid, Done done);

    struct Check;

private:
    void finish(Check* check);

    GMainContext* context_;
    std::string busAddress_;
    std::list<Check*> checks_;
};

}  // namespace quorvi::tunnel
