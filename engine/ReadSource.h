// A read source: runs its handler on a serial queue whenever a descriptor has data to read,
// and owns the descriptor, which `cancel` closes. Asio's epoll reactor reports a readable edge
// only once, so a handler that stopped before draining the descriptor says so, and the source
// runs it again at once instead of waiting for an edge that will not come. A handler may also
// hold the source: it then waits for nothing until `resume`. Called only on its queue.
#pragma once

#include <functional>
#include <memory>

#include "engine/SerialQueue.h"

namespace quorvi {

class ReadSource {
public:
    // What the source does after its handler has run.
    enum class Next {
        readAgain,    // data may remain: run the handler again at once
        waitForData,  // the descriptor is drained: run it at the next edge
        hold,         // run it again only after `resume`
    };

    ReadSource(SerialQueue& queue, int descriptor, std::function<Next()> onReadable);
    // Cancels the source when it was not cancelled.
    ~ReadSource();
    ReadSource(const ReadSource&) = delete;
    ReadSource& operator=(const ReadSource&) = delete;

    // Waits for data (again); once per start and once per `hold`.
    void resume();
    // The handler never runs again; the descriptor is closed.
    void cancel();

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace quorvi
