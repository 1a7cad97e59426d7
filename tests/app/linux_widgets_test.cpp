// The desktop widgets' line protocol and the parent's slots, with a scripted fake child.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>

#include "app/linux_widgets.hpp"
#include "common/strict_json.hpp"
#include "support/headless_frame_host.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_home.hpp"

namespace {

namespace lw = linux_widgets;
using velmora::testing::HeadlessFrameHost;
using velmora::testing::ScopedEnv;
using Clock = std::chrono::steady_clock;

// Sample content for the golden lines. Neighbouring numbers differ and the flags are mixed, so
// swapped fields or colour channels show up in the text. The name and opacity are parameters
// because the equality and slot tests vary just those.
lw::VoiceWidget voice(std::string name = "Ann", float opacity = 0.85f) {
  lw::VoiceWidget v;
  v.style = {{1, 2, 3, 4}, {5, 6, 7, 8}};
  v.opacity = opacity;
  calls_ui::VoiceWidgetRow row;
  row.name = std::move(name);
  row.avatar = "data:image/png;base64,AAAA";
  row.speaking = true;
  row.deafened = true;
  row.start = {10, 20, 30, 255};
  // Setting the end colour makes the row a gradient; left unset, it is written as null and the row
  // has a single colour.
  row.end = calls_ui::Rgba{40, 50, 60, 128};
  row.effect.style = shared::name_effects::NameStyle::fire;
  row.effect.seed = 7;
  v.rows.push_back(row);
  return v;
}

// The values are, in order, the russian flag, the state and the elapsed time.
lw::RecordingWidget recording(std::uint64_t elapsed = 65) {
  return {false, screen_recording::State::Paused, elapsed};
}

lw::ProposalWidget proposal(std::string path = "/games/a/b.exe") {
  return {"Game", std::move(path), "ru", true};
}

// Dereferences the result unchecked, so it is only for content that can be written. A path that is
// not UTF-8 gives no line, which is why that case calls `content_json` directly.
std::string line_of(const lw::Content &c) { return *lw::content_json(c); }

// ---- golden lines -------------------------------------------------------------------------------

TEST(WidgetLines, ContentsAreWrittenByteForByte) {
  // The order of the keys is part of the comparison. Whole floats keep their fraction (1.0) while
  // integers such as the density do not (24). Effect values not set by `voice` are the defaults of
  // the effect record.
  EXPECT_EQ(line_of(voice()),
            R"({"Voice":{"style":{"border":[1,2,3,4],"background":[5,6,7,8]},"opacity":0.85,)"
            R"("rows":[{"name":"Ann","avatar":"data:image/png;base64,AAAA","speaking":true,)"
            R"("muted":false,"deafened":true,"live":false,"start":[10,20,30,255],)"
            R"("end":[40,50,60,128],"effect":{"style":"fire","intensity":0.65,"seed":7,)"
            R"("particles":false,"particle_color":[60,160,255],"density":24,"particle_speed":1.0,)"
            R"("animated_gradient":false,"colors":[[42,139,224],[218,88,96],[255,180,60],)"
            R"([62,180,198],[150,90,220],[42,139,224]],"count":3,"rotation_speed":0.25}}]}})");
  // No picture and a single colour: both written as null.
  lw::VoiceWidget plain;
  // The style is left untouched here, so the colours expected below are the widget's defaults.
  plain.opacity = 0.4537f;
  calls_ui::VoiceWidgetRow bo;
  bo.name = "@bo \"b\"";
  bo.start = {1, 2, 3, 4};
  plain.rows.push_back(bo);
  // Only the beginning is compared, up to the effect's style; the effect's remaining fields are
  // covered by the full line above.
  const std::string line = line_of(plain);
  EXPECT_TRUE(
      line.starts_with(R"({"Voice":{"style":{"border":[160,185,215,140],)"
                       R"("background":[20,27,39,160]},"opacity":0.4537,"rows":[)"
                       R"({"name":"@bo \"b\"","avatar":null,"speaking":false,"muted":false,)"
                       R"("deafened":false,"live":false,"start":[1,2,3,4],"end":null,)"
                       R"("effect":{"style":"classic",)"))
      << line;
  EXPECT_EQ(line_of(recording()),
            R"({"Recording":{"russian":false,"state":"Paused","elapsed":65}})");
  EXPECT_EQ(line_of(lw::RecordingWidget{true, std::nullopt, 0}),
            R"({"Recording":{"russian":true,"state":null,"elapsed":0}})");
  EXPECT_EQ(
      line_of(proposal()),
      R"({"GameProposal":{"name":"Game","path":"/games/a/b.exe","language":"ru","dark":true}})");
  // A path JSON cannot carry is not written at all.
  EXPECT_FALSE(lw::content_json(proposal(std::string("/games/\xff.exe"))));
}

