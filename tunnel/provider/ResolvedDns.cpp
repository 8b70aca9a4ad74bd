/*
 * Sets the tunnel link's DNS in systemd-resolved through its Manager on the system D-Bus. apply
 * makes three calls in order: SetLinkDNS with the servers that parse, SetLinkDomains with the list
 * from resolvedDomains, and SetLinkDefaultRoute, which is true only when that list holds the
 * catch-all "." domain. The first failing call stops the rest. noteChanges only records the link
 * index. The record later calls revertResolvedLink, which skips a link that no longer exists.
 */
#include "tunnel/provider/ResolvedDns.h"

#include <gio/gio.h>
#include <net/if.h>

#include <algorithm>

#include "tunnel/provider/IpAddress.h"
#include "tunnel/provider/ResolvConf.h"

namespace quorvi::tunnel {
namespace {

constexpr const char* kResolvedDomain = "com.quorvi.vpn.tunnel.resolved";
// As a routing-only domain, "." sends queries for every name to this link's servers.
constexpr const char* kRoutingEverything = ".";

// Calls one method of resolved's manager; `arguments` is consumed.
Result<void> callManager(const char* method, GVariant* arguments) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
    if (bus == nullptr) {
        // Sinking and then releasing the floating argument frees it on this early return too, as
        // the caller's contract says it is consumed.
        g_variant_unref(g_variant_ref_sink(arguments));
        Failure failure{kResolvedDomain, error->code, std::string("The system bus is not reachable: ") + error->message};
        g_error_free(error);
        return failure;
    }
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.resolve1", "/org/freedesktop/resolve1",
                                                  "org.freedesktop.resolve1.Manager", method, arguments, nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    g_object_unref(bus);
    if (reply == nullptr) {
        Failure failure{kResolvedDomain, error->code, std::string("systemd-resolved refused ") + method + ": " + error->message};
        g_error_free(error);
        return failure;
    }
    g_variant_unref(reply);
    return {};
}

GVariant* serversArgument(int index, const std::vector<std::string>& servers) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iay)"));
    for (const std::string& text : servers) {
        const auto address = parseIpAddress(text);
        if (!address) continue;
        // The address bytes become an "ay" array of size() one-byte elements, paired with the
        // address family, as resolved expects.
        GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, address->bytes.data(), address->size(), 1);
        g_variant_builder_add(&builder, "(i@ay)", address->family, bytes);
    }
    // The builder's array is closed into the argument tuple here, after the link index.
    return g_variant_new("(ia(iay))", index, &builder);
}

GVariant* domainsArgument(int index, const std::vector<std::pair<std::string, bool>>& domains) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a(sb)"));
    for (const auto& [domain, routingOnly] : domains) g_variant_builder_add(&builder, "(sb)", domain.c_str(), routingOnly);
    return g_variant_new("(ia(sb))", index, &builder);
}

}  // namespace

std::vector<std::pair<std::string, bool>> resolvedDomains(const DNSSettings& settings, bool redirectsAll) {
    std::vector<std::pair<std::string, bool>> domains;
    // A tunnel that redirects all traffic starts out wanting the catch-all domain.
    bool everything = redirectsAll;
    for (const std::string& domain : settings.searchDomains) {
        // The false flag keeps each search domain usable both for search and for routing.
        if (isPlainDomainName(domain)) domains.emplace_back(domain, false);
    }
    for (const std::string& domain : settings.matchDomains) {
        // An empty match domain stands for every name, so it becomes "." at the end instead of an
        // entry of its own.
        if (domain.empty()) {
            everything = true;
            continue;
        }
        // A search domain routes its queries too; listed again as routing-only, it would lose
        // its search use, since resolved keeps the last flag given for a name.
        const bool searched = std::any_of(domains.begin(), domains.end(), [&](const auto& listed) {
            return !listed.second && listed.first == domain;
        });
        // For example, search "corp.example" with match domains "corp.example" and "" gives
        // ("corp.example", false) and (".", true).
        if (!searched && isPlainDomainName(domain)) domains.emplace_back(domain, true);
    }
    if (everything) domains.emplace_back(kRoutingEverything, true);
    return domains;
}

Result<void> revertResolvedLink(int interfaceIndex) {
    // resolved drops the settings of a link when the link goes (the tunnel closed, the host
    // crashed), and then has no link of that number to revert.
    char name[IF_NAMESIZE];
    // A missing interface index counts as already reverted and returns success, so an undo after a
    // crash does not fail.
    if (if_indextoname(static_cast<unsigned>(interfaceIndex), name) == nullptr) return {};
    return callManager("RevertLink", g_variant_new("(i)", interfaceIndex));
}

Result<void> ResolvedDns::noteChanges(const DNSSettings&, int tunnelIndex, ChangeRecord& record) {
    record.noteResolvedLink(tunnelIndex);
    return {};
}

Result<void> ResolvedDns::apply(const DNSSettings& settings, int tunnelIndex, bool redirectsAll) {
    const auto domains = resolvedDomains(settings, redirectsAll);
    const bool defaultRoute = std::any_of(domains.begin(), domains.end(),
                                          [](const auto& domain) { return domain.first == kRoutingEverything; });
    // The servers go first. A failure in any call leaves the later settings unapplied, and the
    // error is returned.
    if (auto done = callManager("SetLinkDNS", serversArgument(tunnelIndex, settings.servers)); !done) return done;
    if (auto done = callManager("SetLinkDomains", domainsArgument(tunnelIndex, domains)); !done) return done;
    // Without the catch-all domain, the link is not a default route, so queries outside its
    // domains use the other links.
    return callManager("SetLinkDefaultRoute", g_variant_new("(ib)", tunnelIndex, defaultRoute));
}

}  // namespace quorvi::tunnel
