/*
 * Checks the command-line parser of the tunnel host. It covers the defaults with no arguments,
 * each option read into its own field, and --help being honored wherever it stands. It also runs
 * the built program to see that it prints kUsage and exits with 0, and checks that unknown or
 * incomplete arguments are refused. parseHostOptions returns a result that is false on refusal and
 * otherwise points to the parsed options.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <string>

#include <string_view>
#include <vector>

#include "tunnel/HostOptions.h"

namespace quorvi::tunnel {
namespace {

using Arguments = std::vector<std::string_view>;

// With no arguments, every path and choice takes its system default and no profile is connected.
TEST(HostOptions, DefaultsServeTheSystemSocket) {
    const auto options = parseHostOptions({});
    ASSERT_TRUE(options);
    EXPECT_EQ(options->socketPath, "/run/quorvi-vpn/tunnel.sock");
    EXPECT_EQ(options->statePath, "/run/quorvi-vpn/state/changes.json");
    EXPECT_EQ(options->dns, DnsChoice::automatic);
    EXPECT_EQ(options->resolvConfPath, "/etc/resolv.conf");
    EXPECT_FALSE(options->connectProfile);
    EXPECT_EQ(options->accessGroup, "quorvi-vpn");
}

// All options are given at once and each value must land in its own field; the loop then checks
// the two DNS words that the first part did not use.
TEST(HostOptions, ReadsEveryOption) {
    const Arguments arguments{"--socket", "/tmp/t/s.sock", "--state",   "/tmp/t/state.json", "--dns",
                              "resolv-conf", "--resolv-conf", "/tmp/t/resolv.conf", "--connect", "/tmp/p.ovpn",
                              "--credentials", "/tmp/c.json", "--group", "alice"};
    const auto options = parseHostOptions(arguments);
    ASSERT_TRUE(options);
    EXPECT_EQ(options->socketPath, "/tmp/t/s.sock");
    EXPECT_EQ(options->statePath, "/tmp/t/state.json");
    EXPECT_EQ(options->dns, DnsChoice::resolvConf);
    EXPECT_EQ(options->resolvConfPath, "/tmp/t/resolv.conf");
    EXPECT_EQ(options->connectProfile, "/tmp/p.ovpn");
    EXPECT_EQ(options->credentialsFile, "/tmp/c.json");
    EXPECT_EQ(options->accessGroup, "alice");
    for (const auto& [text, mode] : std::vector<std::pair<std::string_view, DnsChoice>>{
             {"resolved", DnsChoice::resolved}, {"none", DnsChoice::none}}) {
        const Arguments dns{"--dns", text};
        EXPECT_EQ(parseHostOptions(dns)->dns, mode) << text;
    }
}

// --help sets showUsage whether it comes first, last or before other options, and the parse
// succeeds instead of failing; without it showUsage stays false.
TEST(HostOptions, HelpAsksForTheUsageWherever) {
    for (const Arguments& arguments :
         std::vector<Arguments>{{"--help"}, {"--socket", "/tmp/t/s.sock", "--help"}, {"--help", "--dns", "none"}}) {
        const auto options = parseHostOptions(arguments);
        ASSERT_TRUE(options) << options.failure().description;
        EXPECT_TRUE(options->showUsage);
    }
    EXPECT_FALSE(parseHostOptions({})->showUsage);
}

TEST(HostOptions, TheProgramPrintsItsUsageForHelp) {
    // Runs the program named by QV_TUNNELD through the shell with stderr merged into stdout, so
    // usage text written to either stream is compared with kUsage.
    FILE* program = popen(QV_TUNNELD " --help 2>&1", "r");
    ASSERT_NE(program, nullptr);
    std::string output;
    char chunk[512];
    // fread is looped because one call may return only part of the output; it returns 0 at end of
    // file.
    for (std::size_t count; (count = fread(chunk, 1, sizeof chunk, program)) > 0;) output.append(chunk, count);
    const int status = pclose(program);
    EXPECT_EQ(output, kUsage);
    // pclose gives a wait status, so a normal exit must be confirmed before WEXITSTATUS is read.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A missing value, an unknown DNS word, an unknown option, --credentials given alone and a bare
// word are each refused.
TEST(HostOptions, RefusesWhatItDoesNotKnow) {
    for (const Arguments& arguments : std::vector<Arguments>{
             {"--socket"}, {"--dns", "dnsmasq"}, {"--verbose", "1"}, {"--credentials", "/tmp/c.json"}, {"extra"}}) {
        EXPECT_FALSE(parseHostOptions(arguments)) << arguments[0];
    }
}

}  // namespace
}  // namespace quorvi::tunnel