TEST(WidgetLines, ActionsAreWrittenByteForByte) {
  // An action without a payload is a bare string; one with a payload is an object whose single key
  // names the action.
  EXPECT_EQ(lw::action_json(lw::action::Close{}), R"("Close")");
  EXPECT_EQ(lw::action_json(lw::action::Button{2}), R"({"Button":2})");
  EXPECT_EQ(lw::action_json(recording_ui::Shortcut{"F5", true, false, true, false}),
            R"({"Shortcut":{"key":"F5","ctrl":true,"shift":false,"alt":true,"super_key":false}})");
  EXPECT_EQ(lw::action_json(lw::action::GameProposal{"/g/x", false}),
            R"({"GameProposal":{"path":"/g/x","accept":false}})");
}

TEST(WidgetLines, ContentsAndActionsReadBack) {
  // The round trip is compared as text: the content is written, parsed and written again, and both
  // lines must match.
  for (const lw::Content &c :
       {lw::Content(voice()), lw::Content(recording()), lw::Content(proposal())}) {
    // Two optionals are nested here. The outer one tells whether the line was valid, the inner one
    // whether there is content to show.
    const auto back = lw::parse_optional_content(line_of(c));
    ASSERT_TRUE(back && *back) << line_of(c);
    EXPECT_EQ(line_of(**back), line_of(c));
  }
  // "null" is a valid line that means hide: the outer result is set and the inner one is empty.
  const auto hide = lw::parse_optional_content("null");
  ASSERT_TRUE(hide);
  EXPECT_FALSE(*hide);

  // The reader takes more than the writer produces: Close may also be an object with a null
  // payload, payload keys may come in any order, and unknown ones are passed over whatever they
  // nest.
  const std::vector<std::pair<std::string, lw::Action>> actions = {
      {R"("Close")", lw::action::Close{}},
      {R"({"Close":null})", lw::action::Close{}},
      {R"({"Button":1})", lw::action::Button{1}},
      {R"({"GameProposal":{"accept":true,"extra":[1,{"a":2}],"path":"/p"}})",
       lw::action::GameProposal{"/p", true}},
      {R"({"Shortcut":{"super_key":true,"key":"A","ctrl":false,"shift":false,"alt":false,"x":1}})",
       recording_ui::Shortcut{"A", false, false, false, true}},
  };
  for (const auto &[line, want] : actions) {
    const auto got = lw::parse_action(line);
    ASSERT_TRUE(got) << line << ": " << got.error();
    EXPECT_EQ(*got, want) << line;
  }
  // Unknown keys inside a payload are skipped.
  const auto skipped = lw::parse_optional_content(
      R"({"Recording":{"later":{"x":[1]},"elapsed":3,"state":"Saving","russian":true}})");
  ASSERT_TRUE(skipped && *skipped);
  EXPECT_EQ(std::get<lw::RecordingWidget>(**skipped),
            (lw::RecordingWidget{true, screen_recording::State::Saving, 3}));
}

