// Feeds arbitrary bytes to the push reply collector and describes the resulting tunnel on a
// builder that accepts everything. The input is NUL-separated: first a profile text (its
// pull-filter, route-nopull and own routes), then one push reply message per piece.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ovpn/negotiation/PushReplyCollector.h"
#include "ovpn/negotiation/TunnelDescription.h"

namespace {

// Every method accepts what it is given and keeps nothing, so the builder never refuses any step
// of the tunnel description; only establish reports failure, with -1, and persist returns false.
class NullBuilder final : public ovpn::TunBuilderBase {
public:
    bool tun_builder_new() override { return true; }
    bool tun_builder_set_layer(int) override { return true; }
    bool tun_builder_set_remote_address(const std::string&, bool) override { return true; }
    bool tun_builder_add_address(const std::string&, int, const std::string&, bool, bool) override { return true; }
    bool tun_builder_reroute_gw(bool, bool, unsigned int) override { return true; }
    bool tun_builder_block_family(bool) override { return true; }
    bool tun_builder_add_route(const std::string&, int, int, bool) override { return true; }
    bool tun_builder_exclude_route(const std::string&, int, int, bool) override { return true; }
    bool tun_builder_set_dns_options(const ovpn::DnsOptions&) override { return true; }
    bool tun_builder_set_mtu(int) override { return true; }
    bool tun_builder_set_session_name(const std::string&) override { return true; }
    int tun_builder_establish() override { return -1; }
    bool tun_builder_persist() override { return false; }
    void tun_builder_teardown(bool) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    // Everything before the first NUL is the profile; with no NUL, find returns npos and substr(0,
    // npos) takes the whole input as profile text.
    const std::size_t end = input.find('\0');
    const ovpn::ProfileParse profile = ovpn::parseProfile(input.substr(0, end));
    // Without a NUL, nothing is left after the profile, so the collector gets no push reply
    // message at all.
    input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);

    using Collector = ovpn::negotiation::PushReplyCollector;
    Collector collector(profile.list);
    auto result = Collector::Result::needMore;
    // Pieces go to the collector until it answers anything but needMore or the input runs out;
    // empty pieces still reach it, so "p\0a\0\0b" gives profile "p" and messages "a", "" and "b".
    while (result == Collector::Result::needMore && !input.empty()) {
        const std::size_t cut = input.find('\0');
        result = collector.add(input.substr(0, cut));
        input = cut == std::string_view::npos ? std::string_view() : input.substr(cut + 1);
    }
    NullBuilder builder;
    (void)ovpn::negotiation::describeTunnel(collector.options(), profile.list, "198.51.100.7", false, builder);
    return 0;
}
