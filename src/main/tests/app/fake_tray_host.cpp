// A stand-in for a desktop's tray: a StatusNotifierWatcher on the session bus that reports a host
// as registered, so an AppIndicator item can be shown. It prints "ready" once it owns the
// watcher's name, "registered <sender> <path>" for each item, and
// "title <CLOCK_REALTIME ns> <title>" for each title an item shows, so a test or the start-up
// benchmark sees when the application has applied its first snapshot, and
// "icon <name> <theme path>" for each item's icon. With --stalled it never answers a property
// read of the watcher, as a watcher that hangs. Ends on SIGTERM or SIGINT.
#include <cstdio>
#include <ctime>
#include <string>

#include <gio/gio.h>
#include <glib-unix.h>

namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";

constexpr const char* kWatcherXml = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)";

struct Host {
    GMainLoop* loop = nullptr;
    bool nameLost = false;
    GPtrArray* items = g_ptr_array_new_with_free_func(g_free);
};

long long realtimeNs() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// Reads an item's title and reports it.
void reportTitle(GDBusConnection* bus, const char* sender, const char* path) {
    g_dbus_connection_call(
        bus, sender, path, "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", kItemInterface, "Title"),
        G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer) {
            GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
            if (!reply) return;
            long long at = realtimeNs();
            GVariant* value = nullptr;
            g_variant_get(reply, "(v)", &value);
            if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) {
                say("title " + std::to_string(at) + " " + g_variant_get_string(value, nullptr));
            }
            g_variant_unref(value);
            g_variant_unref(reply);
        },
        nullptr);
}

// Reads an item's icon name and theme path and reports them.
void reportIcon(GDBusConnection* bus, const char* sender, const char* path) {
    g_dbus_connection_call(
        bus, sender, path, "org.freedesktop.DBus.Properties", "GetAll", g_variant_new("(s)", kItemInterface),
        G_VARIANT_TYPE("(a{sv})"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer) {
            GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
            if (!reply) return;
            GVariant* properties = g_variant_get_child_value(reply, 0);
            const gchar* name = "";
            const gchar* themePath = "";
            g_variant_lookup(properties, "IconName", "&s", &name);
            g_variant_lookup(properties, "IconThemePath", "&s", &themePath);
            say(std::string("icon ") + name + " " + themePath);
            g_variant_unref(properties);
            g_variant_unref(reply);
        },
        nullptr);
}

// Drops every property read of the watcher: the caller waits for an answer that never comes.
GDBusMessage* dropPropertyReads(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer) {
    if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL &&
        g_strcmp0(g_dbus_message_get_interface(message), "org.freedesktop.DBus.Properties") == 0 &&
        g_strcmp0(g_dbus_message_get_path(message), kWatcherPath) == 0) {
        g_object_unref(message);
        return nullptr;
    }
    return message;
}

void onNewTitle(GDBusConnection* bus, const gchar* sender, const gchar* path, const gchar*, const gchar*, GVariant*,
                gpointer) {
    reportTitle(bus, sender, path);
}

void onMethod(GDBusConnection* bus, const gchar* sender, const gchar*, const gchar*, const gchar* method,
              GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* host = static_cast<Host*>(data);
    if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
        const gchar* service = nullptr;
        g_variant_get(parameters, "(&s)", &service);
        // Items name either their bus name or their object path on the caller's connection.
        const gchar* path = g_str_has_prefix(service, "/") ? service : "/StatusNotifierItem";
        g_ptr_array_add(host->items, g_strconcat(sender, path, nullptr));
        g_dbus_method_invocation_return_value(invocation, nullptr);
        g_dbus_connection_emit_signal(bus, nullptr, kWatcherPath, kWatcherName, "StatusNotifierItemRegistered",
                                      g_variant_new("(s)", service), nullptr);
        say(std::string("registered ") + sender + " " + path);
        g_dbus_connection_signal_subscribe(bus, sender, kItemInterface, "NewTitle", path, nullptr,
                                           G_DBUS_SIGNAL_FLAGS_NONE, onNewTitle, nullptr, nullptr);
        reportTitle(bus, sender, path);
        reportIcon(bus, sender, path);
        return;
    }
    // RegisterStatusNotifierHost: this process is the only host.
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* onProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GError**,
                     gpointer data) {
    auto* host = static_cast<Host*>(data);
    if (g_strcmp0(property, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
    if (g_strcmp0(property, "ProtocolVersion") == 0) return g_variant_new_int32(0);
    GVariantBuilder items;
    g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
    for (guint i = 0; i < host->items->len; ++i) {
        g_variant_builder_add(&items, "s", static_cast<const char*>(g_ptr_array_index(host->items, i)));
    }
    return g_variant_builder_end(&items);
}

}  // namespace

int main(int argc, char** argv) {
    Host host;
    host.loop = g_main_loop_new(nullptr, FALSE);
    GError* error = nullptr;
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kWatcherXml, &error);
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        std::fprintf(stderr, "no session bus: %s\n", error->message);
        return 1;
    }
    if (argc > 1 && g_strcmp0(argv[1], "--stalled") == 0) {
        g_dbus_connection_add_filter(bus, dropPropertyReads, nullptr, nullptr);
    }
    static const GDBusInterfaceVTable vtable{onMethod, onProperty, nullptr, {}};
    if (!g_dbus_connection_register_object(bus, kWatcherPath, node->interfaces[0], &vtable, &host, nullptr, &error)) {
        std::fprintf(stderr, "cannot export the watcher: %s\n", error->message);
        return 1;
    }
    g_bus_own_name_on_connection(
        bus, kWatcherName, G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
        [](GDBusConnection*, const gchar*, gpointer) { say("ready"); },
        [](GDBusConnection*, const gchar*, gpointer data) {
            std::fprintf(stderr, "the watcher's name is taken\n");
            auto* host = static_cast<Host*>(data);
            host->nameLost = true;
            g_main_loop_quit(host->loop);
        },
        &host, nullptr);
    for (int signal : {SIGTERM, SIGINT}) {
        g_unix_signal_add(signal, [](gpointer loop) { g_main_loop_quit(static_cast<GMainLoop*>(loop)); return G_SOURCE_REMOVE; },
                          host.loop);
    }
    g_main_loop_run(host.loop);
    g_dbus_node_info_unref(node);
    g_object_unref(bus);
    return host.nameLost ? 1 : 0;
}
