/*
 * Checks the record of where widgets were placed in a pass and its way into a file. Widgets are
 * reported to the context while recording is on, a new pass empties the list, and at its end the
 * list becomes one line of JSON. The file writer wraps a pass in a start and a finish call, and
 * widgets have to be reported between the two.
 */
#include "ui/probe.hpp"

#include "support/temp_home.hpp"
#include "ui/toolkit/headless.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace probe_test {
namespace {

using namespace ui::toolkit;
namespace probe = ui::probe;

TEST(Probe, RecordsOnlyWhileOnAndKeepsTheLastPlaceOfAWidgetPerPass) {
  Headless h;
  Context &ctx = h.ctx();
  probe::record(ctx, "send", Id::from_text("send"), Rect::from_min_size({1, 2}, {3, 4}), true,
                false);
  EXPECT_FALSE(probe::recording(ctx));
  EXPECT_TRUE(probe::records(ctx).empty());

  probe::set_recording(ctx, true);
  probe::begin_pass(ctx);
  probe::record(ctx, "send", Id::from_text("send"), Rect::from_min_size({1, 2}, {3, 4}), true,
                false);
  probe::record(ctx, "send", Id::from_text("send"), Rect::from_min_size({5, 6}, {7, 8}), false,
                true);
  probe::record(ctx, "field", Id::from_text("field"), Rect::from_min_size({0, 0}, {1, 1}), true,
                false);
  // Three reports but two records: the second "send" replaces the first, with its place and both
  // flags.
  ASSERT_EQ(probe::records(ctx).size(), 2u);
  const probe::Record *send = probe::find(ctx, "send");
  ASSERT_NE(send, nullptr);
  EXPECT_EQ(send->rect.min.x, 5);
  EXPECT_FALSE(send->enabled);
  EXPECT_TRUE(send->hovered);
  EXPECT_EQ(probe::find(ctx, "missing"), nullptr);

  probe::begin_pass(ctx);
  EXPECT_TRUE(probe::records(ctx).empty());
}

TEST(Probe, PassLineIsCompactJsonWithEscapedIds) {
  // The quote in the id has to be escaped, or the line would not be valid JSON. Whole numbers keep
  // one decimal, so 2 is written as 2.0.
  const probe::Record records[] = {
      {"a\"b", 7, Rect::from_min_size({1.5f, 2}, {10, 20}), true, false}};
  EXPECT_EQ(probe::pass_line(3, records),
            "{\"pass\":3,\"widgets\":[{\"id\":\"a\\\"b\",\"key\":7,\"x\":1.5,\"y\":2.0,"
            "\"w\":10.0,\"h\":20.0,\"enabled\":true,\"hovered\":false}]}\n");
  // A focused text field's caret follows the widgets: its place, never the field's text.
  EXPECT_EQ(probe::pass_line(4, {}, Rect::from_min_size({3, 4}, {1, 16})),
            "{\"pass\":4,\"widgets\":[],"
            "\"caret\":{\"x\":3.0,\"y\":4.0,\"w\":1.0,\"h\":16.0}}\n");
}

TEST(Probe, FileWriterAppendsOneLinePerPassAndStopsQuietlyOnAnUnwritablePath) {
  const std::string path = (velmora::testing::test_folder() / "probe.jsonl").string();
  Headless h;
  probe::FileWriter writer(path);
  for (int pass = 0; pass < 2; ++pass) {
    writer.start_pass(h.ctx());
    probe::record(h.ctx(), "row", Id::from_value(1), Rect::from_min_size({0, 0}, {2, 2}), true,
                  pass == 1);
    writer.finish_pass(h.ctx());
  }
  std::ifstream in(path);
  std::string first, second, third;
  ASSERT_TRUE(std::getline(in, first));
  ASSERT_TRUE(std::getline(in, second));
  // Two passes, two lines, and nothing after them.
  EXPECT_FALSE(std::getline(in, third));
  EXPECT_NE(first.find("\"pass\":0"), std::string::npos);
  EXPECT_NE(second.find("\"hovered\":true"), std::string::npos);

  // The folder "missing" is never created, so the file can't be opened. The writer must become
  // inactive without disturbing the pass.
  probe::FileWriter broken((velmora::testing::test_folder() / "missing" / "probe.jsonl").string());
  broken.start_pass(h.ctx());
  broken.finish_pass(h.ctx());
  EXPECT_FALSE(broken.active());
}

} // namespace
} // namespace probe_test
