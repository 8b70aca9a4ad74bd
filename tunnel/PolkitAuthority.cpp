#include "tunnel/PolkitAuthority.h"

#include <gio/gio.h>

#include <cstring>
#include <iostream>
#include <memory>
#include <utility>

namespace quorvi::tunnel {

namespace {

constexpr const char* kPolkitName = "org.freedesktop.PolicyKit1";
constexpr const char* kAuthorityPath = "/org/freedesktop/PolicyKit1/Authority";
constexpr const char* kAuthorityInterface = "org.freedesktop.PolicyKit1.Authority";
// polkitd's one error for most failures, an action it does not know among them.
constexpr const char* kPolkitFailed = "org.freedesktop.PolicyKit1.Error.Failed";
constexpr guint32 kNoInteraction = 0;

struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct VariantUnref {
    void operator()(GVariant* value) const { g_variant_unref(value); }
};
struct SourceDrop {
    void operator()(GSource* source) const {
        g_source_destroy(source);
        g_source_unref(source);
    }
};
struct BusClose {
    void operator()(GDBusConnection* bus) const {
        g_dbus_connection_close(bus, nullptr, nullptr, nullptr);
        g_object_unref(bus);
    }
};

// Only silence is a failure: the check may be made again.
bool polkitDidNotAnswer(const GError* error) {
    return g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED) ||
           g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMEOUT);
}

bool isPolkitFailure(const GError* error) {
    g_autofree gchar* name = g_dbus_error_get_remote_error(error);
    return name && std::strcmp(name, kPolkitFailed) == 0;
}

GVariant* checkArguments(const char* action, const PeerProcess& process, uid_t uid) {
    GVariantBuilder details;
    g_variant_builder_init(&details, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&details, "{sv}", "pid", g_variant_new_uint32(static_cast<guint32>(process.pid)));
    g_variant_builder_add(&details, "{sv}", "start-time", g_variant_new_uint64(process.startTime));
    g_variant_builder_add(&details, "{sv}", "uid", g_variant_new_int32(static_cast<gint32>(uid)));
    return g_variant_new("((sa{sv})sa{ss}us)", "unix-process", &details, action, nullptr, kNoInteraction, "");
}

// Whether EnumerateActions' reply lists `action`.
bool listsAction(GVariant* reply, const std::string& action) {
    g_autoptr(GVariant) actions = g_variant_get_child_value(reply, 0);
    const gsize count = g_variant_n_children(actions);
    for (gsize index = 0; index < count; ++index) {
        g_autoptr(GVariant) description = g_variant_get_child_value(actions, index);
        const gchar* id = nullptr;
        g_variant_get_child(description, 0, "&s", &id);
        if (action == id) return true;
    }
    return false;
}

}  // namespace

// Each step's completion owns the check: it hands it on to the next step or frees it.
struct PolkitAuthority::Check {
    // None once the authority has gone or the answer is given.
    PolkitAuthority* authority = nullptr;
    GMainContext* context = nullptr;
    Done done;
    std::string action;
    std::unique_ptr<GCancellable, ObjectUnref> cancellable{g_cancellable_new()};
    std::unique_ptr<GSource, SourceDrop> deadline;
    std::unique_ptr<GDBusConnection, BusClose> bus;
    std::unique_ptr<GVariant, VariantUnref> arguments;
};

