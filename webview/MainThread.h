// Every GTK, WebKit and AppIndicator call runs on the main thread, which runs the GLib main loop.
// Worker threads hand their work over with these and, for run_on_main, wait for it.
#pragma once

#include <functional>
#include <future>
#include <type_traits>

namespace quorvi::webview {

bool on_main_thread();

// Queues fn for the main loop; any thread, the main one included. It never runs before this
// returns, and only on the thread that iterates the main loop.
void post_to_main(std::function<void()> fn);

// Runs fn on the main thread and returns its value: at once on the main thread itself, else
// through the main loop while the calling thread waits.
template <typename Fn>
auto run_on_main(Fn fn) -> std::invoke_result_t<Fn> {
    if (on_main_thread()) return fn();
    using T = std::invoke_result_t<Fn>;
    std::packaged_task<T()> task(std::move(fn));
    auto result = task.get_future();
    post_to_main([&task] { task(); });
    return result.get();
}

}  // namespace quorvi::webview
