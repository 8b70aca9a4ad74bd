#include "src/main/StartUp.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <optional>
#include <thread>

#include <pthread.h>

#include <glib.h>

#include "src/main/ExitCodes.h"
#include "src/main/MenuEvents.h"
#include "src/main/PageCommand.h"
#include "src/main/ShellSetup.h"
#include "src/main/WindowBehaviour.h"
#include "webview/GtkShell.h"
#include "webview/PageSettings.h"

namespace quorvi {

namespace {

constexpr std::size_t kContextStack = 8 * 1024 * 1024;
constexpr int kWorkerThreads = 4;

struct ContextJob {
    std::function<webview::ShellConfig()> make;
    std::optional<webview::ShellConfig> context;
};

// The context is large (the page's files, the window icon); it is built on a thread whose stack
// is sized for it, and the main thread waits for it.
int buildContext(ContextJob& job) {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, kContextStack);
    pthread_t thread;
    int error = pthread_create(
        &thread, &attributes,
        [](void* data) -> void* {
            auto* job = static_cast<ContextJob*>(data);
            try {
                job->context = job->make();
            } catch (...) {
                job->context.reset();
            }
            return nullptr;
        },
        &job);
    pthread_attr_destroy(&attributes);
    if (error != 0) return error;
    pthread_join(thread, nullptr);
    return 0;
}

// Stops the workers once the loop has ended. A worker may be in the middle of a call that waits
// for the main thread (run_on_main), so the main context keeps being served until all of them
// have returned: no GTK call is left waiting, and none runs after this.
void stopWorkers(asio::thread_pool& pool) {
    pool.stop();
    std::atomic<bool> stopped{false};
    std::thread joiner([&] {
        pool.join();
        stopped = true;
        g_main_context_wakeup(g_main_context_default());
    });
    while (!stopped) g_main_context_iteration(g_main_context_default(), TRUE);
    joiner.join();
}

}  // namespace

int start_application(std::function<webview::ShellConfig()> makeContext) {
    webview::prepare_page_process_environment();
    Runtime runtime;
    asio::thread_pool pool(kWorkerThreads);
    AppHandle app{nullptr, &runtime, pool.get_executor()};

    webview::ShellHandlers handlers;
    handlers.invoke = [&app](webview::Invocation call) { return invoke_handler(app, std::move(call)); };
    handlers.setup = [&app](webview::Shell&) { return setup_shell(app); };
    handlers.menu = [&app](const std::string& id) { on_menu_event(app, id); };
    handlers.closeRequested = [&app](const std::string& label) { return on_window_close_requested(app, label); };
    handlers.exitRequested = [&app] { return on_exit_requested(app); };
    handlers.reopen = [&app] { on_reopen(app); };

    ContextJob job{std::move(makeContext), std::nullopt};
    if (int error = buildContext(job); error != 0) {
        std::fprintf(stderr, "%s: %s\n", kThreadFailure, std::strerror(error));
        return kExitStartFailure;
    }
    if (!job.context) {
        std::fprintf(stderr, "%s\n", kContextFailure);
        return kExitStartFailure;
    }

    auto shell = webview::GtkShell::create(std::move(*job.context), std::move(handlers));
    if (!shell) {
        std::fprintf(stderr, "%s: %s\n", kCouldNotStart, shell.failure().description.c_str());
        return kExitStartFailure;
    }
    app.shell = shell->get();
    auto exit = (*shell)->run();
    stopWorkers(pool);
    // The platform layer's state lives as long as the process: it ends here, without tearing
    // that state down.
    std::fflush(nullptr);
    if (!exit) {
        std::fprintf(stderr, "%s%s\n", kSetupFailed, exit.failure().description.c_str());
        std::_Exit(kExitStartFailure);
    }
    std::_Exit(exit.value());
}

}  // namespace quorvi
