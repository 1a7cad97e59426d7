// Spell checking of editors, headless: "spelling.json" through the real data folder, the worker
// with a checker held on a latch and with the real dictionaries, an editor's session on a test
// clock against a queue the test answers itself, the underline under laid-out text, and the
// spelling section of the edit menu.
#include "ui/spelling.hpp"

#include "common/services.hpp"
#include "support/as_another_user.hpp"
#include "ui/system_windows.hpp"
#include "ui/toolkit/containers.hpp"
#include "ui/toolkit/headless.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace ui::toolkit;
using namespace ui::spelling;
using common::channel::Channel;
using common::channel::Receiver;
using common::channel::Sender;
using namespace std::chrono_literals;

// Nothing is cached here, so the path is asked for again on each call. One test below changes
// XDG_DATA_HOME halfway through and relies on that.
std::filesystem::path data_folder() { return services::app_data_directory(); }
std::filesystem::path settings_path() { return data_folder() / "spelling.json"; }

// A file that is missing or cannot be opened reads as an empty string, so a comparison with the
// expected bytes fails instead of throwing. Binary mode keeps the comparison exact to the byte.
std::string read(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Replaces the whole file and makes its folders first. The stream is a temporary, so it is flushed
// and closed at the end of the statement and the next line of a test can already read the bytes.
// Failures to write are not reported.
void write(const std::filesystem::path &path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Builds the error for the first occurrence of the word, with a half-open range in bytes: "wrold"
// in "ok\nwrold ok" gives {3, 8}. The word must occur in the text, otherwise the range starts at
// npos.
SpellError error_at(std::string_view text, std::string_view word,
                    std::vector<std::string> suggestions = {}) {
  const std::size_t start = text.find(word);
  return SpellError{std::string(word), std::move(suggestions), {start, start + word.size()}};
}

// -----------------------------------------------------------------------------------------------
// Settings

TEST(SpellingSettings, NoFileGivesCheckingOnAndMakesNoFile) {
  Context ctx;
  const auto shared = settings(ctx);
  EXPECT_TRUE(shared->value.enabled);
  EXPECT_TRUE(shared->value.words.empty());
  EXPECT_FALSE(shared->value.error);
  EXPECT_EQ(settings(ctx), shared) << "one record per context";
  // Loading must not make the folder; only saving may. The check presumes that the folder did not
  // exist when the test began.
  EXPECT_FALSE(std::filesystem::exists(data_folder()));
}

TEST(SpellingSettings, FilesLoadAsTheirContentsOrAsDefaultsWithTheReadersMessage) {
  struct Case {
    std::string_view bytes;
    bool enabled;
    std::set<std::string> words;
    bool error;
  };
  // Several failing rows put a valid "enabled": false before the fault and still expect true,
  // which shows that one bad value discards the whole file and not just its own key. A duplicate
  // key, a second object after the first and a root that is no object are all faults, while an
  // unknown key such as "theme" is passed over.
  const Case cases[] = {
      {"{}", true, {}, false},
      {R"({"enabled": false})", false, {}, false},
      {R"({"words": ["Zed", "abc"], "theme": {"x": 1}, "enabled": true})",
       true,
       {"Zed", "abc"},
       false},
      {R"({"enabled": false, "enabled": true})", true, {}, true},
      {R"({"enabled": false, "words": 3})", true, {}, true},
      {R"({"enabled": false, "words": ["a", 3]})", true, {}, true},
      {R"({"enabled": "no"})", true, {}, true},
      {"not json", true, {}, true},
      {R"({"enabled": false} {})", true, {}, true},
      {"[]", true, {}, true},
  };
  for (const Case &c : cases) {
    write(settings_path(), c.bytes);
    // Each case needs its own context, because a context keeps the record it loaded first and
    // would answer the second case with the values of the first.
    Context ctx;
    const Settings loaded = settings(ctx)->value;
    EXPECT_EQ(loaded.enabled, c.enabled) << c.bytes;
    EXPECT_EQ(loaded.words, c.words) << c.bytes;
    EXPECT_EQ(loaded.error.has_value(), c.error) << c.bytes;
    if (loaded.error) {
      EXPECT_FALSE(loaded.error->empty());
    }
    EXPECT_EQ(read(settings_path()), c.bytes) << "an invalid file stays until the next save";
  }
}

TEST(SpellingSettings, AnUnreadableFileGivesDefaultsWithTheSystemsMessage) {
  // A folder standing where the file should be makes the read fail for root too, whom permission
  // bits would not stop.
  std::filesystem::create_directories(settings_path());
  Context ctx;
  const Settings loaded = settings(ctx)->value;
  EXPECT_TRUE(loaded.enabled);
  ASSERT_TRUE(loaded.error);
  EXPECT_NE(loaded.error->find("spelling.json"), std::string::npos) << *loaded.error;
}

TEST(SpellingSettings, SavingWritesSortedWordsInTheFixedLayoutAndMakesTheFolder) {
  // The folder has to be absent here, or the test could not show that save makes it.
  ASSERT_FALSE(std::filesystem::exists(data_folder()));
  Settings s;
  s.enabled = false;
  s.words.insert("zebra");
  // Strings are ordered by unsigned byte, so the leading 0xD1 sorts after "z" (0x7A).
  s.words.insert("\xD1\x91\xD0\xB6"); // "ёж": written as it is, after the ASCII words
  s.words.insert("apple \"pie\"");
  // Set beforehand so that the check after the save shows success clearing an earlier message.
  s.error = "old message";
  s.save();
  EXPECT_FALSE(s.error);
  // The exact bytes are the contract: two-space indents, escaped quotes, letters outside ASCII as
  // raw UTF-8, and no newline after the closing brace.
  EXPECT_EQ(read(settings_path()), "{\n"
                                   "  \"enabled\": false,\n"
                                   "  \"words\": [\n"
                                   "    \"apple \\\"pie\\\"\",\n"
                                   "    \"zebra\",\n"
                                   "    \"\xD1\x91\xD0\xB6\"\n"
                                   "  ]\n"
                                   "}");
  EXPECT_FALSE(std::filesystem::exists(data_folder() / "spelling.json.tmp"));

  // An empty set stays on one line as [] and does not open a block.
  Settings empty;
  empty.save();
  EXPECT_EQ(read(settings_path()), "{\n  \"enabled\": true,\n  \"words\": []\n}");
  Context ctx;
  // The round trip goes through the text functions alone, since the file now holds the empty
  // settings.
  EXPECT_EQ(settings_from_file_text(settings_file_text(s)).words, s.words);
}

TEST(SpellingSettings, ATemporaryLeftByADeadRunDoesNotBlockSaving) {
  // The JSON is cut off in the middle of a value, as after a run that died while writing. Save has
  // to overwrite the leftover, put the complete file in place and leave no temporary.
  write(data_folder() / "spelling.json.tmp", "{\"enabled\": tr");
  Settings s;
  s.words.insert("velmora");
  s.save();
  EXPECT_FALSE(s.error) << s.error.value_or("");
  EXPECT_EQ(settings_from_file_text(read(settings_path())).words, s.words);
  EXPECT_FALSE(std::filesystem::exists(data_folder() / "spelling.json.tmp"));
}

TEST(SpellingSettings, AFolderThatCannotBeMadeLeavesNoFileAndKeepsTheValues) {
  // XDG_DATA_HOME under a regular file: no folder can be made there, even as root.
  const std::filesystem::path blocker = data_folder().parent_path().parent_path() / "blocker";
  write(blocker, "a file");
  const std::string data_home = (blocker / "data").string();
  ::setenv("XDG_DATA_HOME", data_home.c_str(), 1);
  Settings s;
  s.enabled = false;
  s.save();
  // The failure comes back in the error field and not as an exception, and the values the user set
  // stay as they were in memory.
  ASSERT_TRUE(s.error);
  EXPECT_FALSE(s.enabled);
  EXPECT_FALSE(std::filesystem::exists(settings_path()));
}

// Runs inside this executable as another user, started by the test below.
constexpr const char *kChildData = "VELMORA_TEST_SPELLING_DATA";

// The DISABLED_ prefix keeps googletest from running this in an ordinary run; the parent test
// starts it by its full name and passes the data path in the environment. The file has mode 0600,
// so loading fails, and the folder has mode 0755, so another user cannot put a replacement there
// either.
TEST(SpellingAsAnotherUser, DISABLED_ChildCanNeitherReadNorReplaceTheFile) {
  const char *data = std::getenv(kChildData);
  ASSERT_NE(data, nullptr) << "runs only as the child of AnUnreadableFile";
  ::setenv("XDG_DATA_HOME", data, 1);
  Context ctx;
  // What settings returns is a temporary, but the reference stays usable because the context keeps
  // the record. Changes made through it are changes to the shared settings.
  Settings &loaded = settings(ctx)->value;
  EXPECT_TRUE(loaded.enabled) << "the defaults";
  ASSERT_TRUE(loaded.error);
  EXPECT_NE(loaded.error->find("Permission denied"), std::string::npos) << *loaded.error;
  // The load failed and left no words, so after the failed save the set must hold exactly this
  // one.
  loaded.words.insert("velmora");
  loaded.save();
  ASSERT_TRUE(loaded.error);
  EXPECT_NE(loaded.error->find("Permission denied"), std::string::npos) << *loaded.error;
  EXPECT_EQ(loaded.words, std::set<std::string>{"velmora"}) << "kept in memory";
}

TEST(SpellingAsAnotherUser, AnUnreadableFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a child as another user";
  // The process id keeps runs at the same time apart. The folder lies under /tmp so that another
  // user can reach it.
  const std::filesystem::path shared =
      std::filesystem::path("/tmp") / ("velmora-spelling-" + std::to_string(::getpid()));
  const std::filesystem::path folder = shared / "data" / "orvane" / "velmora";
  write(folder / "spelling.json", R"({"enabled": false})");
  ::chmod((folder / "spelling.json").c_str(), 0600);
  // Walks from the innermost folder up to and including the shared one and stops before /tmp. Each
  // gets 0755 whatever the umask was, so the child can enter them all but write to none, and what
  // stops it is the mode of the file itself.
  for (std::filesystem::path p = folder; p != shared.parent_path(); p = p.parent_path())
    ::chmod(p.c_str(), 0755);
  const auto child = velmora::testing::run_test_as_nobody(
      "SpellingAsAnotherUser.DISABLED_ChildCanNeitherReadNorReplaceTheFile", kChildData,
      shared / "data", shared / "child.log");
  EXPECT_TRUE(child.passed) << child.log;
  // Checked from the parent, which can read the file: the failed save changed no byte and left no
  // temporary behind.
  EXPECT_EQ(read(folder / "spelling.json"), R"({"enabled": false})");
  EXPECT_FALSE(std::filesystem::exists(folder / "spelling.json.tmp"));
  std::filesystem::remove_all(shared);
}

// -----------------------------------------------------------------------------------------------
// Worker

// Blocks in its first check until released; tells when it is inside it and when it is gone.
class LatchChecker final : public Checker {
public:
  // Owned jointly by the test and the checker. The worker destroys the checker at a moment of its
  // own, so neither side may be the sole owner of the promises.
  struct Shared {
    std::promise<void> entered;
    std::promise<void> release;
    // Initialised from the promise above it, so the two must stay in this order: members are
    // initialised in the order of their declaration.
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> destroyed;
  };
  explicit LatchChecker(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  // The promise is still alive here, because shared_ is released only after the destructor body
  // has run.
  ~LatchChecker() override { shared_->destroyed.set_value(); }
  std::vector<SpellError> check(std::string_view text) override {
    // The flag limits the latch to the first call. A second set_value on the same promise would
    // throw.
    if (!entered_) {
      entered_ = true;
      shared_->entered.set_value();
      shared_->released.wait();
    }
    // Reports the first byte of any text as the misspelling, so "a0" to "a4" all give the word "a"
    // and the replies are told apart by their text.
    return {SpellError{std::string(text.substr(0, 1)), {"x"}, {0, 1}}};
  }

private:
  std::shared_ptr<Shared> shared_;
  bool entered_ = false;
};

// The repaint signal is left empty, because the tests that use this wait on the reply channel and
// have no frame to wake.
Request request(std::string text, Sender<Reply> reply) {
  return Request{std::move(text), std::move(reply), RepaintSignal{}};
}

TEST(SpellingWorker, WhileBusyItQueuesFourRequestsAndRefusesTheFifth) {
  auto latch = std::make_shared<LatchChecker::Shared>();
  auto entered = latch->entered.get_future();
  auto destroyed = latch->destroyed.get_future();
  // Kept in an optional so that the test can drop the last sender by hand at the end.
  std::optional<Sender<Request>> queue =
      start_worker([latch]() -> std::expected<std::unique_ptr<Checker>, std::string> {
        return std::make_unique<LatchChecker>(latch);
      });
  auto [reply, replies] = Channel<Reply>::unbounded();
  ASSERT_TRUE(queue->try_send(request("a0", reply)));
  // Without this wait the first request might still sit in the queue and take one of its four
  // places, and "a4" would then be refused now and then.
  entered.wait(); // the worker holds the first request

  for (int i = 1; i <= 4; ++i)
    EXPECT_TRUE(queue->try_send(request("a" + std::to_string(i), reply))) << i;
  // The request being checked does not count towards the capacity: one in hand and four waiting
  // make five accepted, and the sixth text, "a5", finds the queue full.
  const auto refused = queue->try_send(request("a5", reply));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), common::channel::TrySendError::full);

  // Has to come before the first recv, which would otherwise wait for a worker that is itself
  // waiting for the latch.
  latch->release.set_value();
  for (int i = 0; i <= 4; ++i) {
    const std::optional<Reply> got = replies.recv();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->text, "a" + std::to_string(i)) << "in the order queued";
    ASSERT_TRUE(got->outcome);
    EXPECT_EQ(got->outcome->front().word, "a");
  }
  queue.reset(); // the last sender: the worker ends and drops its checker
  // Returns once the checker's destructor has run. A worker that kept its checker after the last
  // sender went would hang the test here.
  destroyed.wait();
}

