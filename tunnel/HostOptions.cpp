/*
 * Walks the arguments from left to right. `--help` takes no value, and every other name takes the
 * next argument as its value. A repeated option overrides its earlier value. The first unknown
 * name or missing value fails at once with code 1. Example: ["--dns", "none", "--help"] gives dns
 * none and showUsage true.
 */
#include "tunnel/HostOptions.h"

#include <string>

namespace quorvi::tunnel {
namespace {

constexpr const char* kOptionsDomain = "com.quorvi.vpn.tunnel-host.options";
constexpr const char* kNeedsValue = "The option needs a value: ";
constexpr const char* kUnknownOption = "Unknown option: ";
constexpr const char* kUnknownDnsMode = "--dns takes resolved, resolv-conf or none.";
constexpr const char* kCredentialsWithoutConnect = "--credentials goes with --connect.";

Failure optionFailure(std::string text) { return Failure{kOptionsDomain, 1, std::move(text)}; }

}  // namespace

Result<HostOptions> parseHostOptions(std::span<const std::string_view> arguments) {
    HostOptions options;
    for (std::size_t index = 0; index < arguments.size(); ++index) {
        const std::string_view name = arguments[index];
        if (name == "--help") {
            options.showUsage = true;
            continue;
        }
        // Checked before the name is looked up, so ["--bogus"] fails with "The option needs a
        // value: --bogus", not as an unknown option. The value is taken as is, so ["--socket",
        // "--help"] sets the socket path to "--help".
        if (index + 1 >= arguments.size()) return optionFailure(kNeedsValue + std::string(name));
        const std::string value(arguments[++index]);
        if (name == "--socket") {
            options.socketPath = value;
        } else if (name == "--state") {
            options.statePath = value;
        } else if (name == "--resolv-conf") {
            options.resolvConfPath = value;
        } else if (name == "--connect") {
            options.connectProfile = value;
        } else if (name == "--credentials") {
            options.credentialsFile = value;
        } else if (name == "--group") {
            options.accessGroup = value;
        } else if (name == "--dns") {
            // Any other word is refused, so there is no spelling that picks `automatic`
            // explicitly.
            if (value == "resolved") options.dns = DnsChoice::resolved;
            else if (value == "resolv-conf") options.dns = DnsChoice::resolvConf;
            else if (value == "none") options.dns = DnsChoice::none;
            else return optionFailure(kUnknownDnsMode);
        } else {
            return optionFailure(kUnknownOption + std::string(name));
        }
    }
    // Checked after the loop, so the order of --credentials and --connect does not matter.
    if (options.credentialsFile && !options.connectProfile) return optionFailure(kCredentialsWithoutConnect);
    return options;
}

}  // namespace quorvi::tunnel
