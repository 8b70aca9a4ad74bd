// The one way into the platform layer: a plain C function that takes a JSON request text and
// answers it exactly once, on the main thread, through the completion. The platform layer
// implements it; the shell only calls it.
#pragma once

extern "C" {

// The response text belongs to the platform layer and lives only until the completion returns.
typedef void (*PlatformCompletion)(void* context, const char* response);

// Copies the request text, schedules the request on the main thread and returns at once.
void platform_request(const char* request, void* context, PlatformCompletion completion);

}