TEST(SpellingWorker, AFailedBuildAnswersEveryRequestWithItsTextAndOutlivesGoneReceivers) {
  std::optional<Sender<Request>> queue =
      start_worker([]() -> std::expected<std::unique_ptr<Checker>, std::string> {
        return std::unexpected(std::string("cannot load the Russian dictionary"));
      });
  {
    // Both ends are destroyed at the closing brace, while the request keeps its own copy of the
    // sender. The answer to "first" can thus meet a channel nobody listens to, and the worker must
    // carry on to the next request.
    auto [gone, dropped] = Channel<Reply>::unbounded();
    (void)dropped;
    ASSERT_TRUE(queue->try_send(request("first", gone)));
  }
  // Two rounds show that the build failure is kept and reported again, not just told to the first
  // request that meets it.
  for (const std::string text : {"second", "third"}) {
    auto [reply, answer] = Channel<Reply>::unbounded();
    ASSERT_TRUE(queue->try_send(request(text, reply)));
    const std::optional<Reply> got = answer.recv();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->text, text);
    ASSERT_FALSE(got->outcome);
    EXPECT_EQ(got->outcome.error(), "cannot load the Russian dictionary");
  }
}

TEST(SpellingWorker, TheProcessWorkerChecksWithTheBuiltInDictionaries) {
  const Sender<Request> &queue = worker();
  // Comparing addresses shows that each call gives the same queue, so editors share one worker.
  EXPECT_EQ(&queue, &worker());
  const std::string text = "Привет, wrold! Карова and cat.";
  auto [reply, answer] = Channel<Reply>::unbounded();
  ASSERT_TRUE(queue.try_send(request(text, reply)));
  const std::optional<Reply> got = answer.recv();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->text, text);
  ASSERT_TRUE(got->outcome) << got->outcome.error();
  std::vector<std::string> words;
  // Ranges count bytes of UTF-8, not letters. "Привет" takes 12 bytes and the comma and space two
  // more, so "wrold" has the range {14, 19}.
  for (const SpellError &e : *got->outcome) {
    words.push_back(e.word);
    EXPECT_EQ(text.substr(e.range.start, e.range.end - e.range.start), e.word);
    EXPECT_LE(e.suggestions.size(), 6u);
  }
  // The errors come in the order of the text, and the correct words of both languages are absent.
  EXPECT_EQ(words, (std::vector<std::string>{"wrold", "Карова"}));
}