TEST(WidgetLines, InvalidLinesAreRefused) {
  // Refused are a payload on Close, two actions in one object, unknown names, a negative or quoted
  // button number, a missing `accept`, an array around the action, and text that is not valid
  // JSON.
  for (const std::string_view line : {
           R"({"Close":1})",
           R"({"Button":1,"Close":null})",
           R"({"Jump":1})",
           R"("Open")",
           R"({"Button":-1})",
           R"({"Button":"2"})",
           R"({"GameProposal":{"path":"/p"}})",
           R"([{"Button":1}])",
           "not json",
           R"({"Button":1} x)",
           "",
       })
    EXPECT_FALSE(lw::parse_action(line)) << line;
  // The recording's `state` may be null but must be present. Colours need exactly four channels
  // from 0 to 255, the opacity must be a number, and a second content beside the first is refused.
  for (
      const std::string_view line : {
          R"({"Recording":{"russian":false,"state":"Flying","elapsed":1}})",
          R"({"Recording":{"russian":false,"elapsed":1}})",
          R"({"Recording":{"russian":false,"state":null,"elapsed":1},"Voice":{}})",
          R"({"GameProposal":{"name":"g","path":"/p","language":"de","dark":false}})",
          R"({"Voice":{"style":{"border":[1,2,3],"background":[1,2,3,4]},"opacity":1,"rows":[]}})",
          R"({"Voice":{"style":{"border":[1,2,3,4],"background":[1,2,3,256]},"opacity":1,"rows":[]}})",
          R"({"Voice":{"style":{"border":[1,2,3,4],"background":[1,2,3,4]},"opacity":"1","rows":[]}})",
          R"({"Mirror":{}})",
          R"("Voice")",
          "nul",
      })
    EXPECT_FALSE(lw::parse_optional_content(line)) << line;
}

// The voice content's reader: either form of each record, optional "avatar" and "end", unknown
// keys skipped, and the reader's own texts for what it refuses.
TEST(WidgetLines, TheVoiceReaderTakesBothFormsAndNamesWhatItRefuses) {
  const std::string style = R"("style":{"border":[1,2,3,4],"background":[5,6,7,8]})";
  // Wraps the given rows in an otherwise valid widget, so a refusal can only come from the rows.
  // The parse result is dereferenced unchecked, so the rows must be well-formed JSON without
  // repeated keys.
  const auto read = [&](const std::string &rows) {
    return calls_ui::VoiceWidget::from_json(
        *common::strict_json::parse("{" + style + R"(,"opacity":1,"rows":[)" + rows + "]}"));
  };
  const std::string effect = R"("effect":{})";
  // Leaves out `avatar` and `end` and adds an unknown key. The next two readings, one with
  // explicit nulls and one in array form, must give an equal widget.
  const auto bare = read(R"({"name":"@a","speaking":true,"muted":false,"deafened":false,)"
                         R"("live":true,"start":[1,2,3,4],)" +
                         effect + R"(,"later":{"x":[1,2]}})");
  ASSERT_TRUE(bare) << bare.error();
  ASSERT_EQ(bare->rows.size(), 1U);
  EXPECT_FALSE(bare->rows[0].avatar) << "a missing avatar is none";
  EXPECT_FALSE(bare->rows[0].end) << "a missing end is a single colour";
  EXPECT_TRUE(bare->rows[0].live);
  const auto nulls = read(R"({"name":"@a","avatar":null,"speaking":true,"muted":false,)"
                          R"("deafened":false,"live":true,"start":[1,2,3,4],"end":null,)" +
                          effect + "}");
  ASSERT_TRUE(nulls) << nulls.error();
  EXPECT_EQ(*nulls, *bare);
  // In array form the values go by position: style, opacity, rows, and within a row name, avatar,
  // speaking, muted, deafened, live, start, end, effect. The style and effect are still objects
  // here, so both forms can be mixed.
  const auto array = calls_ui::VoiceWidget::from_json(
      *common::strict_json::parse(R"([{"border":[1,2,3,4],"background":[5,6,7,8]},1.0,)"
                                  R"([["@a",null,true,false,false,true,[1,2,3,4],null,{}]]])"));
  ASSERT_TRUE(array) << array.error();
  EXPECT_EQ(*array, *bare);

  // The nine row values without their brackets, so that a tenth can be added below.
  const std::string nine = R"("@a",null,true,false,false,true,[1,2,3,4],null,{})";
  // The first row lacks `live`, the second ends before the effect and so has eight values, and the
  // third has a colour channel of 256, one above the largest byte.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {R"({"name":"@a","speaking":true,"muted":false,"deafened":false,"start":[1,2,3,4],)" +
           effect + "}",
       "missing field `live`"},
      {R"(["@a",null,true,false,false,true,[1,2,3,4],null])",
       "invalid length 8, expected struct VoiceWidgetRow with 9 elements"},
      {R"({"name":"@a","speaking":true,"muted":false,"deafened":false,"live":true,)"
       R"("start":[1,2,3,256],)" +
           effect + "}",
       "invalid value: integer `256`, expected u8"},
  };
  for (const auto &[row, text] : refused) {
    const auto got = read(row);
    ASSERT_FALSE(got) << row;
    // Only the start of the message is compared, so text added after it does not matter here.
    EXPECT_TRUE(got.error().starts_with(text)) << row << ": " << got.error();
  }
  EXPECT_FALSE(read("[" + nine + ",1]")) << "ten values";
  const auto short_widget = calls_ui::VoiceWidget::from_json(
      *common::strict_json::parse(R"([{"border":[1,2,3,4],"background":[5,6,7,8]},1.0])"));
  ASSERT_FALSE(short_widget);
  EXPECT_EQ(short_widget.error(), "invalid length 2, expected struct VoiceWidget with 3 elements");
  // This one fails in the parser, before the widget's reader sees it, and it does so for a key
  // repeated inside a nested object.
  const auto twice =
      common::strict_json::parse(R"({"style":{},"opacity":1,"rows":[{"name":"@a","name":"@b"}]})");
  ASSERT_FALSE(twice) << "a key twice";
  EXPECT_TRUE(twice.error().starts_with("duplicate field `name`")) << twice.error();
}

