#include "system/LineReader.h"

#include <gtest/gtest.h>

#include <vector>

namespace quorvi {
namespace {

std::vector<std::string> linesOf(const std::vector<std::string>& chunks, std::size_t bound) {
    LineReader reader(bound);
    std::vector<std::string> lines;
    for (const auto& chunk : chunks) {
        reader.append(chunk, [&](std::string_view line) { lines.emplace_back(line); });
    }
    return lines;
}

TEST(LineReader, SplitsAnyChunkingAndDropsOnlyTheLinesOverTheBound) {
    struct Case {
        std::vector<std::string> chunks;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {{"one\ntwo\n"}, {"one", "two"}},
        {{"o", "ne\nt", "wo", "\n", "partial"}, {"one", "two"}},
        {{"\n\n"}, {"", ""}},
        {{"12345\n"}, {"12345"}},                          // exactly the bound
        {{"123456\nok\n"}, {"ok"}},                         // one over
        {{"123", "456", "789", "\nok\n"}, {"ok"}},          // over the bound across chunks
        {{"1234567890", "still the long line\nok\n"}, {"ok"}},
    };
    for (const auto& c : cases) EXPECT_EQ(linesOf(c.chunks, 5), c.lines) << c.chunks.front();
}

TEST(LineReader, ResetForgetsAPartialLine) {
    LineReader reader(16);
    std::vector<std::string> lines;
    const auto collect = [&](std::string_view line) { lines.emplace_back(line); };
    reader.append(std::string_view("half"), collect);
    reader.reset();
    reader.append(std::string_view("whole\n"), collect);
    EXPECT_EQ(lines, std::vector<std::string>{"whole"});
}

}  // namespace
}  // namespace quorvi