// -----------------------------------------------------------------------------------------------
// Editor sessions, on a test clock against a queue the test answers

void answer(Request &r, std::vector<SpellError> errors) {
  // Sends back the request's own text, as the worker does. The send fails if the session has let
  // go of its receiver, so answering an abandoned request fails the test.
  ASSERT_TRUE(r.reply.send(Reply{r.text, std::move(errors)}));
}

// Plays the worker's part: the sending end goes into the context, the receiving end stays here,
// and time moves only when a test moves it. No thread or sleep is involved, so limits can be
// tested to the millisecond.
struct SessionScene {
  Headless headless;
  std::chrono::steady_clock::time_point time{};
  Receiver<Request> requests;
  Id editor = Id::from_text("composer");
  std::vector<SpellError> errors;

  // The queue can be handed in ready made, which lets a test start with one that is already full.
  explicit SessionScene(std::pair<Sender<Request>, Receiver<Request>> queue =
                            Channel<Request>::bounded(kQueueCapacity))
      : requests(std::move(queue.second)) {
    // The clock captures this, so a scene must stay where it was built; a copied or moved one
    // would leave the context reading the old object.
    set_clock(headless.ctx(), [this] { return time; });
    set_queue(headless.ctx(), std::move(queue.first));
  }
  const PassOutput &frame(std::string_view text) {
    return headless.run([&](Context &ctx) { errors = check(ctx, editor, text); });
  }
  // Empties the queue, so each call tells what was sent since the one before. The requests own
  // their reply senders: letting the returned vector go unanswered is how a test plays a worker
  // that drops a request.
  std::vector<Request> sent() {
    std::vector<Request> out;
    while (auto r = requests.try_recv())
      out.push_back(std::move(*r));
    return out;
  }
  // Types the text, waits out the pause and answers its one request with these errors.
  void answered(std::string_view text, std::vector<SpellError> found) {
    // Three frames are needed: the first sees the change and starts the pause, the second sends
    // once the pause is over, and the third takes in the answer.
    frame(text);
    time += kSettleTime;
    frame(text);
    std::vector<Request> taken = sent();
    // A failed ASSERT returns from this helper but not from the test, so the callers check the
    // number of errors again before they go on.
    ASSERT_EQ(taken.size(), 1u);
    answer(taken[0], std::move(found));
    frame(text);
  }
  std::vector<std::string> words() const {
    std::vector<std::string> out;
    for (const SpellError &e : errors)
      out.push_back(e.word);
    return out;
  }
};