TEST(WidgetLines, OpacityIsTheShortestSinglePrecisionText) {
  // 0.85f widened to a double would print as 0.8500000238418579; the shortest text that still
  // gives the same float is 0.85. NaN has no JSON form and becomes null.
  EXPECT_NE(line_of(voice("A", 0.85f)).find(R"("opacity":0.85,)"), std::string::npos);
  EXPECT_NE(line_of(voice("A", 1.0f)).find(R"("opacity":1.0,)"), std::string::npos);
  EXPECT_NE(line_of(voice("A", NAN)).find(R"("opacity":null,)"), std::string::npos);
}

TEST(WidgetEquality, FollowsTheRecords) {
  EXPECT_TRUE(lw::same_content(voice(), voice()));
  // NaN is not equal to itself, so two voice contents with that opacity differ even though the
  // rest matches.
  EXPECT_FALSE(lw::same_content(voice("A", NAN), voice("A", NAN)));
  EXPECT_FALSE(lw::same_content(voice("A"), voice("B")));
  EXPECT_FALSE(lw::same_content(recording(1), recording(2)));
  EXPECT_FALSE(lw::same_content(voice(), recording()));
  // The paths in a proposal are compared by `same_path` rules, not as strings, so a doubled slash
  // makes no difference.
  EXPECT_TRUE(lw::same_content(proposal("a//b"), proposal("a/b")));
  // Repeated slashes, a slash at the end and a "." in the middle are ignored. A leading "./"
  // counts, a ".." is not resolved, and an absolute path never equals a relative one.
  const std::vector<std::tuple<std::string, std::string, bool>> paths = {
      {"a//b", "a/b", true}, {"/a/b/", "/a/b", true}, {"/a/./b", "/a/b", true}, {"./a", "a", false},
      {"/a", "a", false},    {"a/b", "a/c", false},   {"a/../b", "b", false},   {"", "", true},
  };
  for (const auto &[a, b, same] : paths)
    EXPECT_EQ(game_activity::same_path(a, b), same) << a << " " << b;
}

// ---- lines from a descriptor --------------------------------------------------------------------

struct Pipe {
  // -1 marks an end that is closed or handed to another owner; the destructor skips it.
  int read = -1;
  int write = -1;
  Pipe() {
    int fds[2];
    // Close-on-exec keeps a child process started elsewhere from inheriting the write end, which
    // would hold the pipe open and hide its end from the reader.
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    read = fds[0];
    write = fds[1];
  }
  ~Pipe() {
    if (read >= 0) ::close(read);
    if (write >= 0) ::close(write);
  }
  void close_write() {
    ::close(write);
    // Without this the destructor would close the same number again, and by then it could belong
    // to another open file.
    write = -1;
  }
};

