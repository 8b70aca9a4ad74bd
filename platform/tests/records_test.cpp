/*
 * Checks the JSON coding of the stored records. decodeJSON reads a VPNProfile, Preferences or
 * record list into a result that holds either the value or a failure with a domain and a
 * description. toJSONObject writes a record back into a json value in the same way. Written output
 * is compared with fixed objects, which pins the exact key set, the type each key must hold and
 * which keys may be left out. The Clock tests check epochMilliseconds and now, and the last test
 * checks the description of AppFailure.
 */
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/records/ActivityEntry.h"
#include "platform/records/AppFailure.h"
#include "platform/records/Clock.h"
#include "platform/records/JSONCoding.h"
#include "platform/records/Preferences.h"
#include "platform/records/VPNProfile.h"

namespace quorvi {
namespace {

using nlohmann::json;

// Builds a new, fully valid object on each call. Tests change their own copy, and a fresh call
// also serves as the expected result of writing.
json profileObject() {
    return json::parse(R"({"id":"0F6A5D3C-1B2E-4C7D-9A8B-112233445566","name":"Office","host":"vpn.example.com",
        "port":"1194","protocol":"udp","requiresCredentials":true,"requiresKeyPassword":false,
        "challenge":"","scope":"Server-defined routes",
        "fingerprint":"9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08","createdAt":1700000000123.25})");
}

TEST(VPNProfileJSON, ReadsAllElevenKeysAndWritesExactlyThoseBack) {
    json object = profileObject();
    // An unknown key must be read without failure and dropped on write, because the written object
    // is compared with the eleven-key original.
    object["notes"] = "kept by another version";

    auto profile = decodeJSON<VPNProfile>(object);
    ASSERT_TRUE(profile.ok()) << profile.failure().description;
    EXPECT_EQ(profile->name, "Office");
    EXPECT_EQ(profile->port, "1194");
    EXPECT_TRUE(profile->requiresCredentials);
    // The fractional milliseconds survive decoding, so createdAt keeps the .25 instead of being
    // rounded to a whole number.
    EXPECT_EQ(profile->createdAt, 1700000000123.25);

    auto written = toJSONObject(*profile);
    ASSERT_TRUE(written.ok());
    EXPECT_EQ(*written, profileObject());
}

TEST(VPNProfileJSON, CreatedAtAcceptsAnyNumber) {
    // Integer, negative and fractional JSON numbers all decode. Comparing with get<double>() means
    // an integer such as 1700000000000 is read as 1700000000000.0.
    for (const json& number : {json(1700000000000), json(-5), json(0.5)}) {
        json object = profileObject();
        object["createdAt"] = number;
        auto profile = decodeJSON<VPNProfile>(object);
        ASSERT_TRUE(profile.ok()) << number;
        EXPECT_EQ(profile->createdAt, number.get<double>());
    }
}

TEST(VPNProfileJSON, EveryKeyIsRequiredWithItsType) {
    const std::vector<std::string> keys = {"id", "name", "host", "port", "protocol", "requiresCredentials",
                                           "requiresKeyPassword", "challenge", "scope", "fingerprint", "createdAt"};
    for (const auto& key : keys) {
        json missing = profileObject();
        missing.erase(key);
        json null = profileObject();
        null[key] = nullptr;
        // A removed key and a null value must both fail. The json.exception text and
        // kJSONErrorDomain show that the failure comes from the JSON library.
        for (const json& object : {missing, null}) {
            auto profile = decodeJSON<VPNProfile>(object);
            ASSERT_FALSE(profile.ok()) << object;
            EXPECT_EQ(profile.failure().domain, kJSONErrorDomain);
            EXPECT_NE(profile.failure().description.find("json.exception"), std::string::npos);
        }
    }

    struct WrongType { const char* key; json value; };
    // Nothing is coerced. A numeric port, a 1 or "false" where a boolean belongs, a string or
    // boolean createdAt, and an array or object where text belongs are each rejected.
    const WrongType cases[] = {
        {"port", 1194},
        {"requiresCredentials", 1},
        {"requiresKeyPassword", "false"},
        {"createdAt", "1700000000000"},
        {"createdAt", true},
        {"name", json::array({"Office"})},
        {"fingerprint", json::object()},
    };
    for (const auto& c : cases) {
        json object = profileObject();
        object[c.key] = c.value;
        auto profile = decodeJSON<VPNProfile>(object);
        EXPECT_FALSE(profile.ok()) << c.key << " = " << c.value;
    }

    // A top-level array is not an object, so decoding fails.
    auto notAnObject = decodeJSON<VPNProfile>(json::array());
    EXPECT_FALSE(notAnObject.ok());
}

TEST(VPNProfileJSON, MissingKeyFailureIsTheReadersOwnText) {
    json object = profileObject();
    object.erase("scope");
    auto profile = decodeJSON<VPNProfile>(object);
    ASSERT_FALSE(profile.ok());
    // The description is the JSON library's exception message, passed on unchanged with its error
    // id 403 and the name of the missing key.
    EXPECT_EQ(profile.failure().description, "[json.exception.out_of_range.403] key 'scope' not found");
}

TEST(VPNProfileJSON, ValuesAreNotCheckedWhenRead) {
    json object = profileObject();
    // Reading checks only presence and type. A 200-character name and a fingerprint that is not a
    // hex digest are both accepted.
    object["name"] = std::string(200, 'x');
    object["fingerprint"] = "not a digest";
    EXPECT_TRUE(decodeJSON<VPNProfile>(object).ok());
}

TEST(PreferencesJSON, DefaultsGiveExactlyFourKeys) {
    // A default Preferences writes these four values. connectionAnimation is left out when it
    // holds no value.
    auto written = toJSONObject(Preferences{});
    ASSERT_TRUE(written.ok());
    EXPECT_EQ(*written, json::parse(R"({"appearance":"light","launchAtLogin":false,"reconnect":true,"showMenuBar":true})"));
}

TEST(PreferencesJSON, ConnectionAnimationAbsentOrNullReadsAsAbsentAndIsNotWritten) {
    for (const char* text : {
             R"({"appearance":"dark","launchAtLogin":true,"reconnect":false,"showMenuBar":false})",
             R"({"appearance":"dark","launchAtLogin":true,"reconnect":false,"showMenuBar":false,"connectionAnimation":null})",
         }) {
        // An absent key and an explicit null both decode to an empty optional. Writing never emits
        // a null for it, so the output has exactly the four required keys.
        auto preferences = decodeJSON<Preferences>(json::parse(text));
        ASSERT_TRUE(preferences.ok()) << text;
        EXPECT_FALSE(preferences->connectionAnimation.has_value());
        auto written = toJSONObject(*preferences);
        ASSERT_TRUE(written.ok());
        EXPECT_FALSE(written->contains("connectionAnimation")) << *written;
        EXPECT_EQ(written->size(), 4u);
        EXPECT_EQ((*written)["appearance"], "dark");
    }
}

TEST(PreferencesJSON, PresentValuesAreKeptAsTheyAre) {
    // Values are not limited to a known set: the appearance "sepia" is kept. The unknown key
    // "extra" is read without failure and is not written back.
    auto preferences = decodeJSON<Preferences>(json::parse(
        R"({"appearance":"sepia","launchAtLogin":false,"reconnect":true,"showMenuBar":true,"connectionAnimation":"off","extra":1})"));
    ASSERT_TRUE(preferences.ok());
    EXPECT_EQ(preferences->appearance, "sepia");
    EXPECT_EQ(preferences->connectionAnimation, "off");
    auto written = toJSONObject(*preferences);
    ASSERT_TRUE(written.ok());
    EXPECT_EQ(*written, json::parse(
        R"({"appearance":"sepia","launchAtLogin":false,"reconnect":true,"showMenuBar":true,"connectionAnimation":"off"})"));
}

TEST(PreferencesJSON, RequiredKeysAndTypesAreEnforced) {
    // In order: showMenuBar missing, showMenuBar null, appearance missing, numeric appearance,
    // string launchAtLogin, and boolean connectionAnimation. The optional key may be absent or
    // null, but when present it must be a string.
    const char* cases[] = {
        R"({"appearance":"light","launchAtLogin":false,"reconnect":true})",
        R"({"appearance":"light","launchAtLogin":false,"reconnect":true,"showMenuBar":null})",
        R"({"launchAtLogin":false,"reconnect":true,"showMenuBar":true})",
        R"({"appearance":1,"launchAtLogin":false,"reconnect":true,"showMenuBar":true})",
        R"({"appearance":"light","launchAtLogin":"no","reconnect":true,"showMenuBar":true})",
        R"({"appearance":"light","launchAtLogin":false,"reconnect":true,"showMenuBar":true,"connectionAnimation":false})",
    };
    for (const char* text : cases) {
        EXPECT_FALSE(decodeJSON<Preferences>(json::parse(text)).ok()) << text;
    }
}

TEST(ActivityEntryJSON, WritesTheThreeKeys) {
    // The brace initializer fills timestamp, level and message in that order. A list is written as
    // a JSON array with one three-key object per entry.
    auto written = toJSONObject(std::vector<ActivityEntry>{{1700000000000.5, "error", "The VPN stopped."}});
    ASSERT_TRUE(written.ok());
    EXPECT_EQ(*written, json::parse(R"([{"timestamp":1700000000000.5,"level":"error","message":"The VPN stopped."}])"));
}

// Empty lists are written as [] rather than null, for both profiles and activity entries.
TEST(ToJSONObject, EmptyListsGiveEmptyArrays) {
    auto profiles = toJSONObject(std::vector<VPNProfile>{});
    auto logs = toJSONObject(std::vector<ActivityEntry>{});
    ASSERT_TRUE(profiles.ok());
    ASSERT_TRUE(logs.ok());
    EXPECT_EQ(*profiles, json::array());
    EXPECT_EQ(*logs, json::array());
}

TEST(ToJSONObject, TextThatIsNotUTF8FailsWithTheWritersError) {
    VPNProfile profile;
    // The string ends partway through a multi-byte UTF-8 sequence. Writing then fails in the JSON
    // domain with the library's type_error.316 instead of producing a value.
    profile.name = "bad \xC3";
    auto written = toJSONObject(profile);
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.failure().domain, kJSONErrorDomain);
    EXPECT_NE(written.failure().description.find("json.exception.type_error.316"), std::string::npos);
}