TEST(SpellingSession, SendsTheTextOnceAfterItStaysUnchangedFor300ms) {
  SessionScene scene;
  const PassOutput &first = scene.frame("");
  EXPECT_FALSE(first.repaint_after) << "an empty text waits for nothing";
  std::string text;
  for (const char c : std::string("helo wrold")) {
    text += c;
    scene.frame(text);
    // One millisecond short of the pause. The next key starts the count afresh, so ten keys spread
    // over almost three seconds send nothing.
    scene.time += 299ms;
    scene.frame(text);
    EXPECT_TRUE(scene.sent().empty()) << text; // the next key comes within the pause
  }
  // By now 599 ms have passed since the last key, and the whole text goes out as a single request.
  scene.time += 300ms;
  const PassOutput &out = scene.frame(text);
  std::vector<Request> sent = scene.sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].text, "helo wrold");
  ASSERT_TRUE(out.repaint_after);
  // While an answer is awaited the frame asks for another one 50 ms later, so the answer is picked
  // up even if no input arrives.
  EXPECT_DOUBLE_EQ(*out.repaint_after, 0.05);

  answer(sent[0], {error_at(text, "helo"), error_at(text, "wrold")});
  scene.frame(text);
  EXPECT_EQ(scene.words(), (std::vector<std::string>{"helo", "wrold"}));
  scene.time += 5s;
  const PassOutput &answered = scene.frame(text);
  EXPECT_TRUE(scene.sent().empty()) << "an answered text is not sent again";
  EXPECT_FALSE(answered.repaint_after);
  scene.frame("");
  EXPECT_TRUE(scene.errors.empty()) << "deleting the text removes every error at once";
}

TEST(SpellingSession, AChangeInFlightDropsTheStaleAnswerAndResendsAfterIt) {
  SessionScene scene;
  scene.answered("wrold", {error_at("wrold", "wrold")});
  ASSERT_EQ(scene.errors.size(), 1u);

  // The errors go in the same frame as the change, even though "wrold" still stands at bytes 0 to
  // 5 of the new text.
  scene.frame("wrold big");
  EXPECT_TRUE(scene.errors.empty()) << "the answer belonged to the old text";
  scene.time += 300ms;
  scene.frame("wrold big");
  std::vector<Request> second = scene.sent();
  ASSERT_EQ(second.size(), 1u);

  scene.time += 10ms;
  scene.frame("wrold bigg"); // changed while its request is in flight
  scene.time += 500ms;
  scene.frame("wrold bigg");
  EXPECT_TRUE(scene.sent().empty()) << "one request in flight per editor";
  answer(second[0], {error_at("wrold big", "wrold")});
  // This one frame both drops the old answer and sends the new text. The pause is counted from the
  // change and not from the answer, so nothing is left to wait for.
  scene.frame("wrold bigg");
  EXPECT_TRUE(scene.errors.empty()) << "the stale answer is dropped";
  std::vector<Request> third = scene.sent();
  ASSERT_EQ(third.size(), 1u) << "500 ms have passed since the change: sent once the answer is in";
  EXPECT_EQ(third[0].text, "wrold bigg");
}

TEST(SpellingSession, CheckingOffReturnsNothingAndOnAgainShowsTheEarlierAnswer) {
  SessionScene scene;
  scene.answered("wrold", {error_at("wrold", "wrold")});
  ASSERT_EQ(scene.errors.size(), 1u);

  settings(scene.headless.ctx())->value.enabled = false;
  scene.frame("wrold");
  EXPECT_TRUE(scene.errors.empty());
  // A change made while checking is off is not noted by the session. That is why going back to
  // "wrold" later counts as no change and the stored answer is still good.
  scene.frame("wrold x");
  scene.time += 1s;
  scene.frame("wrold x");
  EXPECT_TRUE(scene.sent().empty()) << "nothing is sent while checking is off";
  // An id no frame has used yet, so a session found under it could only come from the call made
  // while off.
  const Id other = Id::from_text("article");
  scene.headless.run([&](Context &ctx) { check(ctx, other, "text"); });
  EXPECT_FALSE(find_session(scene.headless.ctx(), other)) << "no session is made while off";

  settings(scene.headless.ctx())->value.enabled = true;
  scene.frame("wrold");
  EXPECT_EQ(scene.words(), std::vector<std::string>{"wrold"}) << "the text did not change";

  // Changed while off: a change at the first frame after turning on, sent 300 ms later.
  settings(scene.headless.ctx())->value.enabled = false;
  scene.frame("wrold y");
  // This second must not count towards the pause, which begins with the first frame after checking
  // is turned on again. Of the two steps that follow, 299 ms is too early and one more completes
  // the 300.
  scene.time += 1s;
  settings(scene.headless.ctx())->value.enabled = true;
  scene.frame("wrold y");
  EXPECT_TRUE(scene.errors.empty());
  scene.time += 299ms;
  scene.frame("wrold y");
  EXPECT_TRUE(scene.sent().empty());
  scene.time += 1ms;
  scene.frame("wrold y");
  EXPECT_EQ(scene.sent().size(), 1u);
}