TEST(WidgetLineReader, DropsOverlongLinesAndStopsAtBadText) {
  Pipe pipe;
  // The feeder thread now owns this end and closes it; the -1 left behind keeps the destructor
  // away from it.
  const int write_end = std::exchange(pipe.write, -1);
  // Has to be a thread: the text is larger than the pipe's buffer, so a write from the test itself
  // would block before the reader was even made.
  std::thread feeder([write_end] {
    const std::string endless(300 * 1024, 'x'); // far past the limit, in many reads
    const std::string all = "one\n" + endless + "\ntwo\n\xc3(\nthree\n";
    (void)!::write(write_end, all.data(), all.size());
    ::close(write_end);
  });
  // With a limit of 1024 the 300 KiB line is dropped whole, not cut short, and the reading goes on
  // with the line after it.
  lw::LineReader reader(pipe.read, 1024);
  EXPECT_EQ(reader.next(), "one");
  EXPECT_EQ(reader.next(), "two");
  // 0xC3 opens a two-byte character, but "(" cannot continue one. The line "three" behind it is
  // never delivered, and asking again still gives nothing.
  EXPECT_EQ(reader.next(), std::nullopt); // not UTF-8: the reading ends
  EXPECT_EQ(reader.next(), std::nullopt);
  ::close(std::exchange(pipe.read, -1)); // the feeder's last write may wait for a reader
  feeder.join();
}

TEST(WidgetLineReader, KeepsALastLineWithoutABreak) {
  Pipe pipe;
  (void)!::write(pipe.write, "a\nb", 3);
  // Without closing the write end the third `next` would wait for more bytes; the closed end is
  // also what completes "b", which has no line break.
  pipe.close_write();
  lw::LineReader reader(pipe.read, 16);
  EXPECT_EQ(reader.next(), "a");
  EXPECT_EQ(reader.next(), "b");
  EXPECT_EQ(reader.next(), std::nullopt);
}

// ---- slots with the fake child ------------------------------------------------------------------

class WidgetSlots : public ::testing::Test {
protected:
  // The log path goes into the environment before a test starts a child, since a child gets its
  // copy of the environment at the start.
  void SetUp() override {
    log_ = velmora::testing::test_folder() / "widget.log";
    log_env_.emplace("VELMORA_FAKE_WIDGET_LOG", log_.string());
    launch_.executable = FAKE_WIDGET_WORKER_PATH;
    // The slots see `now_` as the time, so tests step over the back-off by changing that member
    // instead of waiting.
    launch_.clock = [this] { return now_; };
    launch_.report = [this](std::string_view m) { reports_.emplace_back(m); };
  }

  // "{pid} {line}" entries of the log, in order.
  std::vector<std::pair<int, std::string>> logged() const {
    // The file is read anew on each call because children keep adding to it. Only the first space
    // separates the pid, so spaces within the line survive. A log that does not exist yet gives an
    // empty list.
    std::vector<std::pair<int, std::string>> out;
    std::ifstream in(log_);
    std::string line;
    while (std::getline(in, line)) {
      const auto space = line.find(' ');
      out.emplace_back(std::stoi(line.substr(0, space)), line.substr(space + 1));
    }
    return out;
  }
  // All children of a test share one log; the pid tells a restarted child's lines from those of
  // the one before.
  std::vector<std::string> lines_of(int pid) const {
    std::vector<std::string> out;
    for (const auto &[p, l] : logged())
      if (p == pid) out.push_back(l);
    return out;
  }
  // Waits (at most 20 s) until the child has logged `count` lines.
  std::vector<std::string> wait_lines(int pid, std::size_t count) const {
    // Uses the real clock, because it waits for a real process while `now_` stands still. On a
    // timeout it returns what there is, so callers check the count themselves, and it may return
    // more than `count`.
    const auto end = Clock::now() + std::chrono::seconds(20);
    while (lines_of(pid).size() < count && Clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return lines_of(pid);
  }
  // Stands for one frame: the slot is told what should be shown now and decides itself whether to
  // start a child, send a line or do nothing.
  void update(lw::Slot &slot, const std::optional<lw::Content> &wanted) {
    slot.update(wanted, launch_, waker_);
  }
  // ECHILD means the pid is no longer a child of this process, so it has been reaped already. A
  // child that exited but was not reaped would make `waitpid` return its pid, and the result would
  // be false. Signal 0 sends nothing and only asks whether the process exists.
  static bool gone(int pid) {
    errno = 0;
    return ::waitpid(pid, nullptr, WNOHANG) == -1 && errno == ECHILD && ::kill(pid, 0) == -1;
  }

  std::filesystem::path log_;
  // Optional because the value is known only in `SetUp`; the variable stays set until the fixture
  // is destroyed.
  std::optional<ScopedEnv> log_env_;
  lw::Launch launch_;
  app::Waker waker_;
  Clock::time_point now_ = Clock::now();
  std::vector<std::string> reports_;
};

TEST_F(WidgetSlots, ASlowChildGetsOnlyTheNewestContent) {
  ScopedEnv script("VELMORA_FAKE_WIDGET_SCRIPT", "sleep=1500");
  lw::Slot slot;
  // Larger than a pipe holds: the writer is still on it while the next two frames change.
  const lw::Content first = voice(std::string(300 * 1024, 'n'));
  update(slot, first);
  ASSERT_TRUE(slot.child_pid());
  // This content is replaced by the next one while the first line is still being written, so it
  // must never reach the child.
  update(slot, recording(1));
  update(slot, recording(2));
  const auto lines = wait_lines(*slot.child_pid(), 2);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], line_of(first));
  EXPECT_EQ(lines[1], line_of(recording(2)));
  // Time for a wrongly sent third line to appear in the log before the count is checked again.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(lines_of(*slot.child_pid()).size(), 2u);
}

