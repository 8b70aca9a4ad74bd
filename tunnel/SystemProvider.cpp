// The host's real provider: a TUN device with its routes and DNS (tunnel/provider/), made for
// each tunnel and undone when that tunnel's session has ended.
#include "tunnel/SystemProvider.h"

#include <gio/gio.h>

#include "tunnel/provider/ChangeRecord.h"
#include "tunnel/provider/LinuxPacketTunnelProvider.h"

namespace quorvi::tunnel {
namespace {

// systemd-resolved owns its name on the system bus while it runs.
bool resolvedRuns() {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
    if (bus == nullptr) {
        g_clear_error(&error);
        return false;
    }
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner",
                                                  g_variant_new("(s)", "org.freedesktop.resolve1"), G_VARIANT_TYPE("(b)"),
                                                  G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
    // "b" writes a gboolean, four bytes: into a C++ bool it overwrote the stack.
    gboolean owned = FALSE;
    if (reply != nullptr) {
        g_variant_get(reply, "(b)", &owned);
        g_variant_unref(reply);
    }
    g_clear_error(&error);
    g_object_unref(bus);
    return owned != FALSE;
}

DnsMode dnsMode(DnsChoice choice) {
    switch (choice) {
        case DnsChoice::resolved: return DnsMode::resolved;
        case DnsChoice::resolvConf: return DnsMode::resolvConf;
        case DnsChoice::none: return DnsMode::none;
        case DnsChoice::automatic: break;
    }
    return resolvedRuns() ? DnsMode::resolved : DnsMode::resolvConf;
}

}  // namespace

ProviderFactory systemProviders(const HostOptions& options) {
    const ProviderOptions providerOptions{options.statePath, dnsMode(options.dns), options.resolvConfPath};
    return [providerOptions]() -> Result<ProvidedTunnel> {
        auto created = LinuxPacketTunnelProvider::create(providerOptions);
        if (!created) return created.failure();
        std::shared_ptr<LinuxPacketTunnelProvider> provider = std::move(created.value());
        // A failed undo keeps the state file, so the next start of the host tries again.
        return ProvidedTunnel{provider, [provider] { (void)provider->undo(); }};
    };
}

Result<void> recoverAfterCrash(const HostOptions& options) {
    return recoverAfterCrash(options.statePath, options.resolvConfPath);
}

}  // namespace quorvi::tunnel
