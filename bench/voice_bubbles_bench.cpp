// A timeline frame of 20 voice bubbles (one with its transcript open and its waveform known)
// beside 20 text bubbles of a line each, laid out once and painted every frame, headless (aim at a
// CPU ratio of 1.2 or less).
#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

#include "ratio_reporter.hpp"
#include "screens/media_player_jobs.hpp"
#include "screens/message_bubble.hpp"
#include "ui/toolkit/headless.hpp"
#include "ui/toolkit/ui.hpp"

namespace {

using namespace ui::toolkit;
namespace mb = screens::message_bubble;
using client_core::models::Message;
using client_core::models::MessageKind;

// Both benchmarks share this body, so apart from the voice branches the messages, the screen and
// the painting are the same. Messages and layouts are prepared once; the timed loop only repeats
// the frame.
void bubbles_frame(benchmark::State &state, bool voice) {
  Headless headless;
  std::vector<Message> messages;
  for (int i = 0; i < 20; ++i) {
    Message m;
    // Ids start at 1 and serve as keys into the voices map below.
    m.id = i + 1;
    m.chat_id = 1;
    m.kind = voice ? MessageKind::voice : MessageKind::message;
    m.body = voice ? "" : "See you at the station at eight " + std::to_string(i);
    m.author_name = "bob";
    m.sent_at = 1'700'000'000 + i;
    m.outgoing = i % 2 == 0;
    if (voice) {
      m.voice_duration_ms = 12'000;
      m.voice_transcript = "See you at the station at eight, the train leaves at half past.";
      m.attachments.push_back({});
    }
    messages.push_back(std::move(m));
  }
  // Playback state by message id. Each frame gets a pointer to this map, so it has to outlive the
  // frames.
  std::map<int64_t, screens::media_player_jobs::InlineVoicePlayback> voices;
  if (voice) {
    // Only message 1 gets an entry; the lookup for the other 19 finds nothing and their
    // transcripts count as closed.
    auto &open = voices.try_emplace(1, 1).first->second;
    open.transcript_open = true;
    open.bars = std::vector<float>(64, 0.5f);
  }
  std::vector<mb::BubbleLayout> layouts;
  // Layout needs a Context, which exists only inside run. Layouts are pushed in message order, so
  // index i means the same bubble in both vectors.
  headless.run([&](Context &ctx) {
    for (const Message &m : messages)
      layouts.push_back(mb::layout_bubble(ctx, m, std::nullopt, {}));
  });
  // Tall enough for 20 bubbles averaging up to 200 units each.
  const Rect screen{{0, 0}, {800, 4000}};
  const auto frame = [&] {
    headless.run([&](Context &ctx) {
      Ui ui(ctx, LayerId::background(), Id::from_text("bench"), screen, screen);
      mb::BubbleFrame bf;
      bf.voice = &voices;
      float y = 0;
      for (std::size_t i = 0; i < messages.size(); ++i) {
        const Message &m = messages[i];
        const auto found = voices.find(m.id);
        // A voice row's height depends on whether its transcript is open, so it is worked out in
        // every frame and is part of the measured cost; a text bubble takes the height already
        // stored in its layout.
        const float h =
            voice ? mb::voice_row_height(ctx, m, layouts[i],
                                         found != voices.end() && found->second.transcript_open)
                  : layouts[i].height;
        benchmark::DoNotOptimize(mb::message_bubble(ui, m, layouts[i], {{0, y}, {560, y + h}}, bf));
        // Stacks the bubbles without gaps: heights of 40 and 50 put the second one at 40 to 90.
        y += h;
      }
    });
  };
  // One frame outside the timing, so work done only on the first paint is not counted.
  frame();
  for (auto _ : state)
    frame();
}
void BM_TwentyVoiceBubbles(benchmark::State &state) { bubbles_frame(state, true); }
void BM_TwentyTextBubbles(benchmark::State &state) { bubbles_frame(state, false); }
BENCHMARK(BM_TwentyVoiceBubbles)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TwentyTextBubbles)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  velmora::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // BENCHMARK names a run after its function, so these strings must change along with the
  // functions above.
  reporter.print_ratio("BM_TwentyVoiceBubbles", "BM_TwentyTextBubbles", "1.20");
  velmora::bench::RatioReporter::print_load();
  benchmark::Shutdown();
  return 0;
}