TEST_F(WidgetSlots, HidingSendsNullAndTheSameContentAgainInFull) {
  lw::Slot slot;
  update(slot, recording());
  update(slot, recording()); // unchanged: nothing sent
  // Waits for the first line before hiding. Only the newest content is kept for sending, so hiding
  // at once could replace the recording before it was written.
  ASSERT_EQ(wait_lines(*slot.child_pid(), 1).size(), 1u);
  update(slot, std::nullopt);
  ASSERT_EQ(wait_lines(*slot.child_pid(), 2).size(), 2u);
  // Hiding twice sends one "null"; a second one would take third place in the list compared below.
  update(slot, std::nullopt);
  // The same content as at the start, but the child has been told to hide since, so it must be
  // sent again in full. The child itself is kept running while hidden.
  update(slot, recording());
  const auto lines = wait_lines(*slot.child_pid(), 3);
  EXPECT_EQ(lines, (std::vector<std::string>{line_of(recording()), "null", line_of(recording())}));
  EXPECT_TRUE(slot.has_worker());
}

TEST_F(WidgetSlots, ASteadyVoiceOverlayWritesOneLineAndAFadeWritesEachStep) {
  lw::Slot slot;
  update(slot, voice("@ann", 1.0f));
  update(slot, voice("@ann", 1.0f)); // the same rows at full opacity: nothing more
  ASSERT_EQ(wait_lines(*slot.child_pid(), 1).size(), 1u);
  // A change of opacity alone makes the content different, so each step of a fade becomes a line
  // of its own.
  update(slot, voice("@ann", 0.5f));
  const auto lines = wait_lines(*slot.child_pid(), 2);
  ASSERT_EQ(lines.size(), 2u);
  // Had the unchanged frame been written, it would stand second.
  EXPECT_NE(lines[1].find(R"("opacity":0.5,)"), std::string::npos) << lines[1];
}