TEST(SpellingSession, DictionaryWordsDisappearAtTheNextFrameInLowercaseOnly) {
  SessionScene scene;
  const std::string text = "Wrold and Velmora";
  scene.answered(text, {error_at(text, "Wrold"), error_at(text, "Velmora")});
  ASSERT_EQ(scene.errors.size(), 2u);

  // The dictionary filters the stored answer at each frame. "Wrold" becomes "wrold", which is in
  // the set; "Velmora" becomes "velmora", which does not equal "VELMORA" and so stays an error.
  settings(scene.headless.ctx())->value.words = {"wrold", "VELMORA"};
  scene.frame(text);
  EXPECT_EQ(scene.words(), std::vector<std::string>{"Velmora"})
      << "looked up by the lowercase form; an uppercase entry never matches";
  EXPECT_TRUE(scene.sent().empty()) << "without a new check";
}

TEST(SpellingSession, AWorkerThatDropsTheReplyReportsADisconnectionUntilTheTextChanges) {
  SessionScene scene;
  scene.frame("wrold");
  scene.time += 300ms;
  scene.frame("wrold");
  {
    // The vector takes the reply senders with it at the closing brace, and the next frame finds
    // the reply channel closed.
    std::vector<Request> sent = scene.sent(); // taken and dropped unanswered
    ASSERT_EQ(sent.size(), 1u);
  }
  scene.frame("wrold");
  // The handle refers to the live record, so the last check of the test sees the error cleared by
  // the later frame without a new lookup.
  const auto session = find_session(scene.headless.ctx(), scene.editor);
  ASSERT_TRUE(session);
  EXPECT_EQ(session->value.error, std::optional<std::string>("Spelling worker disconnected"));
  scene.time += 1s;
  scene.frame("wrold");
  EXPECT_TRUE(scene.sent().empty()) << "no retry for the same text";
  scene.frame("wrold!");
  EXPECT_FALSE(session->value.error);
}

TEST(SpellingSession, AFullOrGoneQueueIsRetriedOnLaterFrames) {
  auto [queue, receiver] = Channel<Request>::bounded(1);
  auto [filler, unused] = Channel<Reply>::unbounded();
  // Takes the single place in the queue, so the session's own send is refused.
  ASSERT_TRUE(queue.try_send(request("someone else's", filler)));
  SessionScene scene({queue, std::move(receiver)});
  scene.frame("wrold");
  scene.time += 300ms;
  const PassOutput &out = scene.frame("wrold");
  ASSERT_TRUE(out.repaint_after) << "the next frame tries again";
  // A refused send must not be marked as requested, or the session would wait for an answer that
  // cannot come.
  EXPECT_FALSE(find_session(scene.headless.ctx(), scene.editor)->value.requested);
  // Taking out the other request makes room. The clock does not move after this, so the next frame
  // sends at once without a new pause.
  EXPECT_EQ(scene.sent().size(), 1u); // room again
  scene.frame("wrold");
  std::vector<Request> sent = scene.sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].text, "wrold");
}

// -----------------------------------------------------------------------------------------------
// Underlines

struct Underlined {
  // Shared ownership keeps the laid-out glyphs readable after the frame that made them.
  std::shared_ptr<const Galley> galley;
  Vec2 origin;
  std::vector<PathShape> lines;
  // Points at the record found in the context of the Headless, so read it while that object lives
  // and before drawing the editor again.
  const Editor *record = nullptr;
};

// Must match the stroke colour used for painting, because the colour is what tells underlines from
// the other paths in the layer.
constexpr Color32 kUnderlineColour = Color32::from_rgb(0xDC, 0x41, 0x41);

// Draws one frame with a single editor and collects what was painted. A smaller height shortens
// the visible part, which is how a test scrolls a word out of view.
Underlined underline(Headless &h, std::string text, std::vector<SpellError> errors,
                     float font_size = 14.0f, float height = 200.0f) {
  const Id id = Id::from_text("editor");
  Underlined out;
  h.run([&](Context &ctx) {
    Ui ui(ctx, LayerId::background(), Id::from_text("view"),
          Rect::from_min_size({10, 10}, {400, height}),
          Rect::from_min_size({10, 10}, {400, height}));
    PlainBuffer buffer(text);
    const TextEditOutput edit = TextEdit::multi_line(buffer)
                                    .id(id)
                                    .font(FontId{font_size, FontFamily::proportional()})
                                    .desired_width(300)
                                    .show(ui);
    out.galley = edit.galley;
    out.origin = edit.galley_pos;
    // Comes after show, since it needs the galley and the position that show has just produced.
    decorate(ui, edit, errors);
  });
  const std::size_t n = h.ctx().layer_shape_count(LayerId::background());
  const auto &shapes = h.shapes(LayerId::background());
  for (std::size_t i = 0; i < n && i < shapes.size(); ++i)
    if (const auto *p = std::get_if<PathShape>(&shapes[i].shape);
        p && p->stroke.color == kUnderlineColour)
      out.lines.push_back(*p);
  out.record = find_editor(h.ctx(), id);
  return out;
}

