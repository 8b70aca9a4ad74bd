/* The platform layer's one way in, callable from C. The request is a NUL-terminated JSON text
 * {"method": text, "params": object}; the completion is called exactly once, on the main thread,
 * with the caller's context and the response {"result": value} or {"error": message}, a text
 * valid only during the call. platform_request may be called from any thread; it copies the
 * request and returns at once. A caller on the main thread must never block waiting for the
 * completion: the request only runs once the main loop turns. */
#ifndef QUORVI_PLATFORM_REQUEST_H
#define QUORVI_PLATFORM_REQUEST_H

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*PlatformCompletion)(void* context, const char* response);

void platform_request(const char* request, void* context, PlatformCompletion completion);

#ifdef __cplusplus
}
#endif

#endif