TEST(EncodeJSON, IsCompactAndKeepsTheFullTime) {
    VPNProfile profile;
    profile.createdAt = 1700000000123.456;
    // json(profile) converts through the library directly. encodeJSON must then emit compact text
    // with no newline or space, and parsing that text back must give createdAt to the last digit.
    auto text = encodeJSON(json(profile));
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(text->find_first_of("\n "), std::string::npos);
    auto back = decodeJSON<VPNProfile>(json::parse(*text));
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back->createdAt, 1700000000123.456);
}

TEST(Clock, HalfASecondPastAWholeSecondIsFiveHundredMilliseconds) {
    using namespace std::chrono;
    // 1700000000 s plus 500 ms gives 1700000000500.0 ms.
    const system_clock::time_point time{seconds(1700000000) + milliseconds(500)};
    EXPECT_EQ(epochMilliseconds(time), 1700000000500.0);
    // 1250 µs gives 1.25 ms, so sub-millisecond time is kept as a fraction rather than truncated.
    EXPECT_EQ(epochMilliseconds(system_clock::time_point{microseconds(1'250)}), 1.25);
}

TEST(Clock, NowIsTheCurrentTime) {
    // The reference is taken before now(), so current must not be earlier. The 60-second bound
    // only checks that both read the same clock.
    const double before = epochMilliseconds(std::chrono::system_clock::now());
    const double current = now();
    EXPECT_GE(current, before);
    EXPECT_LT(current - before, 60'000.0);
}

TEST(AppFailureRecord, DescriptionIsExactlyTheMessage) {
    // The text given to AppFailure is used as the description with nothing added.
    EXPECT_EQ(AppFailure("Profile not found.").description, "Profile not found.");
}

}  // namespace
}  // namespace quorvi