// The byte offsets of the glyphs whose box starts where an underline does.
std::vector<std::uint32_t> underlined_bytes(const Underlined &u) {
  // Works backwards from the paint: a path belongs to the glyph whose left edge is its first x and
  // whose bottom less one point is its first y. The bottom is the glyph's y less the ascent plus
  // the line height. A path that fits no glyph adds nothing here, so the callers also compare the
  // number of paths.
  std::vector<std::uint32_t> out;
  for (const PathShape &line : u.lines)
    for (const Row &row : u.galley->rows)
      for (const Glyph &g : row.glyphs)
        if (std::abs(u.origin.x + g.pos.x - line.points.front().x) < 1e-3f &&
            std::abs(u.origin.y + g.pos.y - g.ascent + g.line_height - 1.0f -
                     line.points.front().y) < 1e-3f)
          out.push_back(g.byte_offset);
  return out;
}

TEST(SpellingUnderline, EveryGlyphOfTheWordAndNoOtherOnEachRowKind) {
  struct Case {
    std::string name;
    std::string text;
    std::string word;
    std::vector<std::uint32_t> bytes;
  };
  // The expected numbers are byte offsets of glyphs. In "a café ok" the "é" starts at 5 and fills
  // two bytes but gets one underline; in the CR LF text both line-end bytes count, so the word
  // starts at 4; Cyrillic letters step by two.
  const Case cases[] = {
      {"a two-byte letter", "a café ok", "café", {2, 3, 4, 5}},
      {"the second paragraph", "ok\nwrold ok", "wrold", {3, 4, 5, 6, 7}},
      {"a CR LF text", "ok\r\nwrold ok\r\nzz", "wrold", {4, 5, 6, 7, 8}},
      {"Cyrillic", "мир каррова", "каррова", {7, 9, 11, 13, 15, 17, 19}},
  };
  for (const Case &c : cases) {
    Headless h;
    const Underlined u = underline(h, c.text, {error_at(c.text, c.word)});
    EXPECT_EQ(underlined_bytes(u), c.bytes) << c.name;
    // Each glyph has a path of its own, so the number of paths equals the number of glyphs in the
    // word.
    EXPECT_EQ(u.lines.size(), c.bytes.size()) << c.name;
    for (const PathShape &line : u.lines) {
      EXPECT_FALSE(line.closed);
      EXPECT_EQ(line.stroke.width, 1.0f);
      ASSERT_GE(line.points.size(), 2u);
      // y = bottom - 1 at k mod 4 in {0, 1}, bottom + 0.5 at {2, 3}, one point apart
      for (std::size_t k = 0; k < line.points.size(); ++k) {
        EXPECT_FLOAT_EQ(line.points[k].x, line.points[0].x + static_cast<float>(k));
        EXPECT_FLOAT_EQ(line.points[k].y, line.points[0].y + (k % 4 < 2 ? 0.0f : 1.5f));
      }
    }
    ASSERT_TRUE(u.record);
    EXPECT_EQ(u.record->text, c.text);
    EXPECT_EQ(u.record->errors.size(), 1u);
  }
}

TEST(SpellingUnderline, AGlyphUnderOnePointGetsTwoVertices) {
  Headless h;
  // At a font size of 1 the letter is narrower than one point. With vertices one point apart it
  // would get a single one, and a line through one vertex has no length.
  const Underlined u = underline(h, "i", {error_at("i", "i")}, 1.0f);
  ASSERT_EQ(u.lines.size(), 1u);
  // Guards the premise: if the font made the glyph wider, the check below would prove nothing
  // about the minimum.
  ASSERT_LT(u.galley->rows[0].glyphs[0].advance, 1.0f);
  EXPECT_EQ(u.lines[0].points.size(), 2u);
}

TEST(SpellingUnderline, StaleAndOutOfViewErrorsAreNotPainted) {
  Headless h;
  // Forty lines lie between the two words, far more than the 80 points of height passed below can
  // show.
  std::string text = "wrold";
  for (int i = 0; i < 40; ++i)
    text += "\nline";
  text += "\nfarr";
  // Given out of order to show the sorting. Bytes 1 to 6 hold "rold\n" and not "wrold", so that
  // error is stale, while bytes 0 to 2 do hold "wr". The last range begins at the end of the text
  // and must be refused without reading beyond it.
  const std::vector<SpellError> errors{
      error_at(text, "farr"), SpellError{"wrold", {}, {1, 6}}, // the range no longer holds the word
      SpellError{"wr", {}, {0, 2}},                            // holds it: kept
      SpellError{"xx", {}, {text.size(), text.size() + 2}},    // past the end
  };
  const Underlined u = underline(h, text, errors, 14.0f, 80.0f);
  EXPECT_EQ(underlined_bytes(u), (std::vector<std::uint32_t>{0, 1}))
      << "\"farr\" is scrolled out of view";
  ASSERT_TRUE(u.record);
  // Stale errors are left out of the record as well as the paint, while one that is merely out of
  // view loses its underline but stays listed.
  ASSERT_EQ(u.record->errors.size(), 2u);
  EXPECT_EQ(u.record->errors[0].word, "wr") << "sorted by start";
  EXPECT_EQ(u.record->errors[1].word, "farr") << "still listed";

  // The same editor is drawn again without errors, so its record has to be replaced by an empty
  // list and not keep the earlier one.
  const Underlined none = underline(h, text, {});
  EXPECT_TRUE(none.lines.empty());
  ASSERT_TRUE(none.record);
  EXPECT_TRUE(none.record->errors.empty());
}

// -----------------------------------------------------------------------------------------------
// The menu