TEST_F(WidgetSlots, AnExitedChildIsRestartedAfterTheBackOff) {
  // A clean exit and a crash must lead to the same restart.
  for (const char *end : {"read=1;exit=0", "read=1;crash"}) {
    SCOPED_TRACE(end);
    ScopedEnv script("VELMORA_FAKE_WIDGET_SCRIPT", end);
    lw::Slot slot;
    update(slot, recording(1));
    const int first = *slot.child_pid();
    ASSERT_EQ(wait_lines(first, 1).size(), 1u);
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    // The slot notices the ended child during an update, so the same content is passed again until
    // it does.
    while (slot.has_worker() && Clock::now() < deadline) {
      update(slot, recording(1));
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_FALSE(slot.has_worker());
    EXPECT_FALSE(slot.current());
    EXPECT_TRUE(gone(first));
    // `now_` did not move during the loop, so this is exactly when the slot found the child gone,
    // and the three seconds count from here.
    const auto found_at = now_;
    // One millisecond short of the three seconds: no child may start yet. At exactly three seconds
    // one may.
    now_ = found_at + std::chrono::milliseconds(2999);
    update(slot, recording(2));
    EXPECT_FALSE(slot.has_worker());
    now_ = found_at + std::chrono::seconds(3);
    update(slot, std::nullopt); // nothing wanted: nothing started
    EXPECT_FALSE(slot.has_worker());
    update(slot, recording(3));
    ASSERT_TRUE(slot.has_worker());
    // The new child gets the content wanted now. `recording(2)`, asked for during the back-off, is
    // not sent later.
    EXPECT_EQ(wait_lines(*slot.child_pid(), 1), (std::vector<std::string>{line_of(recording(3))}));
    // A child that ends is restarted without a message; the report is for a start that fails.
    EXPECT_TRUE(reports_.empty());
  }
}

TEST_F(WidgetSlots, AFailedStartIsReportedAndRetriedAfterTheBackOff) {
  launch_.executable = velmora::testing::test_folder() / "missing-widget";
  lw::Slot slot;
  update(slot, recording());
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_TRUE(reports_[0].starts_with("Could not start the desktop widget: ")) << reports_[0];
  EXPECT_TRUE(reports_[0].ends_with("\n"));
  // Still within the back-off, so no attempt and no second report. The next millisecond completes
  // three seconds, and the new attempt fails and reports again.
  now_ += std::chrono::milliseconds(2999);
  update(slot, recording());
  EXPECT_EQ(reports_.size(), 1u);
  now_ += std::chrono::milliseconds(1);
  update(slot, recording());
  EXPECT_EQ(reports_.size(), 2u);
}

TEST_F(WidgetSlots, AChildThatClosedItsInputDoesNotEndTheProgram) {
  ScopedEnv script("VELMORA_FAKE_WIDGET_SCRIPT", "read=1;close-input");
  // The default disposition would end this process on the first write to the closed pipe.
  struct sigaction previous {};
  struct sigaction fatal {};
  // The test runner may ignore SIGPIPE, which would hide the problem, so the fatal default is set
  // for this test and the former handling is put back at the end.
  fatal.sa_handler = SIG_DFL;
  sigaction(SIGPIPE, &fatal, &previous);
  {
    // The inner block ends the slot while the default handling is still in force, so its shutdown
    // is covered as well.
    lw::Slot slot;
    update(slot, recording(1));
    const int pid = *slot.child_pid();
    // The child logs "closed" after its one content line; from then on a write to it has no
    // reader.
    ASSERT_EQ(wait_lines(pid, 2).back(), "closed");
    update(slot, recording(2));
    update(slot, recording(3));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(slot.has_worker()); // alive, only its input is gone
  }
  sigaction(SIGPIPE, &previous, nullptr);
}

// ---- the three slots in the frame ---------------------------------------------------------------

struct Routed {
  // Holds what each handler received, so the test can tell that no action went to the wrong one.
  std::vector<lw::Action> recording;
  std::vector<std::pair<std::string, bool>> proposals;
};

TEST_F(WidgetSlots, ActionsGoToTheirSlotsHandlers) {
  ScopedEnv display("DISPLAY", ":42");
  // Both children run this same script. The garbage line must be skipped without stopping the two
  // actions after it.
  ScopedEnv script("VELMORA_FAKE_WIDGET_SCRIPT",
                   R"(emit={"Button":1};emit=garbage;emit="Close";)"
                   R"(emit={"GameProposal":{"path":"/g","accept":true}})");
  HeadlessFrameHost host;
  host.display = app::DisplayKind::wayland;
  Routed routed;
  const lw::ActionHandlers handlers{
      .recording = [&](const lw::Action &a) { routed.recording.push_back(a); },
      .game_proposal = [&](const std::string &p, bool a) { routed.proposals.emplace_back(p, a); }};
  lw::Widgets widgets(launch_);
  // One frame in the order the widgets need: `begin`, then the show calls, then `finish`. Showing
  // is enabled only between the first and the last.
  const auto frame = [&] {
    host.run_frame([&](app::FrameHost &h) {
      widgets.begin(h);
      EXPECT_TRUE(lw::enabled(h.ctx()));
      lw::show_recording(h.ctx(), recording());
      lw::show_game_proposal(h.ctx(), proposal());
      widgets.finish(h, handlers);
      EXPECT_FALSE(lw::enabled(h.ctx()));
    });
  };
  const auto end = Clock::now() + std::chrono::seconds(20);
  // Several frames may be needed, because the actions arrive from other processes while the frames
  // run.
  while ((routed.recording.size() < 3 || routed.proposals.empty()) && Clock::now() < end) {
    frame();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The recording handler gets all three actions of its child, even the game proposal.
  EXPECT_EQ(routed.recording, (std::vector<lw::Action>{lw::action::Button{1}, lw::action::Close{},
                                                       lw::action::GameProposal{"/g", true}}));
  // The proposal child also sent Button and Close, but its handler is called for the proposal
  // alone, hence a single entry.
  EXPECT_EQ(routed.proposals, (std::vector<std::pair<std::string, bool>>{{"/g", true}}));
  EXPECT_GT(host.wakes(), 0);
  // No voice content was shown, and a slot starts its child only once it has something to show.
  EXPECT_FALSE(widgets.slot(lw::SlotIndex::voice).has_worker());

  // The pids are noted before the assignment below, which replaces the slots that know them.
  const int pids[] = {*widgets.slot(lw::SlotIndex::recording).child_pid(),
                      *widgets.slot(lw::SlotIndex::game_proposal).child_pid()};
  widgets = lw::Widgets(launch_); // the old children are killed and reaped
  for (const int pid : pids)
    EXPECT_TRUE(gone(pid)) << pid;
}

// A child that floods valid actions while no frame takes them: the queue stays at its bound.
TEST_F(WidgetSlots, AFloodOfActionsIsBounded) {
  ScopedEnv script("VELMORA_FAKE_WIDGET_SCRIPT", R"(flood=20000:"Close";exit=0)");
  // The reader wakes the window once for each action it queues.
  const auto queued = std::make_shared<std::atomic<std::size_t>>(0);
  waker_.set_target([queued] { ++*queued; });
  lw::Slot slot;
  update(slot, recording());
  ASSERT_TRUE(slot.child_pid());
  // Every line went into the pipe, so the reader has read all but what a pipe holds.
  const std::string stat = "/proc/" + std::to_string(*slot.child_pid()) + "/stat";
  // The third field of the stat file is the process state. "Z" means the child has exited but is
  // not reaped yet; an unreadable file means it is already gone.
  const auto exited = [&] {
    std::ifstream in(stat);
    std::string pid, name, state;
    in >> pid >> name >> state;
    return !in || state == "Z";
  };
  const auto end = Clock::now() + std::chrono::seconds(20);
  while (!exited() && Clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(exited());
  // Nothing has taken actions so far, so the count stops exactly at the bound although 20000 lines
  // were sent.
  EXPECT_EQ(queued->load(), lw::max_queued_actions) << "the rest were dropped, not queued";
  const auto first = slot.take_actions();
  // At least the bound, not exactly: taking actions makes room, and the reader may still be
  // queueing what the pipe held.
  EXPECT_GE(first.size(), lw::max_queued_actions);
  for (const lw::Action &action : first)
    EXPECT_EQ(action, lw::Action{lw::action::Close{}});
}

TEST_F(WidgetSlots, NoChildWithoutAnXDisplayBesideWayland) {
  // On Wayland an empty DISPLAY counts the same as an unset one. On X11 the widgets stay off even
  // though a display is named.
  const std::vector<std::pair<std::optional<std::string>, app::DisplayKind>> cases = {
      {"", app::DisplayKind::wayland},
      {std::nullopt, app::DisplayKind::wayland},
      {":42", app::DisplayKind::x11},
  };
  for (const auto &[value, kind] : cases) {
    ScopedEnv display("DISPLAY", value);
    HeadlessFrameHost host;
    host.display = kind;
    lw::Widgets widgets(launch_);
    host.run_frame([&](app::FrameHost &h) {
      widgets.begin(h);
      EXPECT_FALSE(lw::enabled(h.ctx()));
      // Showing while disabled has no effect: `finish` finds nothing to start, and the empty log
      // at the end confirms that no child wrote a line.
      lw::show_voice(h.ctx(), voice());
      widgets.finish(h, {});
    });
    EXPECT_FALSE(widgets.slot(lw::SlotIndex::voice).has_worker());
  }
  EXPECT_TRUE(logged().empty());
}

} // namespace
