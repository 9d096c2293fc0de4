/*
 * Has eight threads write long lines to one file through two journals, then reads the file back to
 * check that no line is torn, lost or out of its thread's order. Each line carries its thread and
 * number, so the order can be checked although the threads' lines mix freely.
 */
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/Json.h"
#include "platform/ui/UiJournal.h"
#include "tests/support/Sandbox.h"

namespace cvii::platform {
namespace {

class UiJournalConcurrencyTest : public test::SandboxedTest {};

TEST_F(UiJournalConcurrencyTest, LinesFromManyThreadsStayWhole)
{
    constexpr int kThreads = 8;
    constexpr int kLinesEach = 100;
    const auto file = sandbox().path("journal.jsonl");
    // Two journals on one file stand for two processes sharing it; each has its threads.
    UiJournal first(file, UiJournal::Memory::Off);
    UiJournal second(file, UiJournal::Memory::Off);
    const std::string padding(3000, 'x'); // long lines make a torn write likely if writes were split
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // Even threads use the first journal and odd ones the second, so writers compete both
            // within a journal and between the two.
            UiJournal& journal = t % 2 == 0 ? first : second;
            for (int i = 0; i < kLinesEach; ++i) {
                journal.record(ui_event::kWindow, OrderedJson{{"thread", t}, {"line", i}, {"padding", padding}});
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }

    std::istringstream text(test::Sandbox::readFile(file));
    std::map<int, int> nextLine;
    int count = 0;
    for (std::string line; std::getline(text, line); ++count) {
        // With exceptions off, a bad line gives a discarded value, which the assertion can report
        // by its number.
        const OrderedJson event = OrderedJson::parse(line, nullptr, false);
        ASSERT_FALSE(event.is_discarded()) << "torn line " << count;
        const int thread = event["thread"].get<int>();
        // A new map entry starts at 0, so each thread's lines must read 0, 1, 2 and so on without
        // a gap.
        EXPECT_EQ(event["line"].get<int>(), nextLine[thread]++) << "lines of one thread keep their order";
        EXPECT_EQ(event["padding"], padding);
    }
    EXPECT_EQ(count, kThreads * kLinesEach);
    EXPECT_EQ(first.failedWrites() + second.failedWrites(), 0U);
}

} // namespace
} // namespace cvii::platform