struct MenuScene {
  std::string text = "Wrold is round";
  Id editor = Id::from_text("composer-edit");
  Id popup = Id::from_text("edit-menu");
  std::vector<SpellError> errors;
  // Right after "Wrold", whose range is {0, 5}: the end of the word, where keyboard and pointer
  // are treated differently.
  std::uint64_t cursor = 5;
  bool by_pointer = false;
  Vec2 opened_at;
  Language language = Language::english;
  // Starts with a leftover value so that a test can tell a slot that was emptied from one that was
  // not touched.
  std::optional<Replacement> slot{Replacement{9, 9, "stale"}};
  bool closed = false;
  // When set, the menu is given this text in place of the one the editor shows.
  std::optional<std::string> menu_text;
  TextEditOutput edit;

  void operator()(Context &ctx) {
    Ui ui(ctx, LayerId::background(), Id::from_text("view"),
          Rect::from_min_size({10, 10}, {300, 60}), ctx.screen_rect());
    PlainBuffer buffer(text);
    edit = TextEdit::multi_line(buffer).id(editor).desired_width(280).desired_rows(1).show(ui);
    // Has to run before the menu. The menu is handed no errors, just the editor's id, and finds
    // them through what is recorded here.
    decorate(ui, edit, errors);
    // Held open, as the edit menu keeps showing itself: a close shows as the popup's closed state
    // at the end of the frame.
    ui::system_windows::show_system(
        Popup(popup).open_fixed(true).at({360, 10}).width(260), ctx, [&](Ui &m) {
          menu(m, editor, menu_text.value_or(text), opened_at, cursor, by_pointer, language, slot);
        });
    // Read after the popup was shown, so a click handled in this frame is already counted.
    closed = !ctx.is_popup_open(popup);
  }
};

struct Label {
  std::string text;
  Rect rect;
};

// The text painted on one popup's layer, in painting order, which lets the tests compare whole
// menus row by row. Each rectangle is where the text lies and serves as the target for clicks.
std::vector<Label> labels(const Headless &h, Id layer) {
  std::vector<Label> out;
  for (const ClippedShape &s : h.shapes({Order::foreground, layer}))
    if (const auto *t = std::get_if<TextShape>(&s.shape); t && t->galley->job)
      out.push_back({t->galley->job->text, Rect::from_min_size(t->pos, t->galley->size())});
  return out;
}

std::vector<std::string> texts_of(const std::vector<Label> &shown) {
  std::vector<std::string> out;
  for (const Label &l : shown)
    out.push_back(l.text);
  return out;
}

// The result points into the vector passed in. With a temporary, as in find(labels(...), ...), it
// is good until the end of that statement and must not be stored.
const Label *find(const std::vector<Label> &shown, std::string_view text) {
  for (const Label &l : shown)
    if (l.text == text) return &l;
  return nullptr;
}

MenuScene word_scene(std::vector<std::string> suggestions = {"World", "Wold"}) {
  MenuScene scene;
  scene.errors = {error_at(scene.text, "Wrold", std::move(suggestions))};
  return scene;
}

TEST(SpellingMenu, TheKeyboardCursorRightAfterAWordOffersItThePointerOnItsLastHalfNot) {
  Headless h;
  MenuScene scene = word_scene();
  h.settle(std::ref(scene));
  EXPECT_EQ(texts_of(labels(h, scene.popup)),
            (std::vector<std::string>{"World", "Wold", "Add to dictionary", "Spelling"}));
  EXPECT_FALSE(scene.slot) << "rewritten every frame";

  // The right half of the "d": the cursor goes after the word.
  const Glyph &d = scene.edit.galley->rows[0].glyphs[4];
  scene.by_pointer = true;
  scene.opened_at = scene.edit.galley_pos + Vec2{d.pos.x + d.advance * 0.75f, 5};
  h.settle(std::ref(scene));
  EXPECT_EQ(texts_of(labels(h, scene.popup)), std::vector<std::string>{"Spelling"});
  // Its left half lies inside it.
  scene.opened_at = scene.edit.galley_pos + Vec2{d.pos.x + d.advance * 0.2f, 5};
  h.settle(std::ref(scene));
  EXPECT_NE(find(labels(h, scene.popup), "World"), nullptr);

  scene.by_pointer = false;
  // The word and its range are the same in both texts; the added "!" alone is enough to withhold
  // it, because the whole text has to match.
  scene.menu_text = "Wrold is round!"; // what was underlined belongs to another text
  h.settle(std::ref(scene));
  EXPECT_EQ(texts_of(labels(h, scene.popup)), std::vector<std::string>{"Spelling"});
}

TEST(SpellingMenu, AWordWithoutSuggestionsShowsTheDisabledRowAndStillOffersAdd) {
  Headless h;
  MenuScene scene = word_scene({});
  h.settle(std::ref(scene));
  const std::vector<Label> shown = labels(h, scene.popup);
  EXPECT_EQ(texts_of(shown),
            (std::vector<std::string>{"No suggestions", "Add to dictionary", "Spelling"}));
  h.click(find(shown, "No suggestions")->rect.center(), std::ref(scene));
  EXPECT_FALSE(scene.closed) << "the disabled row does nothing";
}

TEST(SpellingMenu, AClickedSuggestionFillsTheSlotThatFrameOnlyAndClosesTheMenu) {
  Headless h;
  MenuScene scene = word_scene();
  h.settle(std::ref(scene));
  h.click(find(labels(h, scene.popup), "Wold")->rect.center(), std::ref(scene));
  // The menu edits nothing itself: it hands out the byte range of the word and the new text.
  EXPECT_EQ(scene.slot, (Replacement{0, 5, "Wold"}));
  EXPECT_TRUE(scene.closed);
  // One more frame empties the slot again, so the owner has to take the replacement in the frame
  // of the click or lose it.
  h.run(std::ref(scene));
  EXPECT_FALSE(scene.slot);
}

