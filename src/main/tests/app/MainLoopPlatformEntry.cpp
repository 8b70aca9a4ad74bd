// A platform entry for the application tests: it answers on the GLib main loop, as the platform
// layer does, with fixed answers: a small snapshot, and true to "prepareQuit".
#include <string>

#include <glib.h>
#include <nlohmann/json.hpp>

#include "platform/PlatformRequest.h"

namespace {

struct Pending {
    std::string request;
    void* context;
    PlatformCompletion completion;
};

std::string answerFor(const std::string& request) {
    auto envelope = nlohmann::json::parse(request, nullptr, false);
    std::string method = envelope.is_object() && envelope["method"].is_string() ? envelope["method"].get<std::string>() : "";
    if (method == "snapshot") {
        return R"({"result":{"profiles":[{"id":"A","name":"Work"}],"status":{"phase":"disconnected"},)"
               R"("preferences":{"appearance":"light"}}})";
    }
    if (method == "prepareQuit") return R"({"result":true})";
    if (method == "renameProfile") return R"({"error":"Profile not found."})";
    return R"({"result":null})";
}

}  // namespace

extern "C" void platform_request(const char* request, void* context, PlatformCompletion completion) {
    auto* pending = new Pending{request, context, completion};
    g_idle_add(
        [](gpointer data) -> gboolean {
            auto* pending = static_cast<Pending*>(data);
            pending->completion(pending->context, answerFor(pending->request).c_str());
            delete pending;
            return G_SOURCE_REMOVE;
        },
        pending);
}
