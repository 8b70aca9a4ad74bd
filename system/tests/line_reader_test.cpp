/*
 * Tests LineReader, which splits text that arrives in any chunking into lines under a length
 * bound. Each append passes every complete line, without its newline, to a callback and keeps an
 * unfinished tail for the next call. A line longer than the bound is dropped and can be reported
 * through an optional second callback. A line callback that returns false stops the append, which
 * then hands back the part of its chunk it did not take; reset discards a pending partial line.
 */
#include "system/LineReader.h"

#include <gtest/gtest.h>

#include <vector>

namespace quorvi {
namespace {

// Feeds every chunk to one reader in order and collects each delivered line. The callback always
// returns true, so no append stops early. A trailing partial line is never returned because no
// newline ends it.
std::vector<std::string> linesOf(const std::vector<std::string>& chunks, std::size_t bound) {
    LineReader reader(bound);
    std::vector<std::string> lines;
    for (const auto& chunk : chunks) {
        reader.append(chunk, [&](std::string_view line) {
            lines.emplace_back(line);
            return true;
        });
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
    // Every case uses a bound of 5, so "12345" is kept and "123456" is dropped, and the failure
    // message names the first chunk. For example, the chunks "123", "456" and "789" reach 9
    // characters before the newline arrives, so that whole line is dropped and only "ok" follows.
    for (const auto& c : cases) EXPECT_EQ(linesOf(c.chunks, 5), c.lines) << c.chunks.front();
}

TEST(LineReader, ResetForgetsAPartialLine) {
    LineReader reader(16);
    std::vector<std::string> lines;
    const auto collect = [&](std::string_view line) {
        lines.emplace_back(line);
        return true;
    };
    // "half" has no newline, so it stays pending. The next test shows that a pending tail joins
    // the next chunk, so without the reset the line would come out as "halfwhole".
    reader.append(std::string_view("half"), collect);
    reader.reset();
    reader.append(std::string_view("whole\n"), collect);
    EXPECT_EQ(lines, std::vector<std::string>{"whole"});
}

TEST(LineReader, TellsOfEachOverlongLineAsSoonAsItOutgrowsTheBound) {
    struct Case {
        std::vector<std::string> chunks;
        std::vector<std::string> events;  // "!" for a line over the bound, else the line
    };
    const Case cases[] = {
        {{"123456"}, {"!"}},                                      // no newline needed
        {{"123", "456", "789"}, {"!"}},                           // once, however long it grows
        {{"123456\nok\n1234567\n"}, {"!", "ok", "!"}},           // once per line, in order
        {{"12345\n"}, {"12345"}},
    };
    for (const auto& c : cases) {
        LineReader reader(5);
        std::vector<std::string> events;
        for (const auto& chunk : c.chunks) {
            reader.append(
                chunk,
                [&](std::string_view line) {
                    events.emplace_back(line);
                    return true;
                },
                [&] { events.emplace_back("!"); });
        }
        EXPECT_EQ(events, c.events) << c.chunks.front();
    }
}

TEST(LineReader, AStoppedReaderHandsBackWhatItDidNotTake) {
    LineReader reader(16);
    std::vector<std::string> lines;
    const auto stopAtWait = [&](std::string_view line) {
        lines.emplace_back(line);
        return line != "wait";
    };
    reader.append(std::string_view("par"), stopAtWait);
    const std::string chunk = "tial\nwait\nnext\nha";
    // The pending "par" joins "tial" to make "partial". The line "wait" makes the callback return
    // false, so the append stops right after that line and returns the rest of the chunk,
    // "next\nha".
    const auto rest = reader.append(chunk, stopAtWait);
    EXPECT_EQ(std::string(rest.begin(), rest.end()), "next\nha");
    EXPECT_EQ(lines, (std::vector<std::string>{"partial", "wait"}));
    // Feeding the returned rest back delivers "next" and leaves "ha" pending. Nothing stops this
    // append, so it hands back nothing.
    EXPECT_TRUE(reader.append(rest, stopAtWait).empty());
    // "lf\n" completes the pending "ha" into "half".
    reader.append(std::string_view("lf\n"), stopAtWait);
    EXPECT_EQ(lines, (std::vector<std::string>{"partial", "wait", "next", "half"}));
}

}  // namespace
}  // namespace quorvi
