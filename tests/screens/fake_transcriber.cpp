// Stands in for the speech-to-text worker mode of the program: the same command line, the same
// PCM and result files, no model. `VELMORA_FAKE_TRANSCRIBER` picks what it does: "ok" answers a
// transcript (padded with spaces) whose duration comes from the PCM file's length, "err" an
// error result, "crash" writes six lines to its error output and exits with status 3.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

int main(int argc, char **argv) {
  if (argc != 6 || std::string_view(argv[1]) != "--voice-transcription-pcm-worker") return 2;
  const char *mode_env = std::getenv("VELMORA_FAKE_TRANSCRIBER");
  const std::string mode = mode_env != nullptr ? mode_env : "ok";
  if (mode == "crash") {
    for (int line = 1; line <= 6; ++line) std::fprintf(stderr, "  worker line %d  \r\n\n", line);
    return 3;
  }
  std::ifstream in(argv[2], std::ios::binary);
  const std::string pcm((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string result;
  if (mode == "err" || pcm.empty() || pcm.size() % 4 != 0)
    result = R"({"result":{"Err":"the fake model is unwell"}})";
  else
    result = R"({"result":{"Ok":{"text":"  see you at eight  ","language":"en","duration_ms":)" +
             std::to_string(pcm.size() / 4 * 1000 / 16000) + "}}}";
  std::ofstream(argv[5], std::ios::binary | std::ios::trunc) << result;
  return 0;
}
