// The development server: the tests' fake API as one server on 127.0.0.1 that a `Velmora`
// window can be pointed at, with two accounts (Ann and Bob), a direct chat and a group of the
// two and two members without a device, with a few messages (one of them pinned), a release log
// longer than a page of history, each account's Saved messages, the devices' published keys, and
// realtime events: a message posted, and a member typing; each account's block list, and the
// deletion of a chat for good by the code the server prints.
//
// Each account's first device (its "phone") is a client core held here. At start the phones sign
// in, make the chats and post the first messages through the client's own code, so every
// message and key envelope on the server is one a client made; the server never holds a chat
// key. Ann's phone stays online: when a device key appears that the chats' keys were not yet
// sealed for, it seals them for it (as a member's other device would), and every chat list
// answer waits for that first, so a new device finds its envelopes on its first sync.
//
// Sign-in is by password and a 10-character code, which the server "mails" by handing it to
// `Settings::print`, one line per code; nothing else of a sign-in is printed. The other people it
// knows (Bob, Cara, Dana, Carlos and Cassia) are Ann's contacts, Bob's profile shows a phone and
// a background, and anyone may be added, removed, blocked and unblocked. Of the requests only
// the contact, block and profile calls are logged. It serves map tiles (real pictures) and
// seeds a named place and a live location from Bob in the direct chat, and Bob's live position
// in the group. The release it names is this build's own, or, when asked, a newer one. Chats
// can be reported to its moderators; Ann has one report already, reviewed.
//
// Life cycle: `start` (seeding done, or an error) → serving → destruction, which stops the
// phones and then the server.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::testing::dev_server {

// Ann's formatted post in her channel: bold, italic, a spoiler, inline code and a fenced SQL
// block; the timeline's window test shows the same text.
inline constexpr std::string_view rich_text_message =
    "**Release 2.4** is *almost* out: the codename is ||Borealis||, and `velmora --check` "
    "passes.\n\n```sql\nSELECT name, version FROM releases WHERE stable = 1; -- newest\n```";

// Bob's field notes in the public group "Design corner", read by Ann: a short post with its
// cover, and an article with every kind of block, a spoiler, a secret and three pictures in a
// grid (the third under a spoiler), the message's three files. The timeline's window test shows
// the same article in a channel of this title.
inline constexpr std::string_view field_notes_title = "Field notes";
inline constexpr std::string_view field_notes_post =
    "**Field notes** start today: one article a week, *every Friday*. ||No spoilers for next "
    "week.||\n\n![Cover](attachment-index:1)";
inline constexpr std::string_view field_notes_article =
    "# Release 2.4 field notes\n\n"
    "What changed, in short:\n\n"
    "- Faster sync\n- Smaller downloads\n- A new sidebar\n\n"
    "| Build | Size | Sync |\n|---|---|---|\n| 2.3 | 48 MB | 41 s |\n| 2.4 | 39 MB | 29 s |\n\n"
    ":::warning\nBack up your data before you update.\n:::\n\n"
    ":::collapse What we measured\nSync of 10 000 messages on a laptop, three runs each.\n:::\n\n"
    ":::pullquote Ann\nThe fastest build we have shipped.\n:::\n\n"
    "The codename is ||Borealis||, and the beta key is ****VLM-2417****.\n\n"
    "```sql\nSELECT name FROM releases WHERE stable = 1;\n```\n\n"
    "![Build](attachment-index:1) ![Team](attachment-index:2) ||![Party](attachment-index:3)||\n";

struct Settings {
  // The phones' data folder; the process's home and XDG folders are pointed into it.
  std::filesystem::path state_folder;
  // Receives each mailed code as one line.
  std::function<void(const std::string &line)> print;
  // Offers a newer release, signed with the tests' update key, whose installer installs nothing:
  // a program built with that key installs it and starts again as it was.
  bool offer_update = false;
  // Bob's phone plays a game: its activity reaches his contacts' sockets when they connect and
  // again every 15 seconds, as a device that shares its game sends it.
  bool phone_game = false;
  // Once seeded, every chunk of an upload is answered after this long: a send's progress shows.
  std::chrono::milliseconds upload_chunk_delay{0};
};

class DevServer {
public:
  static std::expected<std::unique_ptr<DevServer>, std::string> start(Settings settings);
  DevServer(const DevServer &) = delete;
  DevServer &operator=(const DevServer &) = delete;
  ~DevServer();

  // "export NAME=value" lines that point `Velmora` at this server.
  std::vector<std::string> environment_lines() const;
  // One line per account: its e-mail address, username and password.
  std::vector<std::string> account_lines() const;

  struct Impl;

private:
  explicit DevServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

} // namespace velmora::testing::dev_server
