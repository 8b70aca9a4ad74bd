#include "tunnel/PolkitAuthority.h"

#include <gio/gio.h>

#include <utility>
#include <iostream>

namespace quorvi::tunnel {

namespace {

constexpr const char* kPolkitName = "org.freedesktop.PolicyKit1";
constexpr const char* kAuthorityPath = "/org/freedesktop/PolicyKit1/Authority";
constexpr const char* kAuthorityInterface = "org.freedesktop.PolicyKit1.Authority";
constexpr guint32 kNoInteraction = 0;

// Only silence is a failure. An error reply means that polkit does not decide here: nothing
// serves it on the bus, or it does not know the action (a host run from its build folder).
bool polkitDidNotAnswer(const GError* error) {
    return g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED) ||
           g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMEOUT);
}

GVariant* checkArguments(const char* action, const PeerProcess& process, uid_t uid) {
    GVariantBuilder details;
    g_variant_builder_init(&details, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&details, "{sv}", "pid", g_variant_new_uint32(static_cast<guint32>(process.pid)));
    g_variant_builder_add(&details, "{sv}", "start-time", g_variant_new_uint64(process.startTime));
    g_variant_builder_add(&details, "{sv}", "uid", g_variant_new_int32(static_cast<gint32>(uid)));
    return g_variant_new("((sa{sv})sa{ss}us)", "unix-process", &details, action, nullptr, kNoInteraction, "");
}

}  // namespace

struct PolkitAuthority::Check {
    // None once the authority has gone or the answer is given; the last completion frees the check.
    PolkitAuthority* authority = nullptr;
    GMainContext* context = nullptr;
    Done done;
    GCancellable* cancellable = g_cancellable_new();
    GSource* deadline = nullptr;
    GDBusConnection* bus = nullptr;
    GVariant* arguments = nullptr;

    ~Check() {
        if (deadline) {
            g_source_destroy(deadline);
            g_source_unref(deadline);
        }
        if (bus) {
            g_dbus_connection_close(bus, nullptr, nullptr, nullptr);
            g_object_unref(bus);
        }
        if (arguments) g_variant_unref(arguments);
        g_object_unref(cancellable);
    }
};

namespace {

void onReplied(GObject* source, GAsyncResult* result, gpointer data);

void onConnected(GObject*, GAsyncResult* result, gpointer data) {
    auto* check = static_cast<PolkitAuthority::Check*>(data);
    GError* error = nullptr;
    check->bus = g_dbus_connection_new_for_address_finish(result, &error);
    if (!check->authority) {
        g_clear_error(&error);
        delete check;
        return;
    }
    if (!check->bus) {
        // No system bus at all is the same as no polkit; one that did not answer in time is not.
        const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
        g_error_free(error);
        check->done(cancelled ? PolkitAuthority::Answer::failed : PolkitAuthority::Answer::absent);
        delete check;
        return;
    }
    g_main_context_push_thread_default(check->context);
    g_dbus_connection_call(check->bus, kPolkitName, kAuthorityPath, kAuthorityInterface, "CheckAuthorization",
                           std::exchange(check->arguments, nullptr), G_VARIANT_TYPE("((bba{ss}))"),
                           G_DBUS_CALL_FLAGS_NONE, static_cast<gint>(std::chrono::milliseconds(PolkitAuthority::kTimeout).count()),
                           check->cancellable, onReplied, check);
    g_main_context_pop_thread_default(check->context);
}

void onReplied(GObject* source, GAsyncResult* result, gpointer data) {
    auto* check = static_cast<PolkitAuthority::Check*>(data);
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (!check->authority) {
        g_clear_error(&error);
        if (reply) g_variant_unref(reply);
        delete check;
        return;
    }
    if (!reply) {
        const bool silent = polkitDidNotAnswer(error);
        std::cerr << "polkit: " << error->message << '\n';
        g_error_free(error);
        check->done(silent ? PolkitAuthority::Answer::failed : PolkitAuthority::Answer::absent);
        delete check;
        return;
    }
    gboolean authorized = FALSE;
    gboolean challenge = FALSE;
    g_variant_get(reply, "((bb@a{ss}))", &authorized, &challenge, nullptr);
    g_variant_unref(reply);
    check->done(authorized ? PolkitAuthority::Answer::authorized : PolkitAuthority::Answer::refused);
    delete check;
}

}  // namespace

PolkitAuthority::PolkitAuthority(GMainContext* context, std::string busAddress)
    : context_(context), busAddress_(std::move(busAddress)) {}

PolkitAuthority::~PolkitAuthority() {
    for (Check* check : checks_) {
        check->authority = nullptr;
        check->done = nullptr;
        g_cancellable_cancel(check->cancellable);
    }
}

void PolkitAuthority::check(const char* action, const PeerProcess& process, uid_t uid, Done done) {
    auto* check = new Check;
    check->authority = this;
    check->context = context_;
    check->arguments = g_variant_ref_sink(checkArguments(action, process, uid));
    // The answer comes once, from whichever ends first: the bus, polkitd or the deadline.
    check->done = [this, check, done = std::move(done)](Answer answer) {
        finish(check);
        done(answer);
    };
    checks_.push_back(check);

    check->deadline = g_timeout_source_new(static_cast<guint>(std::chrono::milliseconds(kTimeout).count()));
    g_source_set_callback(
        check->deadline, [](gpointer data) -> gboolean {
            g_cancellable_cancel(static_cast<Check*>(data)->cancellable);
            return G_SOURCE_REMOVE;
        },
        check, nullptr);
    g_source_attach(check->deadline, context_);

    // GIO delivers the completions on the thread-default context at the time of the call.
    g_main_context_push_thread_default(context_);
    g_dbus_connection_new_for_address(busAddress_.c_str(),
                                      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                      nullptr, check->cancellable, onConnected, check);
    g_main_context_pop_thread_default(context_);
}

void PolkitAuthority::finish(Check* check) {
    checks_.remove(check);
    check->authority = nullptr;
    if (check->deadline) {
        g_source_destroy(check->deadline);
        g_source_unref(std::exchange(check->deadline, nullptr));
    }
}

}  // namespace quorvi::tunnel