namespace {

using Check = PolkitAuthority::Check;
using Answer = PolkitAuthority::Answer;
using OwnedCheck = std::unique_ptr<Check>;

// Calls `method` of polkit's authority; `onReply` gets the check back.
void callAuthority(OwnedCheck check, const char* method, GVariant* arguments, const GVariantType* replyType,
                   GAsyncReadyCallback onReply) {
    // GIO delivers the completion on the thread-default context at the time of the call.
    GMainContext* context = check->context;
    GDBusConnection* bus = check->bus.get();
    GCancellable* cancellable = check->cancellable.get();
    g_main_context_push_thread_default(context);
    g_dbus_connection_call(bus, kPolkitName, kAuthorityPath, kAuthorityInterface, method, arguments, replyType,
                           G_DBUS_CALL_FLAGS_NONE,
                           static_cast<gint>(std::chrono::milliseconds(PolkitAuthority::kTimeout).count()), cancellable,
                           onReply, check.release());
    g_main_context_pop_thread_default(context);
}

void onActionsListed(GObject* source, GAsyncResult* result, gpointer data) {
    const OwnedCheck check(static_cast<Check*>(data));
    g_autoptr(GError) error = nullptr;
    g_autoptr(GVariant) reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (!check->authority) return;
    if (!reply) {
        std::cerr << "polkit: " << error->message << '\n';
        return check->done(polkitDidNotAnswer(error) ? Answer::failed : Answer::unchecked);
    }
    // An action that polkitd does not know leaves the decision to the host (one run from its build
    // folder); any other failure of the check is a refusal.
    check->done(listsAction(reply, check->action) ? Answer::unchecked : Answer::absent);
}

void onReplied(GObject* source, GAsyncResult* result, gpointer data) {
    OwnedCheck check(static_cast<Check*>(data));
    g_autoptr(GError) error = nullptr;
    g_autoptr(GVariant) reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (!check->authority) return;
    if (reply) {
        gboolean authorized = FALSE;
        gboolean challenge = FALSE;
        g_variant_get(reply, "((bb@a{ss}))", &authorized, &challenge, nullptr);
        return check->done(authorized ? Answer::authorized : Answer::refused);
    }
    std::cerr << "polkit: " << error->message << '\n';
    if (polkitDidNotAnswer(error)) return check->done(Answer::failed);
    if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN)) return check->done(Answer::absent);
    // polkitd says only "failed" both for an action it does not know and for other faults; its
    // list of actions tells them apart.
    if (isPolkitFailure(error)) {
        return callAuthority(std::move(check), "EnumerateActions", g_variant_new("(s)", ""),
                             G_VARIANT_TYPE("(a(ssssssuuua{ss}))"), onActionsListed);
    }
    // Above all a subject that polkitd could not inspect: a process gone while another holds
    // its connection.
    check->done(Answer::unchecked);
}

void onConnected(GObject*, GAsyncResult* result, gpointer data) {
    OwnedCheck check(static_cast<Check*>(data));
    g_autoptr(GError) error = nullptr;
    check->bus.reset(g_dbus_connection_new_for_address_finish(result, &error));
    if (!check->authority) return;
    if (!check->bus) {
        // No system bus at all is the same as no polkit; one that did not answer in time is not.
        const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
        return check->done(cancelled ? Answer::failed : Answer::absent);
    }
    GVariant* arguments = check->arguments.release();
    callAuthority(std::move(check), "CheckAuthorization", arguments, G_VARIANT_TYPE("((bba{ss}))"), onReplied);
}

}  // namespace

PolkitAuthority::PolkitAuthority(GMainContext* context, std::string busAddress)
    : context_(context), busAddress_(std::move(busAddress)) {}

PolkitAuthority::~PolkitAuthority() {
    for (Check* check : checks_) {
        check->authority = nullptr;
        check->done = nullptr;
        g_cancellable_cancel(check->cancellable.get());
    }
}

void PolkitAuthority::check(const char* action, const PeerProcess& process, uid_t uid, Done done) {
    auto check = std::make_unique<Check>();
    check->authority = this;
    check->context = context_;
    check->action = action;
    check->arguments.reset(g_variant_ref_sink(checkArguments(action, process, uid)));
    // The answer comes once, from whichever ends first: the bus, polkitd or the deadline.
    check->done = [this, check = check.get(), done = std::move(done)](Answer answer) {
        finish(check);
        done(answer);
    };
    checks_.push_back(check.get());

    check->deadline.reset(g_timeout_source_new(static_cast<guint>(std::chrono::milliseconds(kTimeout).count())));
    g_source_set_callback(
        check->deadline.get(),
        [](gpointer cancellable) -> gboolean {
            g_cancellable_cancel(static_cast<GCancellable*>(cancellable));
            return G_SOURCE_REMOVE;
        },
        check->cancellable.get(), nullptr);
    g_source_attach(check->deadline.get(), context_);

    // GIO delivers the completions on the thread-default context at the time of the call.
    GCancellable* cancellable = check->cancellable.get();
    g_main_context_push_thread_default(context_);
    g_dbus_connection_new_for_address(busAddress_.c_str(),
                                      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                      nullptr, cancellable, onConnected, check.release());
    g_main_context_pop_thread_default(context_);
}

void PolkitAuthority::finish(Check* check) {
    checks_.remove(check);
    check->authority = nullptr;
    check->deadline.reset();
}

}  // namespace quorvi::tunnel
