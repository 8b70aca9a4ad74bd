// An engine running scripted sessions for a provider double, its main queue run by the test
// thread, and a log of everything the host sees: events, start and stop completions; beside it,
// the lines of the engine's own log.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/QVOpenVPN.h"
#include "ovpn/PacketFraming.h"
#include "ovpn/ScriptedSession.h"
#include "system/PacketTunnelProviderDouble.h"
#include "system/PlainMainQueue.h"

namespace quorvi::testing {

inline std::string profileText() {
    std::ifstream in(std::string(QV_SOURCE_DIR) + "/tests/fixtures/profiles/user-pass.ovpn", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Something one thread waits for and another makes happen, at most once.
// Runs the main queue, its clock moving 100 ms at a time, until `condition` holds; false when it
// still does not after a generous real time.
inline bool pumpMainQueueUntil(PlainMainQueue& mainQueue, const std::function<bool()>& condition,
                               std::chrono::seconds patience = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    for (;;) {
        mainQueue.runUntilIdle();
        if (condition()) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        mainQueue.advance(std::chrono::milliseconds(100));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

class Signal {
public:
    void set() {
        std::call_once(once_, [this] { promise_.set_value(); });
    }
    bool wait(std::chrono::milliseconds patience = std::chrono::seconds(10)) const {
        return future_.wait_for(patience) == std::future_status::ready;
    }
    bool isSet() const { return wait(std::chrono::milliseconds(0)); }
    // A script step that sets it, and one that waits for it.
    ovpn::ScriptStep setStep() {
        return [this](ovpn::ScriptContext&) { set(); };
    }
    ovpn::ScriptStep waitStep() {
        return [this](ovpn::ScriptContext&) { wait(); };
    }

private:
    std::once_flag once_;
    std::promise<void> promise_;
    std::shared_future<void> future_ = promise_.get_future().share();
};

class EngineHarness {
public:
    // Without `sessions`, each session runs `steps` and ends with `end`.
    explicit EngineHarness(SessionFactory sessions = nullptr) {
        if (!sessions) sessions = [this] { return std::make_unique<ovpn::ScriptedSession>(steps, end); };
        engine = QVOpenVPN::create(
            mainQueue, std::move(sessions),
            [this](const std::string& line) {
                std::lock_guard lock(engineLogMutex_);
                engineLog_.push_back(line);
            });
        engine->setEventHandler([this](const std::string& name, bool error, bool fatal) {
            record("event " + name + (error ? " error" : "") + (fatal ? " fatal" : ""));
        });
    }

    ~EngineHarness() {
        if (engine && engine->running()) {
            engine->stop([] {});
            pumpUntil([&] { return !engine->running(); });
        }
    }

    void start(nlohmann::json credentials = nlohmann::json::object(), bool reconnect = true) {
        engine->start(profile, std::move(credentials), provider, reconnect, [this](std::optional<EngineError> error) {
            record(error ? "start failed: " + error->description : "started");
        });
    }

    void stop() {
        engine->stop([this] { record("stopped"); });
    }

    bool pumpUntil(const std::function<bool()>& condition, std::chrono::seconds patience = std::chrono::seconds(10)) {
        return pumpMainQueueUntil(mainQueue, condition, patience);
    }

    bool sawEntry(const std::string& entry) {
        return std::find(log.begin(), log.end(), entry) != log.end();
    }
    bool pumpUntilLogged(const std::string& entry, std::chrono::seconds patience = std::chrono::seconds(10)) {
        return pumpUntil([&] { return sawEntry(entry); }, patience);
    }
    bool runToEnd() { return pumpUntilLogged("event SESSION_ENDED"); }

    // The engine's log so far, from whichever threads wrote it.
    std::vector<std::string> engineLog() const {
        std::lock_guard lock(engineLogMutex_);
        return engineLog_;
    }

    PlainMainQueue mainQueue;
    std::shared_ptr<PacketTunnelProviderDouble> provider = std::make_shared<PacketTunnelProviderDouble>();
    std::string profile = profileText();
    std::vector<ovpn::ScriptStep> steps;
    ovpn::ClientAPI::Status end;
    std::shared_ptr<QVOpenVPN> engine;
    // Written on the main queue only, which the test thread runs.
    std::vector<std::string> log;

private:
    void record(std::string entry) { log.push_back(std::move(entry)); }

    mutable std::mutex engineLogMutex_;
    std::vector<std::string> engineLog_;
};

}  // namespace quorvi::testing
