#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "system/JSONLine.h"
#include "system/JSONReading.h"
#include "system/LineReader.h"

namespace quorvi {
namespace {

// Whatever its strings hold, a message is one line, and the line reader and parseJSON give it
// back: the framing both ends of the host's socket rely on.
TEST(JSONLine, EachMessageIsOneLineThatReadsBackAsItWasSent) {
    struct Case {
        const char* name;
        nlohmann::json message;
        nlohmann::json readBack;
    };
    const Case cases[] = {
        {"plain", {{"id", 1}, {"result", nullptr}}, {{"id", 1}, {"result", nullptr}}},
        {"newlines in a text", {{"description", "one\ntwo\r\n"}}, {{"description", "one\ntwo\r\n"}}},
        {"a profile's worth", {{"config", std::string(1 << 20, 'c')}}, {{"config", std::string(1 << 20, 'c')}}},
        {"a stray byte", {{"description", std::string("bad \xff byte")}}, {{"description", "bad \xEF\xBF\xBD byte"}}},
    };
    for (const auto& c : cases) {
        const std::string line = jsonLine(c.message);
        ASSERT_EQ(line.find('\n'), line.size() - 1) << c.name;
        LineReader reader(line.size());
        std::vector<nlohmann::json> read;
        reader.append(line, [&](std::string_view text) {
            auto parsed = parseJSON(text);
            EXPECT_TRUE(parsed) << c.name;
            if (parsed) read.push_back(*parsed);
            return true;
        });
        EXPECT_EQ(read, std::vector<nlohmann::json>{c.readBack}) << c.name;
    }
}

}  // namespace
}  // namespace quorvi