TEST(SpellingMenu, AddStoresTheWordInLowercaseWritesTheFileAndClosesTheMenu) {
  Headless h;
  MenuScene scene = word_scene();
  h.settle(std::ref(scene));
  h.click(find(labels(h, scene.popup), "Add to dictionary")->rect.center(), std::ref(scene));
  EXPECT_TRUE(scene.closed);
  // Stored in lowercase because that is the form in which the session looks words up; "Wrold" as
  // typed would not match.
  EXPECT_EQ(settings(h.ctx())->value.words, std::set<std::string>{"wrold"});
  EXPECT_EQ(read(settings_path()),
            "{\n  \"enabled\": true,\n  \"words\": [\n    \"wrold\"\n  ]\n}");
}

// Opens the Spelling sub-menu by resting the pointer on its row; its labels.
std::vector<Label> open_spelling(Headless &h, MenuScene &scene) {
  // The row must be laid out before the pointer can be moved to it, hence a settle before and
  // another after the move. If neither label is found, the empty result makes the caller's
  // comparison fail.
  h.settle(std::ref(scene));
  const std::vector<Label> shown = labels(h, scene.popup);
  const Label *row = find(shown, "Spelling");
  if (row == nullptr) row = find(shown, "Орфография");
  if (row == nullptr) return {};
  h.move_pointer(row->rect.center());
  h.settle(std::ref(scene));
  // The sub-menu's layer id is derived from the editor's id and not from that of the popup.
  return labels(h, scene.editor.with("spelling-menu"));
}

TEST(SpellingMenu, CheckTextOffIsSavedAndLeavesOnlyTheSpellingRow) {
  Headless h;
  MenuScene scene = word_scene();
  const std::vector<Label> sub = open_spelling(h, scene);
  EXPECT_EQ(texts_of(sub), (std::vector<std::string>{"Check text", "Dictionary licenses"}));
  ASSERT_NE(find(sub, "Check text"), nullptr);
  h.click(find(sub, "Check text")->rect.center(), std::ref(scene));
  EXPECT_FALSE(settings(h.ctx())->value.enabled);
  EXPECT_EQ(read(settings_path()), "{\n  \"enabled\": false,\n  \"words\": []\n}");
  // The scene still passes the error to the editor, so the rows for the word are gone because
  // checking is off and not because the word was corrected.
  h.settle(std::ref(scene));
  EXPECT_EQ(texts_of(labels(h, scene.popup)), std::vector<std::string>{"Spelling"});
  EXPECT_FALSE(scene.closed) << "the toggle keeps the menu open";
}

TEST(SpellingMenu, TheSettingsMessageComesBeforeTheSessionsAndTextsFollowTheLanguage) {
  // The duplicate key makes the file invalid, so the defaults apply along with a message. Checking
  // is therefore on and the rows for the word still appear.
  write(settings_path(), R"({"enabled": true, "enabled": false})");
  Headless h;
  MenuScene scene = word_scene();
  scene.language = Language::russian;
  // This frame creates the session; without it there would be none to hold the error set by hand
  // on the next line.
  h.run([&](Context &ctx) { check(ctx, scene.editor, scene.text); });
  find_session(h.ctx(), scene.editor)->value.error = "Spelling worker disconnected";
  // Copied as a string, because the error itself is reset further down.
  const std::string settings_message = settings(h.ctx())->value.error.value_or("");
  ASSERT_FALSE(settings_message.empty());

  std::vector<Label> sub = open_spelling(h, scene);
  EXPECT_EQ(texts_of(labels(h, scene.popup)),
            (std::vector<std::string>{"World", "Wold", "Добавить в словарь", "Орфография"}));
  EXPECT_EQ(texts_of(sub),
            (std::vector<std::string>{"Проверять текст", "Лицензии словарей", settings_message}));

  // With both errors set just the one from the settings was shown; once it is gone the session's
  // takes its place. Neither is translated along with the menu.
  settings(h.ctx())->value.error.reset();
  h.settle(std::ref(scene));
  EXPECT_EQ(texts_of(labels(h, scene.editor.with("spelling-menu"))),
            (std::vector<std::string>{"Проверять текст", "Лицензии словарей",
                                      "Spelling worker disconnected"}));
}

TEST(SpellingMenu, TheLicencesAreTheEmbeddedDictionariesOwn) {
  const std::string &text = licence_text();
  ASSERT_TRUE(text.starts_with("Russian dictionary\n"));
  // The leading newline makes the title match as a line of its own, and its position is where the
  // Russian part ends.
  const std::size_t english = text.find("\nEnglish dictionary\n");
  ASSERT_NE(english, std::string::npos);
  const std::string russian = text.substr(0, english);
  EXPECT_NE(russian.find("dictionaries/ru_RU/*"), std::string::npos);
  EXPECT_NE(russian.find("Alexander I. Lebedev"), std::string::npos);
  EXPECT_EQ(russian.find("dictionaries/af_ZA"), std::string::npos) << "only the Russian one";
  // The search starts at the English title, so a mention in the Russian part would not count.
  EXPECT_NE(text.find("SCOWL", english), std::string::npos);
  EXPECT_TRUE(text.ends_with('\n'));

  // Its sub-menu shows the title and the text.
  Headless h;
  MenuScene scene = word_scene();
  const std::vector<Label> sub = open_spelling(h, scene);
  const Label *row = find(sub, "Dictionary licenses");
  ASSERT_NE(row, nullptr);
  // The licences are a sub-menu of the sub-menu, opened in the same way by resting the pointer on
  // the row.
  h.move_pointer(row->rect.center());
  h.settle(std::ref(scene));
  const std::vector<Label> shown = labels(h, scene.editor.with("spelling-licenses-menu"));
  // An ASSERT, since the two lines below index into the vector.
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].text, "Dictionary licenses");
  EXPECT_EQ(shown[1].text, text);
}

} // namespace
