/*
 * Checks StatusRecord, a JSON status object changed through setters and merges. Each change is
 * applied to a record with every key filled, and the whole result is compared as text with the
 * expected object. This pins which keys each call touches and which it leaves alone, and how
 * showsConnected reads the phase.
 */
#include <gtest/gtest.h>

#include <functional>

#include "platform/connection/StatusRecord.h"

namespace quorvi {
namespace {

using nlohmann::json;

// A record that has been through a connection: every key holds something a change could clear.
StatusRecord usedRecord() {
    StatusRecord record(1000.0);
    // mergeStatistics keeps keys that no setter names, such as peer, so the record holds ten keys.
    record.mergeStatistics(json::object_t{{"bytesIn", 10}, {"bytesOut", 20}, {"tunnelAddress", "10.8.0.2"},
                                          {"routeScope", "all traffic"}, {"timestamp", 2000.5}, {"peer", "x"}});
    record.setPhase("connected");
    record.setProfileId("P1");
    record.setConnectedAt(1500.25);
    record.setMessage("shown");
    return record;
}

// The expected json of usedRecord, including the merged peer key.
const json kUsed = {{"phase", "connected"},  {"profileId", "P1"},          {"connectedAt", 1500.25},
                    {"bytesIn", 10},         {"bytesOut", 20},             {"timestamp", 2000.5},
                    {"tunnelAddress", "10.8.0.2"}, {"routeScope", "all traffic"}, {"message", "shown"},
                    {"peer", "x"}};

// Overlays changes onto a copy. A null value sets the key to null rather than removing it, so an
// expected null means a key that is present and null.
json with(json record, const json& changes) {
    for (const auto& [key, value] : changes.items()) record[key] = value;
    return record;
}

TEST(StatusRecord, EachChangeLeavesExactlyItsKeys) {
    struct Case {
        const char* name;
        std::function<void(StatusRecord&)> change;
        json changed;  // the keys that differ from the used record afterwards
    };
    // beginConnecting resets both byte counters to integer 0 and sets connectedAt to null, besides
    // the new profile, phase and message. tunnelAddress, routeScope, timestamp and peer stay as
    // they were.
    const Case cases[] = {
        {"begin connecting",
         [](StatusRecord& r) { r.beginConnecting("P2", "Contacting"); },
         {{"profileId", "P2"}, {"phase", "connecting"}, {"message", "Contacting"}, {"bytesIn", 0}, {"bytesOut", 0},
          {"connectedAt", nullptr}}},
        {"forget the tunnel address", [](StatusRecord& r) { r.forgetTunnelAddress(); }, {{"tunnelAddress", ""}}},
        {"phase", [](StatusRecord& r) { r.setPhase("disconnecting"); }, {{"phase", "disconnecting"}}},
        {"message", [](StatusRecord& r) { r.setMessage(""); }, {{"message", ""}}},
        {"failure", [](StatusRecord& r) { r.showFailure("It failed."); },
         {{"phase", "error"}, {"message", "It failed."}}},
        {"no profile", [](StatusRecord& r) { r.setProfileId(nullptr); }, {{"profileId", nullptr}}},
        {"profile as found", [](StatusRecord& r) { r.setProfileId(7); }, {{"profileId", 7}}},
        {"connected date", [](StatusRecord& r) { r.setConnectedAt(3000.75); }, {{"connectedAt", 3000.75}}},
        {"timestamp", [](StatusRecord& r) { r.setTimestamp(4000.0); }, {{"timestamp", 4000.0}}},
        {"statistics replace, add and keep",
         [](StatusRecord& r) {
             // The merge overwrites bytesIn, adds latency as a present null and replaces peer with
             // an array. Every other key is left alone, and an empty merge changes nothing.
             r.mergeStatistics(json::object_t{{"bytesIn", 11}, {"latency", nullptr}, {"peer", json::array()}});
         },
         {{"bytesIn", 11}, {"latency", nullptr}, {"peer", json::array()}}},
        {"empty statistics", [](StatusRecord& r) { r.mergeStatistics({}); }, json::object()},
    };
    for (const auto& c : cases) {
        StatusRecord record = usedRecord();
        // Precondition: each case starts from exactly kUsed, so any difference afterwards comes
        // from the change alone.
        ASSERT_EQ(record.json().dump(), kUsed.dump());
        c.change(record);
        // Compared as text, so that 0 and 0.0, or null and absent, count as different.
        EXPECT_EQ(record.json().dump(), with(kUsed, c.changed).dump()) << c.name;
    }
}

TEST(StatusRecord, OnlyThePhaseTextConnectedShowsConnected) {
    // Only the exact string "connected" counts. A number or null phase is simply not connected.
    const std::pair<json, bool> cases[] = {
        {"connected", true}, {"connecting", false}, {"error", false}, {3, false}, {nullptr, false},
    };
    for (const auto& [phase, shows] : cases) {
        StatusRecord record(0.0);
        // Setting phase through mergeStatistics lets the test store a value of any JSON type
        // there.
        record.mergeStatistics(json::object_t{{"phase", phase}});
        EXPECT_EQ(record.showsConnected(), shows) << phase.dump();
    }
}

}  // namespace
}  // namespace quorvi
