// The application handle every handler and task receives: the web-view shell, the shell state
// and the asynchronous runtime's executor. It is a cheap copy; what it points to lives as long
// as the process.
#pragma once

#include <asio.hpp>

#include "src/main/Runtime.h"
#include "webview/Shell.h"

namespace quorvi {

struct AppHandle {
    webview::Shell* shell = nullptr;
    Runtime* runtime = nullptr;
    asio::any_io_executor executor;

    // Starts a task on the runtime without waiting for it; its failures are values, so an
    // exception here would be a defect and ends the task only.
    template <typename Task>
    void spawn(Task task) const {
        asio::co_spawn(executor, std::move(task), asio::detached);
    }
};

}  // namespace quorvi
