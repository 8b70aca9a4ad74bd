/*
 * End-to-end tests for runForeground that place a profile and a credentials file in a fresh
 * temporary folder and inject a scripted session plus a provider double. Each test fills the
 * session script or the provider refusal, calls run, then checks the exit code, what was written
 * to the output and error streams, and how many times the provider's undo callback fired.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "ovpn/ScriptedSession.h"
#include "system/PacketTunnelProviderDouble.h"
#include "system/TunnelHostProtocol.h"
#include "tunnel/ForegroundRun.h"
#include "tunnel/tests/HostHarness.h"

namespace quorvi::tunnel {
namespace {

namespace script = ovpn::script;

class ForegroundRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/quorvi-foreground-XXXXXX";
        // mkdtemp rewrites the trailing XXXXXX in pattern in place, so folder gets the directory
        // that was actually created.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
        profile = folder / "profile.ovpn";
        credentials = folder / "credentials.json";
        std::ofstream(profile) << testing::profileText();
        std::ofstream(credentials) << R"({"username":"alice","password":"p4ss-secret"})";
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    // A null credentialsFile lets a case run without a credentials path; the session factory
    // replays whatever steps hold when it is called.
    int run(std::optional<std::filesystem::path> credentialsFile) {
        return runForeground(
            profile, credentialsFile, [this] { return std::make_unique<ovpn::ScriptedSession>(steps, ovpn::ClientAPI::Status{}); },
            [this]() -> Result<ProvidedTunnel> {
                // Setting refusal makes the provider factory fail, which simulates a build without
                // a tunnel provider.
                if (refusal) return *refusal;
                // The undo callback only counts calls, so tests can check that routes and DNS are
                // restored exactly once.
                return ProvidedTunnel{std::make_shared<PacketTunnelProviderDouble>(), [this] { ++undos; }};
            },
            output, errors);
    }

    std::filesystem::path folder;
    std::filesystem::path profile;
    std::filesystem::path credentials;
    std::vector<ovpn::ScriptStep> steps;
    std::optional<Failure> refusal;
    int undos = 0;
    std::ostringstream output;
    std::ostringstream errors;
};

TEST_F(ForegroundRunTest, SigtermStopsTheSessionCleanly) {
    // The session asks for the stop itself, as a user's Ctrl-C or a service manager would.
    steps = {testing::establishAddress("10.8.0.2"), script::event("CONNECTED"),
             [](ovpn::ScriptContext&) { kill(getpid(), SIGTERM); }, script::awaitStop()};
    // By default SIGTERM kills the process, so getting here with exit code 0 means runForeground
    // caught the signal and stopped the session.
    EXPECT_EQ(run(credentials), 0);
    EXPECT_EQ(output.str(), "CONNECTED\ntunnel address 10.8.0.2\nSESSION_ENDED\n");
    EXPECT_EQ(errors.str(), "");
    EXPECT_EQ(undos, 1) << "routes and DNS restored";
}

TEST_F(ForegroundRunTest, AFailedSessionExitsNonZeroWithItsText) {
    steps = {script::event("AUTH_FAILED", true, true)};
    EXPECT_NE(run(credentials), 0);
    EXPECT_EQ(output.str(), "AUTH_FAILED\nSESSION_ENDED\n");
    EXPECT_EQ(errors.str(), "Connection failed (AUTH_FAILED).\n");
    // The password written in SetUp must never be echoed to standard output.
    EXPECT_EQ(output.str().find("p4ss-secret"), std::string::npos);
}

TEST_F(ForegroundRunTest, WhatCannotStartExitsNonZeroWithTheReason) {
    const std::filesystem::path notAnObject = folder / "array.json";
    std::ofstream(notAnObject) << "[1]";
    const std::filesystem::path badProfile = folder / "script.ovpn";
    std::ofstream(badProfile) << "client\ndev tun\nremote vpn.example.test\nup /bin/sh\n";

    struct Case {
        const char* label;
        std::filesystem::path profile;
        std::optional<std::filesystem::path> credentials;
        std::optional<Failure> providerRefusal;
        const char* text;
    };
    // Each case is expected to fail before a session starts, so nothing should reach output.
    for (const Case& c : std::vector<Case>{
             {"missing profile", folder / "none.ovpn", std::nullopt, std::nullopt, "No such file"},
             {"profile is a folder", folder, std::nullopt, std::nullopt, "Not a regular file"},
             {"credentials not an object", profile, notAnObject, std::nullopt, "does not hold a JSON object"},
             {"profile refused", badProfile, std::nullopt, std::nullopt, "Unsupported or unsafe profile directive"},
             {"no provider", profile, std::nullopt, Failure{"test", 1, "No tunnel provider in this build."},
              "No tunnel provider in this build."}}) {
        // The fixture is shared across loop iterations, so the streams, profile and refusal are
        // reset each time to keep one case's state from leaking into the next.
        errors.str("");
        output.str("");
        this->profile = c.profile;
        refusal = c.providerRefusal;
        EXPECT_EQ(run(c.credentials), 1) << c.label;
        EXPECT_NE(errors.str().find(c.text), std::string::npos) << c.label << ": " << errors.str();
        EXPECT_EQ(output.str(), "") << c.label;
    }
}

}  // namespace
}  // namespace quorvi::tunnel
