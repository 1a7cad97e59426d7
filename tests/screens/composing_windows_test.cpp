// The window layer's last stretch headless over a real store in the default place, with the
// loopback fake API as the server: the poll and article windows and their workers, the location
// window with its flags and workers, the avatar and photo crop (its picture operations, Lanczos
// scaling against answers of an independent script, its private files and the six purposes) and
// the attachment draft panel.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "common/encoding.hpp"
#include "common/json.hpp"
#include <stb_image.h>
#include <stb_image_write.h>

#include "app/messenger_app.hpp"
#include "app/worker_start.hpp"
#include "client_core/text.hpp"
#include "client_core/storage/sqlite_store.hpp"
#include "common/services.hpp"
#include "records/discussion_types.hpp"
#include "screens/attachment_bubbles.hpp"
#include "screens/attachment_draft.hpp"
#include "screens/attachment_draft_previews.hpp"
#include "screens/attachment_files.hpp"
#include "screens/attachment_menu.hpp"
#include "screens/attachment_prepare.hpp"
#include "screens/attachment_send.hpp"
#include "screens/avatar_crop.hpp"
#include "screens/clipboard_paste.hpp"
#include "screens/file_dialog.hpp"
#include "screens/message_payloads.hpp"
#include "screens/poll_bubble.hpp"
#include "shared/polls.hpp"
#include "support/account_target.hpp"
#include "support/fake_api/chat_directory.hpp"
#include "support/fake_api/device_key_directory.hpp"
#include "support/fake_api/fake_api.hpp"
#include "support/fake_api/file_store.hpp"
#include "support/fake_api/message_extras_desk.hpp"
#include "support/fake_api/message_log.hpp"
#include "support/headless_frame_host.hpp"
#include "support/memory_keyring.hpp"
#include "ui/toolkit/text_edit.hpp"
#include "support/scoped_env.hpp"
#include "support/signed_in_store.hpp"
#include "support/temp_home.hpp"
#include "ui/avatars.hpp"
#include "ui/backgrounds.hpp"
#include "ui/icons.hpp"
#include "ui/probe.hpp"
#include "ui/toolkit/ui.hpp"

namespace {

namespace ac = screens::avatar_crop;
namespace ad = screens::attachment_draft;
using screens::message_payloads::AttachmentKind;
namespace af = screens::attachment_files;
namespace fs = std::filesystem;
using app::MessengerApp;
using client_core::models::ChatKind;
using nlohmann::json;
using ui::toolkit::Id;
using ui::toolkit::LayerId;
using ui::toolkit::PointerButton;
using ui::toolkit::Rect;
using ui::toolkit::RgbaImage;
using ui::toolkit::Vec2;
using velmora::testing::target_for;
using velmora::testing::fake_api::FakeApi;
using velmora::testing::fake_api::Reply;
using velmora::testing::fake_api::Request;

// Returns the path it was given, so a call can sit inside a case table or an assignment. The
// stream is a temporary that closes at the end of its statement, so the bytes are on disk before
// the function returns. An existing file is truncated first, which several tests use to put the
// same file back. It writes size() bytes of the string, so content with zero bytes must be built
// with an explicit length or it is cut before it gets here.
fs::path write_bytes(const fs::path &path, const std::string &bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

// Gives pixels a colour that tells where they stand, so a turn, flip or cut that moves them
// wrongly shows up in a comparison. Red is 7x and green 11y, each modulo 256; both factors are
// odd, so red and green together do not repeat within 256 by 256 pixels. Pixel (40, 30) gets red
// 280 - 256 = 24, green 330 - 256 = 74 and blue 70. Alpha is 255 throughout, so no blending of
// transparent edges enters the expected values.
RgbaImage picture(int width, int height) {
  RgbaImage p;
  p.width = width;
  p.height = height;
  p.pixels.resize(static_cast<std::size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 4;
      p.pixels[i] = static_cast<std::uint8_t>(x * 7);
      p.pixels[i + 1] = static_cast<std::uint8_t>(y * 11);
      p.pixels[i + 2] = static_cast<std::uint8_t>(x + y);
      p.pixels[i + 3] = 255;
    }
  return p;
}

// The rows are packed without padding, hence the stride of four bytes per pixel times the width. A
// failed write is recorded with EXPECT rather than ASSERT because the function returns a value,
// which ASSERT does not allow; the test goes on with a path that has no file behind it and then
// usually fails at its next step as well.
fs::path write_png(const fs::path &path, const RgbaImage &image) {
  fs::create_directories(path.parent_path());
  EXPECT_NE(stbi_write_png(path.c_str(), image.width, image.height, 4, image.pixels.data(),
                           image.width * 4),
            0);
  return path;
}

// Masking with 0777 drops the file type bits, so folders and files compare alike, as 0700 and
// 0600. The struct is zeroed first: if stat fails, the failure is recorded and the answer is 0
// instead of whatever was on the stack.
unsigned mode_of(const fs::path &path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

// ---- the attachment draft panel -------------------------------------------------------------

TEST(DraftPanel, SizeFollowsTheFilesAndTheScreen) {
  const fs::path dir = velmora::testing::test_folder() / "draft";
  // The length 8 is spelled out to make the number of bytes certain. Only this archive and the
  // text file are written here; clip.mp4, a.png and b.GIF never exist on disk, so their panel
  // sizes must come from the names alone, while telling an archive from a file to pack needs real
  // content.
  const fs::path zip = write_bytes(dir / "bundle.zip", std::string("PK\x03\x04rest", 8));
  const fs::path text = write_bytes(dir / "notes.txt", "plain");
  const Rect screen{{0, 0}, {1200, 900}};
  struct Case {
    std::vector<std::string> paths;
    Rect screen;
    Vec2 size;
  } cases[] = {
      // One video: 20 + 370 + 104.
      {{(dir / "clip.mp4").string()}, screen, {460, 494}},
      // Two files, one a GIF: 100 + 460.
      {{(dir / "a.png").string(), (dir / "b.GIF").string()}, screen, {460, 560}},
      // A ZIP is an archive already: nothing to pack.
      {{zip.string()}, screen, {460, 390}},
      // A text file must be packed.
      {{text.string()}, screen, {460, 470}},
      // A 600-point screen keeps the panel 32 points inside.
      {{(dir / "clip.mp4").string(), text.string()}, {{0, 0}, {400, 600}}, {368, 568}},
  };
  // The panel must be centred as well as sized, so the expected rectangle is fixed completely. For
  // the 400 by 600 screen the 32 points are the total margin: the width 400 - 32 = 368 runs from
  // 16 to 384 and the height 600 - 32 = 568 from 16 to 584. For the 1200 by 900 screen one video
  // gives 460 by 494, so x runs from 370 to 830 and y from 203 to 697.
  for (const Case &c : cases) {
    const Rect r = ad::draft_panel_rect(c.screen, c.paths.size(), ad::draft_flags(c.paths));
    EXPECT_FLOAT_EQ(r.width(), c.size.x) << c.paths.front();
    EXPECT_FLOAT_EQ(r.height(), c.size.y) << c.paths.front();
    EXPECT_FLOAT_EQ(r.center().x, c.screen.center().x);
    EXPECT_FLOAT_EQ(r.center().y, c.screen.center().y);
  }
}

TEST(DraftPanel, ThePreviewBlockShowsUpToSixTilesAndCountsTheRest) {
  // One file takes a strip 104 high, the same 104 that ends the sum for a single video in the
  // panel size test above. Several files take a height that depends on the width: 150 at 300
  // points, 204 at 480 and 230 at 664. A change here moves the panel's size too, so the two tests
  // have to be kept in step.
  EXPECT_FLOAT_EQ(ad::selection_height(1, 390), 104.0f);
  EXPECT_FLOAT_EQ(ad::selection_height(2, 480), 204.0f);
  EXPECT_FLOAT_EQ(ad::selection_height(2, 300), 150.0f);
  EXPECT_FLOAT_EQ(ad::selection_height(7, 664), 230.0f);
  struct Case {
    std::size_t files;
    float width;
    std::size_t columns;
    std::size_t tiles;
    std::size_t more;
    float tile_width;
    float tile_height;
  } cases[] = {
      // Two images: two columns of one row, 6 apart.
      {2, 416, 2, 2, 0, 205, 200},
      {3, 416, 2, 3, 0, 205, 97}, // narrower than 420: two columns
      {3, 426, 3, 3, 0, 138, 200},
      {4, 426, 2, 4, 0, 210, 97},
      // Seven: six tiles in three columns and "+1".
      {7, 426, 3, 6, 1, 138, 97},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.files);
    // The card starts at (10, 20) rather than at the origin, so tiles laid out without adding the
    // card's own position fail the edge checks. It is 200 high: one row takes all of it, two rows
    // share 200 - 6 = 194 as 97 each. The widths work the same way, (416 - 6) / 2 = 205 for two
    // columns and (426 - 12) / 3 = 138 for three.
    const Rect card{{10, 20}, {10 + c.width, 220}};
    const ad::SelectionTiles t = ad::selection_tiles(card, c.files);
    EXPECT_EQ(t.columns, c.columns);
    ASSERT_EQ(t.tiles.size(), c.tiles);
    // The count of files left over is what the "+1" label shows. Six is the most tiles drawn, so
    // seven files give 6 tiles and 1 more, and tiles plus the rest equal the number of files in
    // the listed cases. The last tile must end at the card's bottom, which holds for a half-empty
    // last row as well, as with three files in two columns.
    EXPECT_EQ(t.more, c.more);
    EXPECT_FLOAT_EQ(t.tiles.front().width(), c.tile_width);
    EXPECT_FLOAT_EQ(t.tiles.front().height(), c.tile_height);
    EXPECT_FLOAT_EQ(t.tiles.front().min.x, card.min.x);
    EXPECT_FLOAT_EQ(t.tiles.back().max.y, card.max.y);
    EXPECT_LE(t.tiles.back().max.x, card.max.x + 0.01f);
  }
}

TEST(DraftPanel, ArchivesAreToldByTheirFirstBytesAndMediaByTheExtension) {
  const fs::path dir = velmora::testing::test_folder() / "archives";
  // A tar archive has no mark at its start; it is told by "ustar" at offset 257, followed by a
  // zero byte or a space at offset 262. The file therefore needs at least 263 bytes. The row with
  // substr(0, 262) keeps offsets 0 to 261, so it holds all five letters but not the byte after
  // them, and is refused.
  std::string tar(300, '\0');
  tar.replace(257, 6, std::string("ustar\0", 6));
  std::string tar_space = tar;
  tar_space[262] = ' ';
  // Signatures with a zero byte are built with an explicit length, since a plain literal would end
  // at the first zero. The xz row splits its literal after \xFD because a hex escape takes in
  // every hex digit that follows it, and the "7" that comes next would become part of the number.
  struct Case {
    std::string bytes;
    bool archive;
  } cases[] = {
      {std::string("PK\x03\x04", 4), true},
      {std::string("PK\x05\x06", 4), true},
      {std::string("PK\x07\x08", 4), true},
      {std::string("PK\x03", 3), false},
      {"\x1F\x8B", true},
      {"BZh9x", true},
      {"BZhx", false},
      {std::string("Rar!\x1A\x07\x00", 7), true},
      {std::string("Rar!\x1A\x07\x01\x00", 8), true},
      {"7z\xBC\xAF\x27\x1C", true},
      {std::string("\xFD"
                   "7zXZ\x00",
                   6),
       true},
      {tar, true},
      {tar_space, true},
      {tar.substr(0, 262), false},
      {"hello", false},
      {"", false},
  };
  // Each row gets a file named by number without an extension, so nothing but the content can
  // decide the answer. The increment happens while the name is built, so the number printed on a
  // failure is one higher than the file's: a failure saying 3 is about file f2.
  int n = 0;
  for (const Case &c : cases) {
    const fs::path file = write_bytes(dir / ("f" + std::to_string(n++)), c.bytes);
    EXPECT_EQ(af::file_has_supported_archive_format(file), c.archive) << n;
  }
  // A file that cannot be opened counts as no archive, it is not an error of its own. The media
  // test next to it never touches the disk: the paths do not exist, the extension is compared
  // without regard to case, and only the last extension counts, so archive.tar.gz is judged as
  // "gz". A name without any extension is not media.
  EXPECT_FALSE(af::file_has_supported_archive_format(dir / "missing"));
  EXPECT_TRUE(af::is_direct_media_path("/x/photo.AVIF"));
  EXPECT_TRUE(af::is_direct_media_path("song.opus"));
  EXPECT_FALSE(af::is_direct_media_path("stream.m3u8"));
  EXPECT_FALSE(af::is_direct_media_path("archive.tar.gz"));
  EXPECT_FALSE(af::is_direct_media_path("README"));
}

// ---- the crop editor's picture operations -------------------------------------------------------

TEST(AvatarCrop, TheFrameIsCentredWithThePurposesAspectInsideMostOfThePicture) {
  // The frame covers 0.86 of the largest rectangle of its aspect that fits. In a 1000 by 500
  // picture the largest square is 500, so the side is 430; the margins are (1000 - 430) / 2 = 285
  // and (500 - 430) / 2 = 35. For the background the aspect is 1200 / 360, so in a square of 1000
  // the width limits it: 860 wide and 860 * 360 / 1200 = 258 high.
  EXPECT_EQ(ac::initial_crop_rect(1000, 500, ac::aspect_of(ac::AvatarCropTarget::profile_avatar)),
            (ac::CropRect{285, 35, 715, 465}));
  const ac::CropRect wide =
      ac::initial_crop_rect(1000, 1000, ac::aspect_of(ac::AvatarCropTarget::profile_background));
  EXPECT_FLOAT_EQ(wide.width(), 860.0f);
  EXPECT_FLOAT_EQ(wide.height(), 258.0f);
  EXPECT_FLOAT_EQ((wide.left + wide.right) / 2, 500.0f);
  EXPECT_FLOAT_EQ((wide.top + wide.bottom) / 2, 500.0f);
}

TEST(AvatarCrop, AHandleKeepsItsAnchorTheAspectAndTheMinimumWidth) {
  ac::AvatarCropEditor editor;
  // The calls below build on each other: each resize starts from the frame the one before left
  // behind, so their order matters. The picture has to have its real size here, because the limits
  // are taken from the image and not from the frame.
  editor.image = picture(1000, 500);
  editor.crop = ac::initial_crop_rect(1000, 500, 1.0f);
  EXPECT_EQ(editor.crop, (ac::CropRect{285, 35, 715, 465}));
  // Past the anchor: the large picture's minimum of 96, grown from the top-left anchor.
  editor.resize_crop(3, {0, 0});
  EXPECT_EQ(editor.crop, (ac::CropRect{285, 35, 381, 131}));
  // Towards the corner, never past the room to the bottom edge (500 - 35).
  editor.resize_crop(3, {2000, 2000});
  EXPECT_EQ(editor.crop, (ac::CropRect{285, 35, 750, 500}));
  // The top-left handle turns around the bottom-right corner.
  editor.resize_crop(0, {700, 400});
  EXPECT_EQ(editor.crop, (ac::CropRect{650, 400, 750, 500}));
  // The frame follows the greater of the two distances from the anchor. The anchor is (750, 500),
  // so the pointer at (600, 300) is 150 away across and 200 down, and the side becomes 200. In the
  // step before, the pointer at (700, 400) was 50 and 100 away, which gave 100, just above the
  // minimum of 96.
  editor.resize_crop(0, {600, 300});
  EXPECT_FLOAT_EQ(editor.crop.width(), 200.0f);
  EXPECT_FLOAT_EQ(editor.crop.height(), 200.0f);
  EXPECT_FLOAT_EQ(editor.crop.right, 750.0f);
  EXPECT_FLOAT_EQ(editor.crop.bottom, 500.0f);

  // Small pictures, where the minimum width and the room beside the frame compete. For 60 by 40
  // the first frame is 34.4 wide at (12.8, 2.8), so the room is min(47.2, 37.2) = 37.2 and beats
  // the minimum of 40. For 10 by 10 the floor of 24 exceeds the whole picture and the room of 9.3
  // decides. The 300 by 20 background has (20 - 1.4) * 10 / 3 = 62 of room, less than 66.67.
  struct Case {
    int width, height;
    ac::AvatarCropTarget target;
    float minimum;
  };
  // min(96, aspect·H, W), never below 24 but never more than the room to the edge.
  for (const Case &c : {Case{60, 40, ac::AvatarCropTarget::chat_avatar, 40},
                        Case{10, 10, ac::AvatarCropTarget::chat_avatar, 10},
                        Case{300, 20, ac::AvatarCropTarget::profile_background, 66.6667f},
                        Case{50, 50, ac::AvatarCropTarget::new_chat_avatar, 50}}) {
    ac::AvatarCropEditor small;
    small.target = c.target;
    small.image = picture(c.width, c.height);
    small.crop = ac::initial_crop_rect(c.width, c.height, ac::aspect_of(c.target));
    // The anchor is remembered before the resize because resize_crop rewrites the frame in place.
    // Dragging handle 3 to (0, 0) lies on or past the anchor, which asks for the smallest frame
    // allowed. Afterwards the left and top edges must be exactly as before, or the frame would
    // creep across the picture while the user only shrinks it.
    const float left = small.crop.left, top = small.crop.top;
    small.resize_crop(3, {0, 0});
    const float room = std::min(static_cast<float>(c.width) - left,
                                (static_cast<float>(c.height) - top) * ac::aspect_of(c.target));
    const float expected = std::min(std::max(24.0f, c.minimum), room);
    EXPECT_NEAR(small.crop.width(), expected, 1e-3) << c.width << "x" << c.height;
    EXPECT_FLOAT_EQ(small.crop.left, left);
    EXPECT_FLOAT_EQ(small.crop.top, top);
    EXPECT_NEAR(small.crop.width() / small.crop.height(), ac::aspect_of(c.target), 1e-3);
  }
}

TEST(AvatarCrop, ThePickedFileOpensOrGivesItsStatusLine) {
  const fs::path folder = velmora::testing::test_folder() / "open";
  fs::create_directories(folder);
  // The extension is in capitals to show that it is matched without regard to case. The picture is
  // 1000 by 500 and the background's frame 860 by 258, so the height leaves room and the frame
  // sits around the vertical middle, 250. A newly opened editor has made no change yet, which is
  // what revision 0 means to the code that watches it.
  const auto opened = ac::open_editor(write_png(folder / "wide.PNG", picture(1000, 500)),
                                      ac::AvatarCropTarget::profile_background, 0);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_FLOAT_EQ(opened->crop.width(), 860.0f);
  EXPECT_FLOAT_EQ(opened->crop.height(), 258.0f);
  EXPECT_FLOAT_EQ((opened->crop.top + opened->crop.bottom) / 2, 250.0f);
  EXPECT_EQ(opened->revision, 0u);

  // Takes a string_view, so a std::string with zero bytes inside, such as the PNG header below, is
  // written whole, while the plain literals end at their terminator. The stream is closed at the
  // end of its statement, so the returned path can be opened at once, even while the table of
  // cases is still being built.
  const auto write = [&](const char *name, std::string_view bytes) {
    std::ofstream(folder / name, std::ios::binary) << bytes;
    return folder / name;
  };
  // A PNG header claiming 30000 x 30000: refused from the header, nothing decoded.
  std::string huge("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0u0\0\0u0\x08\x06\0\0\0", 29);
  // Adds the four bytes of the chunk's checksum, left at zero. The header string itself is given
  // with its length of 29 because it contains zero bytes, at which a plain char pointer would
  // stop.
  huge += std::string(4, '\0');
  const std::string svg =
      R"(<svg xmlns="http://www.w3.org/2000/svg" width="40" height="20"><rect width="40" height="20" fill="#2a8be0"/></svg>)";
  // A named pipe with a picture's extension. An ordinary blocking open for reading waits until
  // some process opens the other end for writing, and nobody does here, so an editor that opened
  // it like a file would hang the test instead of failing it. The check for a regular file has to
  // come before the open, or the open must not block.
  ASSERT_EQ(::mkfifo((folder / "pipe.png").c_str(), 0600), 0);
  struct Case {
    fs::path path;
    std::string expected; // the whole text, or its start ending in ": "
  };
  // Two sorts of expectation share one table. Texts that end in ": " are only a start, because the
  // decoder's own reason follows and its words are not fixed here; the others must match
  // completely. The order of the editor's checks shows in the texts: a file that does not exist is
  // reported before anything else, then the extension, and only then the content.
  for (const Case &c : {
           Case{folder / "missing.png", "Avatar file was not found."},
           Case{write("noext", "x"), "Avatar file must have a png, jpg, jpeg, or svg extension."},
           Case{write("a.gif", "GIF89a"), "Only png, jpg, jpeg, and svg avatars are supported."},
           Case{write("broken.png", "\x89PNG\r\n\x1a\nbroken"), "Could not open the avatar: "},
           Case{write("really_png.jpg", "\x89PNG\r\n\x1a\n"), "Could not open the avatar: "},
           Case{write("huge.png", huge), "Could not open the avatar: "},
           Case{folder / "pipe.png", "Could not open the avatar: "},
       }) {
    const auto refused = ac::open_editor(c.path, ac::AvatarCropTarget::profile_avatar, 0);
    ASSERT_FALSE(refused) << c.path;
    if (c.expected.ends_with(": "))
      EXPECT_TRUE(refused.error().starts_with(c.expected)) << refused.error();
    else
      EXPECT_EQ(refused.error(), c.expected);
  }
  // A vector drawing has no pixels of its own, so it is drawn at a size chosen by the editor: this
  // one says 40 by 20 and arrives 512 wide. The chat's id is only carried along for the later
  // save, it plays no part in opening the file.
  const auto drawn = ac::open_editor(write("logo.svg", svg), ac::AvatarCropTarget::chat_avatar, 9);
  ASSERT_TRUE(drawn) << drawn.error();
  EXPECT_EQ(drawn->image.width, 512);
  EXPECT_EQ(drawn->chat_id, 9);
}

TEST(AvatarCrop, TheShownTextureIsAtMost4096ButTheCutUsesTheWholePicture) {
  const RgbaImage small = picture(300, 200);
  // A picture within the limit must come back with the very same pixels. A larger one is scaled so
  // that its longer side is 4096 and the other follows the aspect: 10 * 4096 / 5000 = 8.19, shown
  // as 8. The limit is for the texture the screen shows, and the function takes the picture by
  // itself, without touching an editor's image.
  EXPECT_EQ(ac::texture_image(small).pixels, small.pixels);
  RgbaImage wide;
  wide.width = 5000;
  wide.height = 10;
  wide.pixels.assign(static_cast<std::size_t>(5000) * 10 * 4, 255);
  const RgbaImage shown = ac::texture_image(wide);
  EXPECT_EQ(shown.width, 4096);
  EXPECT_EQ(shown.height, 8);
}

TEST(AvatarCrop, TwoTurnsPutThePictureUpsideDownAndReCentreTheFrameEachTime) {
  ac::AvatarCropEditor editor;
  editor.target = ac::AvatarCropTarget::profile_background;
  editor.image = picture(30, 10);
  // The frame starts in a corner with the wrong aspect and the texture with an arbitrary value, so
  // both can be seen to change: a turn that left either alone would fail below. Dropping the
  // texture is what makes the next frame upload the turned picture; the revision tells two uploads
  // of one editor apart.
  editor.crop = {0, 0, 5, 5};
  editor.texture = 7;
  const RgbaImage before = editor.image;
  ac::rotate_quarter(editor);
  EXPECT_EQ(editor.image.width, 10);
  EXPECT_EQ(editor.image.height, 30);
  EXPECT_FALSE(editor.texture);
  EXPECT_EQ(editor.revision, 1u);
  // The frame keeps the background's aspect and its centre is the picture's.
  EXPECT_EQ(editor.crop, ac::initial_crop_rect(10, 30, ac::aspect_of(editor.target)));
  // The sides are swapped now, so the frame is limited by the width of 10: 0.86 * 10 = 8.6 wide
  // and 8.6 * 360 / 1200 = 2.58 high. Keeping the old frame would leave it partly outside the
  // picture, which is why the turn centres it again.
  EXPECT_NEAR(editor.crop.width() / editor.crop.height(), 1200.0 / 360.0, 1e-4);
  // Clockwise: the left column, read bottom up, is the new top row.
  EXPECT_EQ(editor.image.at(0, 0), before.at(0, 9));
  // After the second turn the picture has its first size, and pixel (x, y) must come from (29 - x,
  // 9 - y). A single wrong index in the quarter turn could still pass the one corner checked
  // above; comparing all 300 pixels leaves no room for that. ASSERT is used in the loop so that a
  // wrong turn gives one message and not hundreds.
  ac::rotate_quarter(editor);
  EXPECT_EQ(editor.revision, 2u);
  EXPECT_EQ(editor.crop, ac::initial_crop_rect(30, 10, ac::aspect_of(editor.target)));
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 30; ++x)
      ASSERT_EQ(editor.image.at(x, y), before.at(29 - x, 9 - y)) << x << "," << y;

  const ac::CropRect kept = editor.crop;
  // A flip keeps the picture's size, so the frame is still valid and must stay where the user put
  // it, unlike after a turn. The traced pixel is (0, 3): the flip takes it from (29, 3) of the
  // turned picture, and that one came from (29 - 29, 9 - 3) = (0, 6) of the first.
  ac::flip_horizontally(editor);
  EXPECT_EQ(editor.crop, kept);
  EXPECT_EQ(editor.image.at(0, 3), before.at(0, 6));
}

TEST(AvatarCrop, AFramePastTheEdgeIsClampedAndOnePixelStillFillsAWholeAvatar) {
  const RgbaImage p = picture(20, 10);
  // A frame that reaches far outside on all sides must give the same pixels as the exact whole
  // picture, which proves that it is clamped before scaling and not filled with black or repeated
  // edge pixels. The pixels are compared byte by byte, so even a rounding difference between the
  // two cuts would show.
  const RgbaImage whole = ac::cut_and_scale(p, {0, 0, 20, 10}, {40, 20});
  const RgbaImage past = ac::cut_and_scale(p, {-50, -50, 5000, 5000}, {40, 20});
  EXPECT_EQ(past.pixels, whole.pixels);
  // Starting beyond the right edge still cuts the last column.
  const RgbaImage edge = ac::cut_and_scale(p, {25, 0, 40, 10}, {1, 10});
  EXPECT_EQ(edge.at(0, 0), p.at(19, 0));

  // One source pixel stretched over 512 by 512. The filter reaches beyond the picture on every
  // side here, so its weights must be divided by their sum; otherwise the flat colour would get
  // darker or ripple. The loops sample every 73rd row and every 61st column, 72 points in all, and
  // 7 * 73 = 511 takes in the last row.
  RgbaImage dot;
  dot.width = dot.height = 1;
  dot.pixels = {200, 100, 50, 255};
  const RgbaImage avatar =
      ac::cut_and_scale(dot, {0, 0, 1, 1}, ac::output_size(ac::AvatarCropTarget::profile_avatar));
  ASSERT_EQ(avatar.width, 512);
  ASSERT_EQ(avatar.height, 512);
  for (int y = 0; y < 512; y += 73)
    for (int x = 0; x < 512; x += 61)
      EXPECT_EQ(avatar.at(x, y), (std::array<std::uint8_t, 4>{200, 100, 50, 255}));
}

TEST(AvatarCrop, AStepEdgeScalesWithinOneOfTheIndependentAnswers) {
  // Each line of the answers reads as source width, target width, dark value, light value, a colon
  // and then one expected value per target pixel. A stream that cannot be opened ends the test
  // here, because the loop below would otherwise simply not run.
  std::ifstream answers(VELMORA_TEST_DATA_DIR "/lanczos_step_edge.txt");
  ASSERT_TRUE(answers);
  std::string line;
  int cases = 0;
  while (std::getline(answers, line)) {
    std::istringstream in(line);
    int source = 0, target = 0, dark = 0, light = 0;
    char colon = 0;
    in >> source >> target >> dark >> light >> colon;
    ASSERT_EQ(colon, ':') << line;
    // Builds one row whose left half is dark and whose right half is light. Such an edge is where
    // a Lanczos filter overshoots, so wrong weights or a missing clamp to 0 and 255 show most
    // clearly around it. With one row in and one row out, only the horizontal pass is at work.
    RgbaImage row;
    row.width = source;
    row.height = 1;
    for (int x = 0; x < source; ++x) {
      const auto v = static_cast<std::uint8_t>(x < source / 2 ? dark : light);
      row.pixels.insert(row.pixels.end(), {v, v, v, 255});
    }
    const RgbaImage out =
        ac::cut_and_scale(row, {0, 0, static_cast<float>(source), 1}, {target, 1});
    // The answers are whole numbers from another calculation, so a difference of one is allowed
    // for rounding. If a line has too few values, expected stays 0 and the comparison is made with
    // that, so a cut line fails wherever the row is brighter than 1. Alpha is opaque in the source
    // and must stay exactly 255.
    for (int x = 0; x < target; ++x) {
      int expected = 0;
      in >> expected;
      EXPECT_NEAR(out.at(x, 0)[0], expected, 1) << source << "->" << target << " at " << x;
      EXPECT_EQ(out.at(x, 0)[3], 255);
    }
    ++cases;
  }
  // Guards against a test that checks nothing: with an empty or shortened answers file the loop
  // would end early and all the expectations inside it would be skipped without a word. Adding a
  // line to the file means raising this number too.
  EXPECT_EQ(cases, 4);
}

// The name depends only on the text of the source path, not on the picture's content, so picking
// the same file again overwrites its earlier draft instead of leaving another one behind. A
// different path gives another name here, me.png against me2.png. The hash is the same function
// the backgrounds use.
TEST(AvatarCrop, TheDraftNameIsTheSourcesHashAndFilesArePrivate) {
  EXPECT_EQ(ac::draft_avatar_file_name("/home/ann/me.png"),
            "draft_" + std::to_string(ui::backgrounds::fnv1a_64("/home/ann/me.png")) + ".png");
  EXPECT_EQ(ac::draft_avatar_file_name("/home/ann/me.png"),
            ac::draft_avatar_file_name("/home/ann/me.png"));
  EXPECT_NE(ac::draft_avatar_file_name("/home/ann/me.png"),
            ac::draft_avatar_file_name("/home/ann/me2.png"));

  // The mask 022 would leave files made with default modes at 0644 and folders at 0755, readable
  // by others, so the checks for 0600 and 0700 can only pass if the code sets the modes itself.
  // The mask belongs to the whole process, so it is put back right after the save and before the
  // first ASSERT, which could leave the function early.
  const mode_t old_mask = ::umask(022);
  const auto saved = ac::save_avatar_image(picture(4, 4), "chat", 9);
  ::umask(old_mask);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(*saved, "avatar/chat_9.png");
  EXPECT_EQ(mode_of(ac::avatar_directory()), 0700u);
  EXPECT_EQ(mode_of(ac::avatar_directory() / "chat_9.png"), 0600u);
  // Reading the file back proves that it is a complete PNG and not only a file with the right name
  // and mode. The buffer is released before the size is checked; w keeps the decoded width, so
  // nothing is read after the release.
  int w = 0, h = 0, n = 0;
  stbi_uc *read = stbi_load((ac::avatar_directory() / "chat_9.png").c_str(), &w, &h, &n, 4);
  ASSERT_NE(read, nullptr);
  stbi_image_free(read);
  EXPECT_EQ(w, 4);
}

TEST(AvatarCrop, OnlyAReplacedPictureTheProgramSavedIsDeleted) {
  const fs::path data = services::app_data_directory();
  const fs::path kept = write_bytes(data / "avatar" / "chat_10.png", "new");
  const fs::path outside = write_bytes(velmora::testing::test_folder() / "elsewhere.png", "x");
  // The value is what is stored with a chat or profile, the file is where it points. Deleting
  // needs three things at once: the place is the avatar folder or its background folder itself,
  // not one nested deeper; the name follows the pattern the program gives its own files, with
  // digits where it puts digits, so chat_9 passes and chat_x does not; and the value is not the
  // new picture's. The last two rows show that an absolute path into the folder is taken as well
  // as a relative one.
  const struct {
    fs::path file;
    std::string value; // as stored with the chat or profile
    bool deleted;
  } cases[] = {
      {outside, outside.string(), false},
      {kept, "avatar/chat_10.png", false}, // the new picture itself
      {outside, (data / "avatar" / ".." / ".." / ".." / "elsewhere.png").string(), false},
      // A value from the server may name any file of the data folder: the store stays.
      {data / "data" / "messenger.sqlite3", "data/messenger.sqlite3", false},
      {data / "avatar" / "old.png", "avatar/old.png", false},
      {data / "avatar" / "chat_x.png", "avatar/chat_x.png", false},
      {data / "avatar" / "nested" / "chat_9.png", "avatar/nested/chat_9.png", false},
      {data / "avatar" / "background" / "chat_wallpaper_1.jpg",
       "avatar/background/chat_wallpaper_1.jpg", false},
      {data / "avatar" / "chat_9.png", "avatar/chat_9.png", true},
      {data / "avatar" / "draft_123.png", "avatar/draft_123.png", true},
      {data / "avatar" / "background" / "draft_bg_12_34.jpg",
       (data / "avatar" / "background" / "draft_bg_12_34.jpg").string(), true},
  };
  for (const auto &c : cases) {
    // Each round writes the file anew, so the result depends on this call alone and not on an
    // earlier row. The second argument is the new value, the same in all rounds; the row whose old
    // value equals it is the case of saving a picture under the name it already had, where
    // deleting the old one would delete the new one.
    write_bytes(c.file, "old");
    af::delete_replaced_local_media(c.value, "avatar/chat_10.png");
    EXPECT_EQ(!fs::exists(c.file), c.deleted) << c.value;
  }
  EXPECT_TRUE(fs::exists(kept));
}

// ---- the windows over the application state ----------------------------------------------------

class Composing : public ::testing::Test {
protected:
  // The server's address goes into the environment before start() is called, because the endpoint
  // is read from there while the core is built. The in-memory keyring is installed just as early,
  // so that no step of a test reaches the desktop's real one. The application itself is not made
  // here: tests may add routes to the fake API or change the screen before they call start().
  void SetUp() override {
    keyring = velmora::testing::MemoryKeyring::install();
    env.emplace("ORVANE_API_URL", api.base_url());
    host.headless().input().screen_rect = {{0, 0}, {1000, 700}};
  }
  // Signed in with a session, or only with the local account (sends to local chats then stay on
  // this device and succeed).
  void start(bool with_session = true) {
    // Account rows are written while the store is still held here, since it is moved into the core
    // afterwards and the core finds its account there. The local variant inserts the row directly,
    // with no session at all; its public id 11 is the same the fake server tests use for ann.
    auto store = client_core::storage::SqliteStore::open_default();
    ASSERT_TRUE(store);
    if (with_session) {
      velmora::testing::add_signed_in_account(*store, false);
    } else {
      ASSERT_TRUE(store->connection().execute_batch(
          "INSERT INTO local_users (id, display_name, username, created_at, public_user_id) "
          "VALUES (1, 'ann', 'ann', 1, 11);"));
    }
    client_core::service::ClientCore core(
        std::move(*store),
        client_core::protocol::server_endpoint::ServerEndpoint::from_env_or_default());
    const std::vector<std::string> args{"Velmora"};
    app = MessengerApp::new_with_core(host, args, std::nullopt, std::nullopt, std::move(core));
    app->language = client_core::localization::AppLanguage::English;
    // click() and shown() find widgets by the probes the drawing code records, so recording is
    // switched on before the first frame. That first frame is drawn with no window open and lets
    // the toolkit learn the screen's size.
    ui::probe::set_recording(host.ctx(), true);
    frame();
  }
  // Runs before the members are destroyed, so worker threads still find the application, the host
  // and the server alive. Without a successful start() there is no application and nothing to wait
  // for. Live shares are stopped first, as they would otherwise go on while the loop waits. The
  // wait is bounded at 1000 steps of 10 ms, about ten seconds, so a stuck worker cannot hold the
  // test run up for ever.
  void TearDown() override {
    if (!app) return;
    app->location.stop_all_shares();
    for (int i = 0; i < 1000 && app->live_threads.running() > 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Draws one pass of the windows at a time the test controls: the clock moves by dt and nothing
  // else, so fades and timers are exact and do not depend on the machine. It draws only
  // app_windows and does not take in worker answers such as those of polls, articles or sends;
  // tests call the matching apply step themselves. Beginning a probe pass first makes shown()
  // answer for this pass and not for a widget drawn earlier.
  void frame(double dt = 1.0 / 60.0) {
    time += dt;
    host.headless().input().time = time;
    host.run_frame([&](app::FrameHost &h) {
      auto &ctx = h.ctx();
      ui::probe::begin_pass(ctx);
      const Rect screen = ctx.screen_rect();
      ui::toolkit::Ui ui(ctx, LayerId::background(), Id::from_text("root"), screen, screen);
      app->app_windows(ui, screen, false, h.now());
    });
  }
  // Repeats frames until the condition holds, for at most 20 seconds of real time. The frames pass
  // 0.0, so waiting for a worker does not let a fade or a refresh come due in the test's own
  // clock. The condition is called once in each round and may do work itself; many tests take in
  // worker answers inside it. False means the time ran out, so callers wrap the call in
  // ASSERT_TRUE.
  bool settle(const std::function<bool()> &done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
      frame(0.0);
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }
  bool shown(const std::string &probe_id) {
    return ui::probe::find(host.ctx(), probe_id) != nullptr;
  }
  // Moving, pressing and releasing each get a frame of their own, because the toolkit compares one
  // frame with the next to see a click. The centre is copied before the first frame, as the probe
  // found here belongs to the pass already drawn. A click moves the clock by 3 / 60 = 0.05
  // seconds. The ASSERT leaves only this helper: a widget that is not there marks the test as
  // failed, but the test's next lines still run.
  void click(const std::string &probe_id) {
    const auto *found = ui::probe::find(host.ctx(), probe_id);
    ASSERT_NE(found, nullptr) << probe_id;
    const Vec2 at = found->rect.center();
    auto &h = host.headless();
    h.move_pointer(at);
    frame();
    h.set_button(PointerButton::primary, true);
    frame();
    h.set_button(PointerButton::primary, false);
    frame();
  }
  // Without a remote id the chat exists on this device only, which several tests use to have a
  // send refused without any server. The chat list is loaded again because the windows read the
  // application's copy and not the store. On failure the answer is 0, after the failure has been
  // recorded.
  int64_t chat(std::string title, ChatKind kind = ChatKind::group,
               std::optional<std::string> remote = std::nullopt) {
    client_core::models::NewChat c;
    c.remote_id = std::move(remote);
    c.title = std::move(title);
    c.kind = kind;
    c.role = "owner";
    auto stored = app->core->store().upsert_remote_chat(c);
    EXPECT_TRUE(stored);
    app->reload_chats();
    return stored ? stored->id : 0;
  }
  void open_chat(int64_t id) {
    app->current_chat_id = id;
    app->reload_messages();
  }
  // The own profile, loaded as the frame keeps it, with its location settings.
  void set_profile(bool tracking, std::string visibility = "contacts") {
    auto profile = app->core->active_profile();
    ASSERT_TRUE(profile && *profile);
    app->active_profile = **profile;
    app->active_profile->privacy.location_tracking = tracking;
    app->active_profile->privacy.location = std::move(visibility);
  }
  // Compares the whole path, so neither a longer path below it nor a query string kept in the path
  // would be counted. It reads the requests the fake server has seen so far; a worker still on its
  // way may add to them later, so a count of zero says something only when no request was started.
  std::size_t requests_to(std::string_view path) const {
    std::size_t n = 0;
    for (const Request &r : api.requests())
      if (r.path == path) ++n;
    return n;
  }

  // The order of these members matters, as they are destroyed from the last to the first: the
  // application goes before the host it draws on, and the server last, after everything that might
  // still ask it something. Desks of the derived fixtures are destroyed even before the
  // application, which is one more reason for TearDown to wait for the workers.
  FakeApi api;
  std::optional<velmora::testing::ScopedEnv> env;
  std::shared_ptr<velmora::testing::MemoryKeyring> keyring;
  velmora::testing::HeadlessFrameHost host;
  std::unique_ptr<MessengerApp> app;
  double time = 100.0;
};

// ---- the poll window -------------------------------------------------------------------------

TEST(PollWindow, WidthFollowsTheScreenAndTheFadeEndsAfterAQuarterSecond) {
  // The three widths fit a margin of 80 with bounds at 1 and 410: 400 - 80 = 320, 600 - 80 = 520
  // cut to 410, and 50 - 80 = -30 raised to 1, so a tiny screen never gives a negative width. The
  // fade falls in a straight line over 0.24 seconds, so halfway, at 0.12, it is 0.5.
  EXPECT_FLOAT_EQ(poll_ui::poll_window_width(400), 320);
  EXPECT_FLOAT_EQ(poll_ui::poll_window_width(600), 410);
  EXPECT_FLOAT_EQ(poll_ui::poll_window_width(50), 1);
  EXPECT_FLOAT_EQ(poll_ui::poll_fade(0), 1);
  EXPECT_FLOAT_EQ(poll_ui::poll_fade(0.12), 0.5f);
  EXPECT_FLOAT_EQ(poll_ui::poll_fade(0.24), 0);
}

TEST(PollWindow, TheDraftBecomesTheTrimmedDefinition) {
  poll_ui::PollDraft draft;
  draft.question = "  Lunch? ";
  draft.options = {" Soup", "Salad  "};
  draft.time_limit = true;
  draft.hours = 2;
  // The time passed in is the start of the poll's life in seconds, so two hours close it at 1000 +
  // 2 * 3600 = 8200. The option count in the rules is taken from the list and must agree with it.
  // Trimming happens while the definition is made; the draft keeps the text as typed, and a
  // question of spaces only is therefore not valid, although it is not empty.
  const auto poll = draft.definition(1000);
  EXPECT_EQ(poll.question, "Lunch?");
  EXPECT_EQ(poll.options, (std::vector<std::string>{"Soup", "Salad"}));
  EXPECT_EQ(poll.rules.option_count, 2u);
  EXPECT_EQ(poll.rules.closes_at, 1000 + 7200);
  EXPECT_TRUE(draft.valid(1000));
  draft.question = " ";
  EXPECT_FALSE(draft.valid(1000));
}

TEST_F(Composing, CancelFadesThePollOutAndDropsTheDraft) {
  start(false);
  const int64_t id = chat("Team");
  // Opens the window by putting a draft into the state, the same way the menu entry ends up doing
  // it. Two frames follow because a window is placed by the size its last pass measured, and only
  // the second pass draws the buttons where a click will find them.
  app->polls.draft.emplace();
  app->polls.draft->chat_id = id;
  frame();
  frame();
  ASSERT_TRUE(shown("poll-cancel"));
  // The buttons stay on a 700-point screen, under the form's scroll area.
  EXPECT_LE(ui::probe::find(host.ctx(), "poll-cancel")->rect.max.y, 700.0f);
  click("poll-cancel");
  ASSERT_TRUE(app->polls.closing_since);
  EXPECT_TRUE(app->polls.draft);
  // Cancel only marks the start of the fade; the draft must live on until the window is gone,
  // since the window is still drawn from it. A step of 0.25 seconds is just past the 0.24 of the
  // fade, so this one frame ends it, drops the draft and clears the mark. A mark left behind would
  // start the next poll's window half faded.
  frame(0.25);
  EXPECT_FALSE(app->polls.draft);
  EXPECT_FALSE(app->polls.closing_since);
  EXPECT_FALSE(shown("poll-cancel"));
}

TEST_F(Composing, TheHoursFieldShowsTheHoursOfTheDraftItBelongsTo) {
  start(false);
  const int64_t id = chat("Team");
  // Reads the text the field keeps in the toolkit's memory. The key holds the chat's id but
  // nothing of the draft, so two drafts for one chat share the same text, which is the situation
  // the rest of the test is about.
  const auto typed = [&]() -> std::string {
    const std::string *text = host.ctx().get_temp<std::string>(
        Id::from_text("poll-hours").with(static_cast<std::uint64_t>(id)));
    return text != nullptr ? *text : std::string();
  };
  // A first poll for the chat with a 48-hour limit, then cancelled.
  app->polls.draft.emplace();
  app->polls.draft->chat_id = id;
  app->polls.draft->time_limit = true;
  app->polls.draft->hours = 48;
  frame();
  EXPECT_EQ(typed(), "48");
  app->polls.draft.reset();
  frame();
  // The next poll of that chat starts at 24 hours: the field says what the poll will use.
  app->polls.draft.emplace();
  // The new draft starts with its own default of 24 hours, while the key still leads to the text
  // "48" of the cancelled one. The field must notice the new draft and write "24", or the user
  // would read 48 and send a poll that closes after 24. Once the text has been written it is left
  // alone, so emptying it in order to type does not bring the number back on the next frame.
  app->polls.draft->chat_id = id;
  app->polls.draft->time_limit = true;
  frame();
  EXPECT_EQ(app->polls.draft->hours, 24u);
  EXPECT_EQ(typed(), "24");
  // A field the user emptied to type another number stays empty, the draft keeping its hours.
  *host.ctx().get_temp<std::string>(
      Id::from_text("poll-hours").with(static_cast<std::uint64_t>(id))) = "";
  frame();
  EXPECT_EQ(typed(), "");
  EXPECT_EQ(app->polls.draft->hours, 24u);
}

TEST_F(Composing, CancelWhileThePollIsSentKeepsTheWindow) {
  start(false);
  const int64_t id = chat("Team");
  app->polls.draft.emplace();
  app->polls.draft->chat_id = id;
  // A send in progress without any worker: the sender stays in scope to the end of the test, so
  // the receiver neither gets an answer nor sees its channel closed, and the window believes the
  // poll is still on its way for as long as the test needs.
  auto [sender, receiver] = common::channel::Channel<poll_ui::SendResult>::unbounded();
  app->polls.pending_send.emplace(std::move(receiver));
  frame();
  frame();
  click("poll-cancel");
  // Half a second is twice the length of the fade, so a window that had begun to close would be
  // gone by now. Closing must be refused while the poll is being sent, because a refusal has to
  // find the draft and the window in place to give the user another try.
  frame(0.5);
  EXPECT_FALSE(app->polls.closing_since);
  EXPECT_TRUE(app->polls.draft);
  EXPECT_TRUE(shown("poll-cancel"));
  // Nor does the window's own close control end it.
  click("poll-close");
  frame(0.5);
  EXPECT_FALSE(app->polls.closing_since);
  EXPECT_TRUE(shown("poll-cancel"));
}

TEST_F(Composing, CreateSendsThePollOnAWorkerAndARefusalKeepsTheWindow) {
  start();
  // A chat of this device only: the client core takes the text for a poll and refuses it there,
  // which comes back as the worker's answer.
  const int64_t id = chat("Team");
  open_chat(id);
  ASSERT_TRUE(app->active_profile);
  // The polls belong to the account noted here; it is set by hand to the signed-in one, as this
  // fixture draws only the windows.
  app->polls.account = app->active_profile->id;
  app->polls.draft.emplace();
  app->polls.draft->chat_id = id;
  app->polls.draft->question = " Lunch? ";
  app->polls.draft->options = {"Soup", "Salad"};
  frame();
  frame();
  click("poll-create");
  ASSERT_TRUE(app->polls.pending_send);
  frame();
  // The button can be checked at leisure here. However fast the worker is, its answer stays in the
  // channel until apply_poll_results takes it, and frame() does not call that. The settle below
  // does, in a frame of its own, and ends once the receiver has been let go.
  EXPECT_FALSE(ui::probe::find(host.ctx(), "poll-create")->enabled);
  ASSERT_TRUE(settle([&] {
    host.run_frame([&](app::FrameHost &h) { app->apply_poll_results(h, time); });
    return !app->polls.pending_send;
  }));
  ASSERT_TRUE(app->polls.error);
  EXPECT_EQ(*app->polls.error, "Polls require a server chat and cannot be forwarded");
  EXPECT_TRUE(app->polls.draft);
  EXPECT_FALSE(app->polls.closing_since);
  // The core refused before anything was stored, so there is no message in the chat and the same
  // draft can be corrected and sent again. This differs from a failed delivery, where the poll is
  // already in the chat.
  EXPECT_TRUE(app->core->messages_page(id, 10)->empty());
  // The window shows the error and Create is offered again.
  frame();
  EXPECT_TRUE(ui::probe::find(host.ctx(), "poll-create")->enabled);
}

TEST_F(Composing, AFailedDeliveryLeavesAFailedPollAndCreateAgainSendsASecond) {
  start();
  // A server chat whose send route the server lacks: the poll is stored, then its delivery fails.
  const int64_t id = chat("Team", ChatKind::group, "r-team");
  open_chat(id);
  app->polls.account = app->active_profile->id;
  app->polls.draft.emplace();
  app->polls.draft->chat_id = id;
  app->polls.draft->question = "Lunch?";
  app->polls.draft->options = {"Soup", "Salad"};
  // Both rounds use the same draft, which the first failure leaves in the window. Each press of
  // Create stores a new message before delivery is tried, so after round 1 there is one failed
  // poll and after round 2 there are two. The second press does not reuse or replace the first
  // message.
  for (std::size_t round = 1; round <= 2; ++round) {
    frame();
    frame();
    click("poll-create");
    ASSERT_TRUE(settle([&] {
      host.run_frame([&](app::FrameHost &h) { app->apply_poll_results(h, time); });
      return !app->polls.pending_send;
    }));
    ASSERT_TRUE(app->polls.error);
    EXPECT_TRUE(app->polls.draft) << "the draft stays for another try";
    const auto page = app->core->messages_page(id, 10).value();
    ASSERT_EQ(page.size(), round);
    for (const auto &m : page) {
      EXPECT_EQ(m.kind, client_core::models::MessageKind::poll);
      EXPECT_EQ(m.status, client_core::models::MessageStatus::failed);
    }
  }
}

TEST_F(Composing, ThePollWorkerOfAnotherAccountSendsNothing) {
  start();
  const int64_t id = chat("Team");
  // The worker is given the account it was started for, and 999 is not the one signed in. It must
  // compare the two before it stores or sends anything, since the user may have switched accounts
  // between the click and the moment the worker runs; the empty page proves that nothing was
  // written for the new account.
  const auto sent = poll_ui::send_poll_text(target_for(*app->core, 999), id, "[qiv-poll:v1]{}");
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error(), "Account changed. Open the poll again.");
  EXPECT_TRUE(app->core->messages_page(id, 10)->empty());
}

// ---- the poll card ---------------------------------------------------------------------------

TEST(PollDraftRules, RemovingAnOptionMovesTheMarksAfterIt) {
  poll_ui::PollDraft draft;
  draft.options = {"a", "b", "c", "d"};
  draft.quiz = draft.multiple = true;
  // Marks are positions, not texts, so removing an option must move every mark behind it. Taking
  // out index 1, "b", turns {2, 3} into {1, 2}, still meaning "c" and "d". The second removal
  // takes "c" away together with its mark 1, and the mark 2 for "d" becomes 1.
  draft.correct = {2, 3};
  draft.remove_option(1);
  EXPECT_EQ(draft.options, (std::vector<std::string>{"a", "c", "d"}));
  EXPECT_EQ(draft.correct, (std::vector<uint32_t>{1, 2}));
  draft.remove_option(1); // a marked option goes with its mark
  EXPECT_EQ(draft.correct, std::vector<uint32_t>{1});
}

TEST(PollDraftRules, AQuizForcesVoteChangesOffAndKeepsOneMarkUnlessMultiple) {
  poll_ui::PollDraft draft;
  draft.options = {"a", "b", "c"};
  EXPECT_TRUE(draft.allow_change);
  draft.quiz = true;
  draft.multiple = true;
  // Marks are kept in the order they were made, {2, 0}, not sorted. When several answers are no
  // longer allowed the first mark made survives, so 2 stays and 0 goes. From then on a new mark
  // replaces the one before. Leaving quiz mode clears the marks altogether, as they mean nothing
  // in an ordinary poll.
  draft.mark_correct(2, true);
  draft.mark_correct(0, true);
  draft.apply_quiz_rules();
  EXPECT_FALSE(draft.allow_change);
  EXPECT_EQ(draft.correct, (std::vector<uint32_t>{2, 0}));
  draft.multiple = false;
  draft.apply_quiz_rules();
  EXPECT_EQ(draft.correct, std::vector<uint32_t>{2});
  draft.mark_correct(1, true);
  EXPECT_EQ(draft.correct, std::vector<uint32_t>{1});
  draft.quiz = false;
  draft.apply_quiz_rules();
  EXPECT_TRUE(draft.correct.empty());
}

TEST(PollDraftRules, TheLongestTimeLimitPassesAndHoursStayInRange) {
  poll_ui::PollDraft draft;
  draft.question = "Q";
  draft.options = {"a", "b"};
  draft.time_limit = true;
  draft.hours = poll_ui::max_poll_hours;
  // The longest limit is 8760 hours, and 8760 * 3600 = 31 536 000 seconds must still pass the
  // poll's own validity check, so the limits on both sides agree. Typed numbers are brought into
  // the range from 1 to 8760, while text that is not entirely a number, and an empty field, give
  // no value at all; the caller then keeps the hours it had.
  const auto poll = draft.definition(1'000'000);
  EXPECT_EQ(poll.rules.closes_at, 1'000'000 + 31'536'000);
  EXPECT_TRUE(draft.valid(1'000'000));
  EXPECT_EQ(poll_ui::parse_hours("8760"), 8760u);
  EXPECT_EQ(poll_ui::parse_hours("9999"), 8760u);
  EXPECT_EQ(poll_ui::parse_hours("0"), 1u);
  EXPECT_EQ(poll_ui::parse_hours("1x"), std::nullopt);
  EXPECT_EQ(poll_ui::parse_hours(""), std::nullopt);
}

TEST_F(Composing, PollRequestsReadVoteAndCloseAndShowRefusals) {
  velmora::testing::fake_api::MessageExtrasDesk desk(api);
  start();
  const int64_t me = app->core->active_profile().value()->id;
  desk.open_poll("m-1", 3);
  // The refusal is used up by the next request: the first read gets the 503 and the second is
  // answered normally. The server's own text must come through to the caller, because it is what
  // the card shows the user.
  desk.refuse_poll(503, "poll service is busy");
  const auto target = target_for(*app->core, me);
  const auto refused = poll_ui::run_request(target, "m-1", std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("poll service is busy"), std::string::npos) << refused.error();
  auto read = poll_ui::run_request(target, "m-1", std::nullopt);
  ASSERT_TRUE(read) << read.error();
  EXPECT_TRUE(read->selected.empty());
  // An action holds either the chosen options or the wish to close; no action at all is a plain
  // read. Each answer is the whole new state of the poll, so a vote for option 2 of three comes
  // back as counts 0, 0, 1 without a second read. After closing, a vote is refused by the server,
  // and that text is passed on like any other.
  auto voted =
      poll_ui::run_request(target, "m-1", poll_ui::PollAction{std::vector<uint32_t>{2}, false});
  ASSERT_TRUE(voted) << voted.error();
  EXPECT_EQ(voted->selected, std::vector<uint64_t>{2});
  EXPECT_EQ(voted->counts, (std::vector<uint64_t>{0, 0, 1}));
  auto closed = poll_ui::run_request(target, "m-1", poll_ui::PollAction{std::nullopt, true});
  ASSERT_TRUE(closed) << closed.error();
  EXPECT_TRUE(closed->closed);
  const auto late =
      poll_ui::run_request(target, "m-1", poll_ui::PollAction{std::vector<uint32_t>{0}, false});
  ASSERT_FALSE(late);
  EXPECT_NE(late.error().find("poll is closed"), std::string::npos) << late.error();
  // Another account signed in meanwhile: nothing is asked.
  const std::size_t asked = desk.poll_requests();
  const auto other = poll_ui::run_request(target_for(*app->core, me + 1), "m-1", std::nullopt);
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error(), "Account changed. Open the poll again.");
  EXPECT_EQ(desk.poll_requests(), asked);
}

TEST_F(Composing, ASnapshotMissingAKeyKeepsTheLastGoodState) {
  const std::string good =
      R"({"rules":{"option_count":2,"public_votes":false,"multiple":false,"allow_change":true,)"
      R"("shuffle":false,"quiz":false},"counts":[1,0],"total_voters":1,"selected":[0],)"
      R"("voters":[],"closed":false)";
  // Counts the calls inside the route, which is run by the server and not by the test's own code,
  // hence the atomic. The text above leaves out its last brace, so each answer is finished here:
  // the first with "can_close", the second without it, which makes valid JSON that still lacks a
  // field the card needs.
  std::atomic<int> asked = 0;
  api.route("GET", "/messenger/messages/m-3/poll", [&](const Request &) {
    // The second answer lacks "can_close".
    return Reply::json(200, ++asked == 1 ? good + R"(,"can_close":false})" : good + "}");
  });
  start();
  const auto target = target_for(*app->core, app->core->active_profile().value()->id);
  poll_ui::PollCard card;
  for (int round = 0; round < 2; ++round) {
    // The answer is put into the channel before the card looks, so one call of take_result takes
    // it without any waiting. The rounds happen at times 0 and 10. The second answer is an error:
    // the counts and the selection of the first stay, the error names the field, and the next try
    // is due at 10 + 15 = 25.
    auto [sender, receiver] = common::channel::Channel<poll_ui::SnapshotResult>::unbounded();
    (void)sender.send(poll_ui::run_request(target, "m-3", std::nullopt));
    card.pending.emplace(std::move(receiver));
    card.take_result(10.0 * round, true);
  }
  ASSERT_TRUE(card.snapshot);
  EXPECT_EQ(card.snapshot->counts, (std::vector<uint64_t>{1, 0}));
  EXPECT_EQ(card.selection, std::vector<uint32_t>{0});
  ASSERT_TRUE(card.error);
  EXPECT_NE(card.error->find("can_close"), std::string::npos) << *card.error;
  EXPECT_EQ(card.next_refresh, 25.0);
}

TEST_F(Composing, OnlyAPollCardOnScreenWithAServerIdFetches) {
  velmora::testing::fake_api::MessageExtrasDesk desk(api);
  start();
  app->polls.account = app->core->active_profile().value()->id;
  desk.open_poll("m-7", 2);
  desk.vote_as("m-7", "bob", {1});
  // The definition is encoded into the message body in the same form a real poll has, while the
  // card is drawn from both the message and the decoded poll. Bob's vote is put into the desk
  // beforehand, so that the first answer differs from an empty poll.
  shared::polls::PollDefinition poll{"Lunch?", "", {"Soup", "Salad"}, {}};
  poll.rules.option_count = 2;
  poll.rules.public_votes = true;
  client_core::models::Message message;
  message.id = 5;
  message.kind = client_core::models::MessageKind::poll;
  message.body = poll.encode();
  message.author_name = "Bob";
  // Draws one message bubble instead of the windows. The row's rectangle stays at y from 0 to 400
  // in each call and only the clip changes: with a clip from 500 to 700 the two do not meet, which
  // is how a row scrolled out of view looks to the card. Each call moves the clock by a sixtieth
  // of a second, so the refresh timer advances with the drawing.
  const auto draw = [&](const client_core::models::Message &m, Rect clip) {
    time += 1.0 / 60.0;
    host.headless().input().time = time;
    host.run_frame([&](app::FrameHost &h) {
      auto &ctx = h.ctx();
      ui::probe::begin_pass(ctx);
      ui::toolkit::Ui ui(ctx, LayerId::background(), Id::from_text("root"), ctx.screen_rect(),
                         clip);
      screens::message_bubble::BubbleFrame style;
      style.english = true;
      screens::message_bubble::MessageBubbleResponse out;
      poll_ui::bubble(ui, *app, m, poll, true, app->polls, {600.0f, 4000.0f}, style,
                      Rect{{0, 0}, {600, 400}}, out);
    });
  };
  // Not yet acknowledged by the server: never asks.
  for (int i = 0; i < 3; ++i)
    draw(message, {{0, 0}, {1000, 700}});
  EXPECT_EQ(desk.poll_requests(), 0u);
  // A message without a server id has no poll on the server that could be asked for. Its card is
  // kept under "local-" and the message's own id; once the server id is known the card is kept
  // under that instead, so the two states never mix.
  EXPECT_FALSE(app->polls.cards.at("local-5").pending);
  // Scrolled out of view: asks nothing either.
  message.server_message_id = "m-7";
  for (int i = 0; i < 3; ++i)
    draw(message, {{0, 500}, {1000, 700}});
  EXPECT_EQ(desk.poll_requests(), 0u);
  // On screen: one request, whose answer the next frame takes in.
  draw(message, {{0, 0}, {1000, 700}});
  ASSERT_TRUE(settle([&] {
    draw(message, {{0, 0}, {1000, 700}});
    return app->polls.cards.at("m-7").snapshot.has_value();
  }));
  EXPECT_EQ(desk.poll_requests(), 1u);
  EXPECT_EQ(app->polls.cards.at("m-7").snapshot->total_voters, 1u);
  // A good answer is taken in at the current time and asks for the next one five seconds later,
  // against fifteen after an error. The comparison works because the condition above stops at the
  // very draw that took the answer, before the clock moves again.
  EXPECT_DOUBLE_EQ(app->polls.cards.at("m-7").next_refresh - time, 5.0 - 0.0);
  // The card's options and buttons take clicks over the card's own click area.
  const auto press = [&](const std::string &probe_id) {
    const auto *found = ui::probe::find(host.ctx(), probe_id);
    ASSERT_NE(found, nullptr) << probe_id;
    auto &h = host.headless();
    h.move_pointer(found->rect.center());
    draw(message, {{0, 0}, {1000, 700}});
    h.set_button(PointerButton::primary, true);
    draw(message, {{0, 0}, {1000, 700}});
    h.set_button(PointerButton::primary, false);
    draw(message, {{0, 0}, {1000, 700}});
  };
  press("poll-option#m-7#0");
  EXPECT_EQ(app->polls.cards.at("m-7").selection, std::vector<uint32_t>{0});
  // Choosing an option changes only the card's own selection, and the vote button sends it. The
  // wrapper is needed because an ASSERT inside the lambda ends only the lambda: if the button were
  // not there, the test would otherwise wait the full 20 seconds for a vote nobody cast.
  ASSERT_NO_FATAL_FAILURE(press("poll-vote#m-7"));
  ASSERT_TRUE(settle([&] {
    draw(message, {{0, 0}, {1000, 700}});
    const auto &card = app->polls.cards.at("m-7");
    return !card.pending && card.snapshot->total_voters == 2;
  })) << "the vote was not sent";
  // Two requests altogether, one read and one vote: the answer to the vote carries the new state,
  // with Bob and ann making two voters, so no extra read follows it.
  EXPECT_EQ(desk.poll_requests(), 2u);
  // A refusal keeps the last good state and says why.
  desk.refuse_poll(500, "poll store down");
  // Moves the clock straight to the moment the refresh is due, so the next draw asks again without
  // waiting. The refusal set just before meets that request.
  time = app->polls.cards.at("m-7").next_refresh;
  ASSERT_TRUE(settle([&] {
    draw(message, {{0, 0}, {1000, 700}});
    return app->polls.cards.at("m-7").error.has_value();
  }));
  EXPECT_TRUE(app->polls.cards.at("m-7").snapshot);
  EXPECT_NE(app->polls.cards.at("m-7").error->find("poll store down"), std::string::npos);
  // The card took a height the timeline gives the row from now on.
  EXPECT_GT(poll_ui::card_height(host.ctx(), message, 2), 100.0f);
}

// ---- the article window ----------------------------------------------------------------------

TEST(ArticleDraft, TheTitleHeadsTheDocumentAndPublishingNeedsWhatTheKindAsks) {
  // update_document builds the document from title, text and kind, and publishable looks at the
  // result, so it has to be called after every change. The title is trimmed and becomes a
  // first-level heading with an empty line after it: "  Trip " and "Day one" give "# Trip", a
  // blank line and "Day one". The draft's own title keeps its spaces.
  article_ui::Draft draft;
  // A new draft parses (nothing to warn about) but has nothing to publish.
  draft.update_document();
  EXPECT_TRUE(draft.document);
  EXPECT_FALSE(draft.publishable());
  draft.title = "  Trip ";
  draft.source = "Day one";
  draft.update_document();
  ASSERT_TRUE(draft.document);
  EXPECT_EQ(draft.document->source, "# Trip\n\nDay one");
  EXPECT_EQ(draft.document->mode, client_core::formatting::Mode::article);
  EXPECT_EQ(draft.document->font, "sans");
  // A title of spaces adds no heading.
  draft.title = "   ";
  draft.update_document();
  ASSERT_TRUE(draft.document);
  EXPECT_EQ(draft.document->source, "Day one");

  using client_core::formatting::Mode;
  struct Case {
    Mode mode;
    std::string title, source;
    std::size_t files;
    bool publishable;
  } cases[] = {
      {Mode::article, "Trip", "Day one", 0, true},
      {Mode::article, "  ", "Day one", 0, false}, // an article needs a title
      {Mode::post, "", "Day one", 0, true},       // a post does not
      {Mode::post, "", " \n ", 0, false},         // neither goes out without a body
      {Mode::post, "", "Day one", 32, true},
      {Mode::post, "", "Day one", 33, false},
      // Past 128 KiB nothing parses, so nothing can be published.
      {Mode::post, "", std::string(140000, 'a'), 0, false},
  };
  // Every case gets a draft of its own, so nothing is left over from the row before. Only the
  // number of files counts here, so the list is filled with empty paths: 32 pass and 33 do not.
  // The last row has 140 000 characters where 128 KiB are 131 072, so there is no document at all
  // and therefore nothing to publish.
  for (const Case &c : cases) {
    article_ui::Draft d;
    d.mode = c.mode;
    d.title = c.title;
    d.source = c.source;
    d.media.resize(c.files);
    d.update_document();
    EXPECT_EQ(d.publishable(), c.publishable)
        << c.title << "|" << c.source.size() << "|" << c.files;
  }
}

TEST(ArticleDraft, AFileReferencedInsideASpoilerIsSentHidden) {
  article_ui::Draft draft;
  draft.mode = client_core::formatting::Mode::post;
  // References count from 1, so attachment-index:1 is the first entry of the list. The files reach
  // the publication in the order of the list and each gets its own flag. It is set in two ways:
  // b.png because its reference stands between the spoiler marks in the text, and c.txt because
  // the user marked the file itself, which also covers a file the text never mentions.
  draft.source = "Look ![a](attachment-index:1)\n\n||![b](attachment-index:2)||";
  draft.media = {"/pick/a.png", "/pick/b.png", "/pick/c.txt"};
  draft.spoiler_media = {"/pick/c.txt"};
  draft.update_document();
  ASSERT_TRUE(draft.document);
  const auto files = draft.publication_files();
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0].path, "/pick/a.png");
  EXPECT_FALSE(files[0].spoiler);
  EXPECT_TRUE(files[1].spoiler);
  EXPECT_TRUE(files[2].spoiler);
}

// A preview's job thread counts among the state's threads, which the program waits for (with a
// deadline) on its way out, and its answer wakes the window.
TEST_F(Composing, ADraftPreviewWorkerIsCountedUntilItEnds) {
  start(false);
  const fs::path picture = velmora::testing::test_folder() / "pick" / "dot.png";
  fs::create_directories(picture.parent_path());
  const std::vector<std::uint8_t> blue = {0, 0, 255, 255};
  ASSERT_NE(stbi_write_png(picture.c_str(), 1, 1, 4, blue.data(), 4), 0);
  // The wakes are counted before the worker starts, since it may end before the next statement
  // runs. The starter enters the thread in the application's count and the other function wakes
  // the window once the answer is there.
  const int wakes = host.wakes();
  article_ui::DraftMedia media = article_ui::DraftMedia::open(
      picture.string(), app::counted_starter(*app), app->worker_done());
  ASSERT_TRUE(media.worker);
  // Waiting for the count to fall to zero means the answer must already be in the channel, so a
  // single try_recv is enough and no race is left. The pixel shows that the channels arrive in the
  // order red, green, blue, alpha.
  ASSERT_TRUE(app->live_threads.wait_until_ended(std::chrono::seconds(20)));
  EXPECT_GT(host.wakes(), wakes);
  const auto answer = media.worker->try_recv();
  ASSERT_TRUE(answer && *answer);
  EXPECT_EQ(std::get<ui::toolkit::RgbaImage>(**answer).at(0, 0),
            (std::array<std::uint8_t, 4>{0, 0, 255, 255}));
}

// A player whose pause the device refuses.
struct BusyPlayer final : article_ui::Player {
  std::expected<void, std::string> pause() override {
    return std::unexpected(std::string("device busy"));
  }
  void toggle_playback() override {}
  article_ui::PlayerState poll() override { return {true, 0.0, std::nullopt, std::nullopt}; }
  std::optional<ui::toolkit::RgbaImage> take_latest_frame() override { return std::nullopt; }
};

// The article windows over a server chat "c-1" of ann's, with her device key listed for it.
class Articles : public Composing {
protected:
  // Sets up both sides of an encrypted chat, and the order matters. The server has to know ann
  // before her device key can be published; the published key is then listed for the chat; and
  // only then can ensure_chat_key at the end make a key for the chat's members. The same user goes
  // into the directory and the message log because each of the two desks checks the token for
  // itself.
  int64_t server_chat(std::string title = "Team") {
    const int64_t id = chat(title, ChatKind::group, "c-1");
    directory.add_user("token-ann", 11, "ann");
    log.add_user("token-ann", 11, "ann");
    const auto identity = app->core->publish_current_device_key("token-ann");
    EXPECT_TRUE(identity && *identity);
    // Copies the key the application has just published from the desk that received it to the desk
    // that lists keys for a chat. The two desks do not share their state, so without this the chat
    // would have a member but no device to encrypt for.
    for (const auto &key : device_keys.keys())
      if (key.token == "token-ann")
        directory.add_device_key("c-1", velmora::testing::fake_api::device_key_json(11, key));
    velmora::testing::fake_api::ChatEntry entry;
    entry.id = "c-1";
    entry.title = title;
    entry.kind = "group";
    entry.members = {{11, "owner"}};
    directory.add_chat(std::move(entry));
    EXPECT_TRUE(app->core->store().ensure_chat_key(id));
    return id;
  }
  // The editor open for the chat with a draft typed into it, owned by the signed-in account.
  void write(int64_t id, std::string title, std::string source) {
    open_chat(id);
    app->articles.owner = app->active_profile->id;
    app->open_article();
    ASSERT_EQ(app->articles.open_chat, id);
    app->articles.drafts.at(id).title = std::move(title);
    app->articles.drafts.at(id).source = std::move(source);
    frame();
    frame();
  }
  // Frames alone would not take the answers in, so the condition does it. It returns once the list
  // of publications is empty, whether they succeeded or were refused; what became of them is for
  // the caller to check.
  bool publications_answered() {
    return settle([&] {
      host.run_frame([&](app::FrameHost &) { app->apply_article_results(time); });
      return app->articles.publications.empty();
    });
  }

  velmora::testing::fake_api::ChatDirectory directory{api};
  velmora::testing::fake_api::DeviceKeyDirectory device_keys{api};
  velmora::testing::fake_api::MessageLog log{api};
  velmora::testing::fake_api::FileStore files{api};
};

TEST_F(Articles, PublishClosesTheEditorAtOnceAndTheArticleIsSentInTheBackground) {
  start();
  const int64_t id = server_chat();
  write(id, "Trip", "Day one");
  ASSERT_TRUE(shown("article-publish"));
  EXPECT_TRUE(ui::probe::find(host.ctx(), "article-publish")->enabled);
  // The click moves the draft out of the editor's map into the list of publications, so the editor
  // can close at once while the text is still held in one place. If the sending fails it can be
  // given back from there. The toast is set in the same click, before any worker has answered.
  click("article-publish");
  EXPECT_FALSE(app->articles.open_chat);
  EXPECT_TRUE(app->articles.drafts.empty());
  ASSERT_EQ(app->articles.publications.size(), 1u);
  EXPECT_EQ(app->articles.publications[0].draft.title, "Trip");
  ASSERT_TRUE(app->toast);
  EXPECT_EQ(app->toast->text, "Sending in the background…");
  frame();
  EXPECT_FALSE(shown("article-publish"));

  ASSERT_TRUE(publications_answered());
  EXPECT_FALSE(app->articles.error);
  EXPECT_TRUE(app->articles.drafts.empty());
  // Sending succeeded, so the timeline goes to its newest message to show the article. The stored
  // message must be marked as synced and the server must have received exactly one, which together
  // rule out a second send by the window.
  EXPECT_TRUE(app->keep_messages_at_newest);
  const auto page = app->core->messages_page(id, 10);
  ASSERT_TRUE(page);
  ASSERT_EQ(page->size(), 1u);
  EXPECT_EQ(page->front().status, client_core::models::MessageStatus::synced);
  ASSERT_TRUE(page->front().document);
  EXPECT_EQ(page->front().document->source, "# Trip\n\nDay one");
  EXPECT_EQ(log.messages("c-1").size(), 1u);
}

TEST_F(Articles, ClosingKeepsTheDraftAndReopeningAsAPostRestoresIt) {
  start();
  const int64_t id = chat("Notes");
  write(id, "  ", "Half a thought");
  // An article without a title cannot go out; a post can.
  EXPECT_FALSE(ui::probe::find(host.ctx(), "article-publish")->enabled);
  // Calls the action itself, past the disabled button, because a shortcut or another caller could
  // do so too. The check on what can be published must therefore be in the action as well as in
  // the button's look.
  app->publish_article(time);
  EXPECT_TRUE(app->articles.publications.empty());
  click("article-editor-close");
  EXPECT_FALSE(app->articles.open_chat);
  frame();
  EXPECT_FALSE(shown("article-publish"));
  ASSERT_EQ(app->articles.drafts.count(id), 1u);

  // The draft belongs to the chat, not to the kind of window it was written in. Opening it as a
  // post changes only the mode, so the text survives, and the same draft without a title, which
  // could not go out as an article, can be published at once.
  app->open_post();
  EXPECT_EQ(app->articles.open_chat, id);
  const article_ui::Draft &draft = app->articles.drafts.at(id);
  EXPECT_EQ(draft.source, "Half a thought");
  EXPECT_EQ(draft.mode, client_core::formatting::Mode::post);
  frame();
  frame();
  ASSERT_TRUE(shown("article-publish"));
  EXPECT_TRUE(ui::probe::find(host.ctx(), "article-publish")->enabled);
  // Opening as an article again only switches the kind back.
  app->open_article();
  EXPECT_EQ(app->articles.drafts.at(id).source, "Half a thought");
  EXPECT_EQ(app->articles.drafts.at(id).mode, client_core::formatting::Mode::article);
  // Without an open chat nothing opens.
  app->articles.open_chat.reset();
  app->current_chat_id.reset();
  app->open_article();
  EXPECT_FALSE(app->articles.open_chat);
}

TEST_F(Articles, ARefusedPublicationGivesTheDraftBackWithItsError) {
  start();
  // A channel where ann is only a member, stored without a remote id. The refusal comes from the
  // check of her role and not from a network error.
  client_core::models::NewChat channel;
  channel.title = "News";
  channel.kind = ChatKind::channel;
  channel.role = "member";
  const auto stored = app->core->store().upsert_remote_chat(channel);
  ASSERT_TRUE(stored);
  app->reload_chats();
  const int64_t id = stored->id;
  const fs::path clip = write_bytes(velmora::testing::test_folder() / "pick" / "clip.mp4", "mp4");
  write(id, "Launch", "We ship today");
  app->articles.drafts.at(id).media = {clip.string()};
  // A preview marked as playing, with a player that refuses to pause. Publishing has to stop
  // playback, but a refusal there must not stop the publication: the error is written next to the
  // file it belongs to and the draft goes on its way.
  article_ui::DraftMedia preview;
  preview.player = std::make_shared<BusyPlayer>();
  preview.playing = true;
  app->articles.drafts.at(id).previews.emplace(clip.string(), std::move(preview));
  frame();
  click("article-publish");
  ASSERT_EQ(app->articles.publications.size(), 1u);
  // The player was asked to pause; its refusal stays with the media.
  EXPECT_EQ(app->articles.publications[0].draft.previews.at(clip.string()).error,
            "Could not pause playback: device busy");
  // While it is on its way the chat's editor does not open again.
  app->open_article();
  EXPECT_FALSE(app->articles.open_chat);
  EXPECT_EQ(app->status, "Post is sending in the background");

  // The refusal moves the draft back into the map with title, text and files, sets the error for
  // the window and shows the same text as a toast, as the window is closed at that moment. Nothing
  // was stored in the chat, so sending again cannot make a double.
  ASSERT_TRUE(publications_answered());
  const std::string refusal = "you do not have permission to post in this chat";
  EXPECT_EQ(app->articles.error, refusal);
  ASSERT_TRUE(app->toast);
  EXPECT_EQ(app->toast->text, refusal);
  ASSERT_EQ(app->articles.drafts.count(id), 1u);
  EXPECT_EQ(app->articles.drafts.at(id).title, "Launch");
  EXPECT_EQ(app->articles.drafts.at(id).media.size(), 1u);
  EXPECT_TRUE(app->core->messages_page(id, 10)->empty());
  // Reopening continues the draft and starts without the old error.
  app->open_article();
  EXPECT_EQ(app->articles.open_chat, id);
  EXPECT_EQ(app->articles.drafts.at(id).source, "We ship today");
  EXPECT_FALSE(app->articles.error);
}

TEST_F(Articles, TheWorkerUploadsTheFilesAndThenSendsTheTextAsTheirMessage) {
  start();
  const int64_t id = server_chat();
  const fs::path dir = velmora::testing::test_folder() / "pick";
  const fs::path notes = write_bytes(dir / "notes.txt", std::string(5000, 'n'));
  const fs::path beach = write_bytes(dir / "beach.png", std::string(7000, 'b'));
  article_ui::Draft draft;
  draft.title = "Trip";
  draft.source = "Notes ![notes](attachment-index:1)\n\n||![beach](attachment-index:2)||";
  draft.media = {notes.string(), beach.string()};
  draft.update_document();
  ASSERT_TRUE(draft.document);
  // The text is encoded once and kept, so the stored message can be compared with exactly what was
  // handed to the worker. The worker is called directly on the test's thread here, which makes the
  // order of the requests below certain.
  const std::string text = draft.document->encode();

  const auto sent = article_ui::send_publication(target_for(*app->core, app->active_profile->id),
                                                 id, text, draft.publication_files());
  ASSERT_TRUE(sent) << sent.error();
  // Every upload request comes before the one post of the message.
  std::optional<std::size_t> post, last_upload;
  const auto requests = api.requests();
  // Looks through the requests in the order the server got them, keeping the position of the last
  // upload and of the one post. The message names its files, so the server must have them first;
  // if the post came earlier, other members could receive a message whose files cannot be fetched
  // yet.
  for (std::size_t i = 0; i < requests.size(); ++i) {
    if (requests[i].path.find("/files") != std::string::npos) last_upload = i;
    if (requests[i].method == "POST" && requests[i].path.ends_with("/chats/c-1/messages")) {
      EXPECT_FALSE(post) << "one post only";
      post = i;
    }
  }
  ASSERT_TRUE(post);
  ASSERT_TRUE(last_upload);
  EXPECT_LT(*last_upload, *post);
  const auto logged = log.messages("c-1");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(json::parse(logged[0].attachments).size(), 2u);

  const auto page = app->core->messages_page(id, 10);
  ASSERT_TRUE(page);
  ASSERT_EQ(page->size(), 1u);
  const auto &message = page->front();
  EXPECT_EQ(message.status, client_core::models::MessageStatus::synced);
  ASSERT_TRUE(message.document);
  EXPECT_EQ(message.document->encode(), text);
  // The files keep the order of the draft's list, and the spoiler of the second comes from the
  // marks around its reference in the text. The message is one on the server and one in the store,
  // with both files attached to it.
  ASSERT_EQ(message.attachments.size(), 2u);
  EXPECT_EQ(message.attachments[0].file_name, "notes.txt");
  EXPECT_FALSE(message.attachments[0].spoiler);
  EXPECT_TRUE(message.attachments[1].spoiler);
}

TEST_F(Articles, TheWorkerOfAnotherAccountSendsNothing) {
  start();
  const int64_t id = server_chat();
  const std::string text = "qiv-document-v1:{}";
  // Two ways for the account to be wrong: another one is signed in now, or none was when the job
  // was made. Both give the same answer, and both must be found before the text is looked at,
  // since this text is not a full document.
  for (const std::optional<int64_t> owner :
       {std::optional<int64_t>(999), std::optional<int64_t>()}) {
    const auto sent = article_ui::send_publication(target_for(*app->core, owner), id, text, {});
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error(), "Account changed");
  }
  EXPECT_TRUE(app->core->messages_page(id, 10)->empty());
  EXPECT_TRUE(log.messages("c-1").empty());
}

// The window's keys, counts and bad input, through the drawn window.
class ArticleKeys : public Articles {
protected:
  Id body(int64_t id) const { return Id::from_text("article-body").with(id); }
  // Puts both ends of the selection at the same index, which is a bare caret, and then gives the
  // field the focus, so that keys sent afterwards go to it. The two frames let the field load the
  // stored range and take the focus before the first key arrives.
  void focus_body(int64_t id, std::size_t caret) {
    article_ui::Draft &d = app->articles.drafts.at(id);
    d.store_range(host.ctx(), body(id), Selection::two({caret, false}, {caret, false}));
    host.ctx().request_focus(body(id));
    frame();
    frame();
  }
  using Selection = article_ui::Selection;
};

TEST_F(ArticleKeys, CtrlShiftZRedoesAndInPreviewCtrlBNeverReachesTheDraft) {
  start();
  const int64_t id = chat("Notes");
  write(id, "Title", "hello");
  focus_body(id, 5);
  const ui::toolkit::Modifiers ctrl{.ctrl = true};
  const ui::toolkit::Modifiers ctrl_shift{.ctrl = true, .shift = true};
  // With a bare caret there is nothing to make bold, so the marks are put in as a pair at the
  // caret: "hello" becomes "hello****", ready for typing between them. That change is one step of
  // the history, which the next two shortcuts undo and redo.
  host.headless().press_key(ui::toolkit::Key::b, ctrl);
  frame();
  const article_ui::Draft &d = app->articles.drafts.at(id);
  EXPECT_EQ(d.source, "hello****");
  host.headless().press_key(ui::toolkit::Key::z, ctrl);
  frame();
  EXPECT_EQ(d.source, "hello");
  host.headless().press_key(ui::toolkit::Key::z, ctrl_shift);
  frame();
  EXPECT_EQ(d.source, "hello****");
  // Undo past the oldest step stops there.
  for (int i = 0; i < 5; ++i) {
    click("article-undo");
    EXPECT_EQ(d.source, "hello");
  }
  // The preview tab hides the toolbar rows and takes no shortcut.
  click("article-tab-preview");
  ASSERT_TRUE(d.preview);
  EXPECT_FALSE(shown("article-format-0"));
  EXPECT_FALSE(shown("article-undo"));
  // The body gets the focus by hand, the hardest case for the preview: the shortcut now has a
  // target and must still do nothing. The unchanged text shows that the check is on the tab and
  // not only on the focus.
  host.ctx().request_focus(body(id));
  frame();
  host.headless().press_key(ui::toolkit::Key::b, ctrl);
  frame();
  EXPECT_EQ(d.source, "hello");
  click("article-tab-editor");
  EXPECT_TRUE(shown("article-format-0"));
}

TEST_F(ArticleKeys, TheSizeDropdownWaitsForASelectionAndSizesIt) {
  start();
  const int64_t id = chat("Notes");
  write(id, "Title", "small big");
  focus_body(id, 9);
  ASSERT_TRUE(shown("article-font-size"));
  EXPECT_FALSE(ui::probe::find(host.ctx(), "article-font-size")->enabled);
  article_ui::Draft &d = app->articles.drafts.at(id);
  // Selects "big": "small " takes the positions 0 to 5, so the word runs from 6 to 9. A size needs
  // text to apply to, so the dropdown stays disabled with the bare caret and becomes enabled once
  // the range is not empty.
  d.store_range(host.ctx(), body(id), Selection::two({6, false}, {9, false}));
  frame();
  frame();
  EXPECT_TRUE(ui::probe::find(host.ctx(), "article-font-size")->enabled);
  click("article-font-size");
  // The list takes its opening animation's frames before its rows take clicks.
  for (int i = 0; i < 120 && !shown("article-font-size-item-4"); ++i)
    frame();
  ASSERT_TRUE(shown("article-font-size-item-4")) << "the sizes did not open";
  // Counts the history before the click, as one choice in the list must be one step of undo,
  // however many characters it puts into the text. The part before the selection has to stay as it
  // was.
  const std::size_t steps = d.history.entries.size();
  click("article-font-size-item-4"); // 18 pt
  EXPECT_NE(d.source.find("18"), std::string::npos) << d.source;
  EXPECT_TRUE(d.source.starts_with("small ")) << d.source;
  EXPECT_EQ(d.history.entries.size(), steps + 1);
}

TEST_F(ArticleKeys, TheFooterCountsTheShownTextSoAnEscapedSpaceStillSeparatesWords) {
  // The first number is the words, the second the characters, spaces included: "  a  b " has 2 + 1
  // + 2 + 1 + 1 = 7. The Cyrillic example counts characters and not bytes, 6 + 1 + 3 = 10, and the
  // no-break space separates words like a common one. The same counts are taken for a draft from
  // the text as shown, not from its source, so "&#32;" is one character.
  EXPECT_EQ(article_ui::count_text("  a  b "), (article_ui::TextCounts{2, 7}));
  EXPECT_EQ(article_ui::count_text(""), (article_ui::TextCounts{0, 0}));
  EXPECT_EQ(article_ui::count_text("привет\u00A0мир"), (article_ui::TextCounts{2, 10}));
  article_ui::Draft draft;
  draft.source = "  a  b ";
  EXPECT_EQ(article_ui::draft_counts(draft).words, 2u);
  // A space typed in visual mode is kept as "&#32;": one character and a word break.
  draft.source = "two&#32;words";
  EXPECT_EQ(article_ui::draft_counts(draft), (article_ui::TextCounts{2, 9}));
}

TEST_F(ArticleKeys, ASelectionFromBeforeAnUndoOrAToggleIsClampedToTheText) {
  start();
  const int64_t id = chat("Notes");
  write(id, "Title", "");
  focus_body(id, 0);
  // The text is sent as typed input and not written into the draft, because only an edit through
  // the field leaves a step in the history for Undo to take back.
  host.headless().send(ui::toolkit::EventKind::text, "**bold** and a long tail");
  frame();
  frame();
  article_ui::Draft &d = app->articles.drafts.at(id);
  ASSERT_EQ(d.source, "**bold** and a long tail");
  // The caret at the end, then Undo shortens the text under it.
  click("article-undo");
  ASSERT_EQ(d.source, "");
  auto state = ui::toolkit::TextEditState::load(host.ctx(), body(id));
  ASSERT_TRUE(state && state->cursor_range);
  EXPECT_EQ(state->cursor_range->primary.index, 0u);
  click("article-redo");
  ASSERT_EQ(d.source, "**bold** and a long tail");
  // "tail" selected in the source stays "tail" in the visual text and back.
  d.store_range(host.ctx(), body(id), Selection::two({20, false}, {24, false}));
  frame();
  click("article-visual");
  ASSERT_TRUE(d.visual);
  state = ui::toolkit::TextEditState::load(host.ctx(), body(id));
  ASSERT_TRUE(state && state->cursor_range);
  EXPECT_EQ(state->cursor_range->sorted().first.index, 16u); // "bold and a long " before it
  EXPECT_EQ(d.editor_range(host.ctx(), body(id)), Selection::two({20, false}, {24, false}));
  // A stale range past the text's end comes back inside it.
  state->cursor_range = Selection::two({400, false}, {900, false});
  state->store(host.ctx(), body(id));
  click("article-visual");
  ASSERT_FALSE(d.visual);
  state = ui::toolkit::TextEditState::load(host.ctx(), body(id));
  ASSERT_TRUE(state && state->cursor_range);
  EXPECT_LE(state->cursor_range->primary.index, 24u);
  EXPECT_LE(state->cursor_range->secondary.index, 24u);
}

TEST_F(ArticleKeys, ATooLargeBodyAndA201stTitleCharacterAreRefusedAndTheDraftKept) {
  start();
  const int64_t id = chat("Notes");
  // One byte more than 128 KiB, which is 131 072. The text stays in the editor in full so the user
  // can shorten it; only the document is absent and with it the right to publish. Cut to 131 000
  // characters it fits again together with the heading "# Title" and its two line breaks, 9 more,
  // 131 009 in all.
  write(id, "Title", std::string(131'073, 'a'));
  article_ui::Draft &d = app->articles.drafts.at(id);
  EXPECT_FALSE(d.document);
  ASSERT_TRUE(shown("article-publish"));
  EXPECT_FALSE(ui::probe::find(host.ctx(), "article-publish")->enabled);
  EXPECT_EQ(d.source.size(), 131'073u);
  d.source.resize(131'000); // with the title's heading, within 128 KiB
  frame();
  frame();
  EXPECT_TRUE(d.document);
  EXPECT_TRUE(ui::probe::find(host.ctx(), "article-publish")->enabled);

  d.title.clear();
  // The click gives the title the focus and the paste then brings 201 characters at once. The
  // field takes the first 200 and drops the rest instead of refusing the whole paste, and the
  // body's text is not touched by it.
  click("article-title");
  host.headless().send(ui::toolkit::EventKind::paste, std::string(201, 't'));
  frame();
  EXPECT_EQ(client_core::text::graphemes::char_count(d.title), 200u);
  EXPECT_EQ(d.source.size(), 131'000u);
}

// ---- the location window ---------------------------------------------------------------------

TEST_F(Composing, LiveSharingIsOfferedOnlyInAKnownServerChatWithTrackingAndAnAudience) {
  start();
  const int64_t group = chat("Team", ChatKind::group, "c-1");
  const int64_t channel = chat("News", ChatKind::channel, "c-2");
  const int64_t local = chat("Notes");
  // Each check below changes one condition and leaves the others good, so it shows which one
  // refuses: the kind of chat, the remote id, a chat that is not in the list, the audience,
  // tracking itself and the profile. All of them must hold at the same time, as they do only for
  // the group in the first check.
  set_profile(true);
  EXPECT_TRUE(app->live_location_allowed(group));
  EXPECT_FALSE(app->live_location_allowed(channel));
  EXPECT_FALSE(app->live_location_allowed(local));
  EXPECT_FALSE(app->live_location_allowed(424242));
  set_profile(true, "nobody");
  EXPECT_FALSE(app->live_location_allowed(group));
  set_profile(false);
  EXPECT_FALSE(app->live_location_allowed(group));
  app->active_profile.reset();
  EXPECT_FALSE(app->live_location_allowed(group));
}

TEST_F(Composing, WithTrackingOffNeitherThePositionNorTheProfileSaveStarts) {
  // Tall enough for the whole picker without scrolling.
  host.headless().input().screen_rect = {{0, 0}, {1000, 1300}};
  start();
  const int64_t id = chat("Team", ChatKind::group, "c-1");
  open_chat(id);
  set_profile(false);
  // The state belongs to the account noted here, so it is set to the signed-in one together with
  // the draft. The draft asks for the device's position, which is what makes the button for it
  // appear.
  app->location.owner = app->active_profile->id;
  app->location.draft.emplace();
  app->location.draft->chat_id = id;
  app->location.draft->from_device = true;
  // The window takes its size from the last pass: it settles before it is aimed at.
  for (int i = 0; i < 4; ++i)
    frame();
  click("locate-device");
  EXPECT_FALSE(app->location.device_receiver);
  EXPECT_EQ(app->location.status, "Location cannot be determined: location tracking is off.");
  // Saving the place to the profile is refused the same way, and its tick cleared.
  app->location.status.reset();
  app->location.draft->save_to_profile = true;
  // Calls the save directly with tracking off. It must refuse before it starts a job: no receiver,
  // no request to the server, and the tick taken away so that the window does not promise a save
  // that will not happen. The same call with tracking on starts the job, and TearDown waits for it
  // to end.
  app->save_location_to_profile({55.75, 37.61, std::nullopt, 0}, time);
  EXPECT_FALSE(app->location.profile_receiver);
  EXPECT_FALSE(app->location.draft->save_to_profile);
  EXPECT_EQ(app->location.status, "Location cannot be determined: location tracking is off.");
  EXPECT_EQ(requests_to("/users/me/profile"), 0u);
  // With tracking on the same request starts the profile job.
  set_profile(true);
  app->save_location_to_profile({55.75, 37.61, std::nullopt, 0}, time);
  EXPECT_TRUE(app->location.profile_receiver);
}

TEST_F(Composing, AOneTimePlaceDropsTheReplyAndALiveShareKeepsIt) {
  start();
  const int64_t id = chat("Team");
  open_chat(id);
  // Mode 0 sends a place once, mode 1 starts live sharing. Each round sets the state again, with
  // the opposite of what is expected where that is possible, so a value left from the round before
  // cannot pass. The one-time place drops the reply and moves the timeline to its newest message;
  // the live share does neither and marks itself as starting.
  for (const int mode : {0, 1}) {
    app->reply_to_message_id = 77;
    app->keep_messages_at_newest = false;
    app->location.draft.emplace();
    app->location.draft->chat_id = id;
    app->location.draft->coordinates = {55.75, 37.61, std::nullopt, 0};
    app->location.status = "old";
    app->send_location_draft(mode, time);
    EXPECT_EQ(app->location.last_send_mode, mode);
    EXPECT_FALSE(app->location.status);
    EXPECT_EQ(app->reply_to_message_id.has_value(), mode == 1) << mode;
    EXPECT_EQ(app->keep_messages_at_newest, mode == 0) << mode;
    EXPECT_EQ(app->location.live_starting, mode == 1);
  }
  // Both jobs' receivers are still there, even if a worker has already ended, since only
  // tick_locations takes their events in and it has not been called yet.
  EXPECT_EQ(app->location.event_receivers.size(), 2u);
  // The place is stored in the chat (its delivery is refused in a chat of this device only); the
  // live sharing needs a server chat and says so.
  ASSERT_TRUE(settle([&] {
    host.run_frame([&](app::FrameHost &h) { app->tick_locations(h, time); });
    return app->location.event_receivers.empty();
  }));
  EXPECT_FALSE(app->location.live_starting);
  const auto page = app->core->messages_page(id, 10);
  ASSERT_TRUE(page);
  // One message for two sends: the place was stored before its delivery was tried, the live share
  // stored nothing. Decoding the body gives back the coordinates, so what is stored is the place
  // itself and not a text about it.
  ASSERT_EQ(page->size(), 1u);
  const auto place = location_ui::location_types::Location::decode(page->front().body);
  ASSERT_TRUE(place);
  EXPECT_DOUBLE_EQ(place->coordinates.latitude, 55.75);
  EXPECT_TRUE(app->location.status);
}

TEST_F(Composing, TheSendJobOfAnotherAccountReportsAccountChanged) {
  start();
  const int64_t id = chat("Team");
  location_ui::SendJob job;
  job.draft.chat_id = id;
  job.target = target_for(*app->core, 999);
  auto [sender, receiver] = common::channel::Channel<location_ui::Event>::unbounded();
  // The job runs on the test's own thread with an empty wake function, so its event is already in
  // the channel when the call returns. A changed account is reported as an event like any other
  // failure, because the window learns of it only through this channel.
  location_ui::run_send_job(job, sender, [] {});
  auto event = receiver.try_recv();
  ASSERT_TRUE(event);
  const auto *failed = std::get_if<location_ui::Event::SendFailed>(&event->value);
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->text, "Account changed");
  EXPECT_TRUE(app->core->messages_page(id, 10)->empty());
}

TEST_F(Composing, SelectingAnotherChatClosesTheLocationWindowForGood) {
  start(false);
  const int64_t first = chat("Team");
  const int64_t second = chat("Other");
  open_chat(first);
  app->location.draft.emplace();
  app->location.draft->chat_id = first;
  frame();
  frame();
  EXPECT_TRUE(app->location.draft);
  EXPECT_TRUE(shown("send-location"));
  // The draft remembers its chat, and the frame after a change of chat drops it. Coming back must
  // not bring the window up again: were it only hidden, a place chosen for an earlier visit could
  // be sent much later by a single click.
  open_chat(second);
  frame();
  EXPECT_FALSE(app->location.draft);
  open_chat(first);
  frame();
  frame();
  EXPECT_FALSE(app->location.draft);
  EXPECT_FALSE(shown("send-location"));
}

// ---- the crop layer over the application state -------------------------------------------------

// POST "/users/me/profile": the saved user as a sign-in answer without tokens, or a refusal.
void profile_route(FakeApi &api, std::shared_ptr<bool> refuse) {
  api.route("POST", "/users/me/profile", [refuse](const Request &request) {
    // The flag is shared with the test, so one route can refuse the first request and accept the
    // next; it is looked at in each request and not when the route is made. The pointer is
    // captured by value, as the route outlives this function.
    if (*refuse) return Reply::json(500, R"({"error":"profile store is down"})");
    const json body = json::parse(request.body);
    // The answer repeats what the request asked to save, under the names the server uses:
    // firstName and lastName come in and go out as first_name and last_name. The fields the test
    // does not follow are fixed. The display flags are copied one by one in the loop below.
    json user{{"id", 110},
              {"public_user_id", 11},
              {"username", "ann"},
              {"email", ""},
              {"first_name", body["firstName"]},
              {"last_name", body["lastName"]},
              {"phone", nullptr},
              {"avatar_path", body["avatar_path"]},
              {"about", ""},
              {"birthday", body["birthday"]},
              {"username_color", body["username_color"]},
              {"profile_coordinates", body["profile_coordinates"]}};
    for (const char *flag : {"show_first_name", "show_last_name", "show_username_color",
                             "show_about", "show_avatar", "show_phone", "show_email"})
      user[flag] = body[flag];
    return Reply::json(
        200,
        json{{"token", ""}, {"refresh_token", ""}, {"expires_in", 3600}, {"user", user}}.dump());
  });
}

TEST_F(Composing, ARefusedProfileAvatarKeepsTheEditorAndTheOldFile) {
  auto refuse = std::make_shared<bool>(true);
  profile_route(api, refuse);
  start();
  set_profile(true);
  app->active_profile->first_name = "Ann";
  const fs::path old_file =
      ac::avatar_directory() / ("profile_" + std::to_string(app->active_profile->id) + ".png");
  // The old picture is 3 by 3, so the width read at the end tells whether the file was replaced by
  // the new one of 512. Its bytes are kept as well, since the new avatar goes to the very same
  // name and the first attempt must leave it exactly as it is.
  write_png(old_file, picture(3, 3));
  std::string old_bytes;
  {
    std::ifstream in(old_file, std::ios::binary);
    old_bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  app->active_profile->avatar_path = "avatar/" + old_file.filename().string();
  const fs::path source =
      write_png(velmora::testing::test_folder() / "pick" / "me.png", picture(40, 30));
  ASSERT_TRUE(app->open_avatar_crop_editor(source, ac::AvatarCropTarget::profile_avatar, 0));
  frame(0.5);
  frame(0.5);
  ASSERT_TRUE(shown("avatar-crop-set"));
  // The save is done within the click: the status is checked right after it without waiting for a
  // worker. The server is asked before the old file is replaced; otherwise a refusal would leave a
  // new picture on disk with a profile that never got it. The editor stays open with the user's
  // frame for another try.
  click("avatar-crop-set");
  EXPECT_TRUE(app->avatar_crop_open);
  EXPECT_TRUE(app->avatar_crop);
  EXPECT_NE(app->status.find("profile store is down"), std::string::npos) << app->status;
  std::ifstream in(old_file, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), old_bytes);
  EXPECT_EQ(requests_to("/users/me/profile"), 1u);

  *refuse = false;
  click("avatar-crop-set");
  EXPECT_EQ(app->status, "Profile avatar saved in the avatar folder.");
  EXPECT_FALSE(app->avatar_crop_open);
  int w = 0, h = 0, n = 0;
  stbi_uc *read = stbi_load(old_file.c_str(), &w, &h, &n, 4);
  ASSERT_NE(read, nullptr);
  stbi_image_free(read);
  EXPECT_EQ(w, 512);
  EXPECT_EQ(mode_of(old_file), 0600u);
  // The layer fades out and then lets the editor go.
  frame(0.5);
  frame(0.5);
  EXPECT_FALSE(app->avatar_crop);
}

TEST_F(Composing, TheSameSourceGivesTheSameDraftAvatarAndAChatAvatarIsStored) {
  start(false);
  const fs::path source =
      write_png(velmora::testing::test_folder() / "pick" / "team.png", picture(64, 48));
  std::optional<std::string> first;
  // Two full rounds with the same picture. The second must end with the same stored value, because
  // the file's name comes from the source path, so trying again does not fill the folder with
  // copies. The half-second frames before and after let the layer open fully and go away before
  // the next round.
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(app->open_avatar_crop_editor(source, ac::AvatarCropTarget::new_chat_avatar, 0));
    frame(0.5);
    frame(0.5);
    click("avatar-crop-set");
    EXPECT_EQ(app->status, "Draft chat avatar prepared.");
    ASSERT_TRUE(app->profile_windows.draft_chat_avatar);
    if (first) {
      EXPECT_EQ(*app->profile_windows.draft_chat_avatar, *first);
    }
    first = app->profile_windows.draft_chat_avatar;
    frame(0.5);
    frame(0.5);
  }
  EXPECT_EQ(fs::path(*first).filename(), ac::draft_avatar_file_name(source.string()));
  EXPECT_EQ(mode_of(*first), 0600u);

  const int64_t id = chat("Team");
  // The old picture has a name from the program's own pattern and is stored by its absolute path,
  // so it may be deleted once the chat has another one. The new value is relative and carries the
  // chat's id. The turn before saving swaps the sides of the 64 by 48 picture, so the width
  // becomes 48.
  const fs::path old_file = write_png(ac::avatar_directory() / "draft_77.png", picture(2, 2));
  ASSERT_TRUE(app->core->store().set_chat_avatar(id, old_file.string()));
  app->reload_chats();
  ASSERT_TRUE(app->open_avatar_crop_editor(source, ac::AvatarCropTarget::chat_avatar, id));
  frame(0.5);
  frame(0.5);
  click("avatar-crop-rotate");
  EXPECT_EQ(app->avatar_crop->image.width, 48);
  click("avatar-crop-set");
  EXPECT_EQ(app->status, "Chat avatar saved in the avatar folder.");
  EXPECT_FALSE(fs::exists(old_file));
  const auto stored = std::ranges::find(app->chats, id, &client_core::models::Chat::id);
  ASSERT_NE(stored, app->chats.end());
  EXPECT_EQ(stored->avatar_path, "avatar/chat_" + std::to_string(id) + ".png");
}

TEST_F(Composing, DraggingTheFrameMovesItInsideThePicture) {
  start(false);
  const fs::path source =
      write_png(velmora::testing::test_folder() / "pick" / "wide.png", picture(200, 100));
  ASSERT_TRUE(app->open_avatar_crop_editor(source, ac::AvatarCropTarget::profile_avatar, 0));
  frame(0.5);
  frame(0.5);
  const auto *frame_probe = ui::probe::find(host.ctx(), "avatar-crop-frame");
  ASSERT_NE(frame_probe, nullptr);
  // In a picture of 200 by 100 the frame is 0.86 * 100 = 86 wide and runs from 57 to 143. The drag
  // goes much further right than there is room, so the frame ends with its right edge at 200 and
  // its left at 114. It must stop as a whole: cutting only the right edge would change its width
  // and so its aspect.
  const ac::CropRect before = app->avatar_crop->crop;
  auto &h = host.headless();
  h.move_pointer(frame_probe->rect.center());
  frame();
  h.set_button(PointerButton::primary, true);
  frame();
  for (int i = 1; i <= 10; ++i) {
    h.move_pointer(frame_probe->rect.center() + Vec2{60.0f * i, 0});
    frame();
  }
  h.set_button(PointerButton::primary, false);
  frame();
  const ac::CropRect after = app->avatar_crop->crop;
  EXPECT_GT(after.left, before.left);
  EXPECT_FLOAT_EQ(after.right, 200.0f); // stopped at the picture's edge
  EXPECT_FLOAT_EQ(after.width(), before.width());
  EXPECT_FLOAT_EQ(after.top, before.top);
}

// ---- the draft panel over the application state -------------------------------------------------

TEST_F(Composing, TheDraftLabelFollowsThePreparationAndCancelDropsTheDraft) {
  start(false);
  const fs::path dir = velmora::testing::test_folder() / "files";
  app->media_jobs.attachment_draft.emplace();
  app->media_jobs.attachment_draft->paths = {write_bytes(dir / "a.png", "x").string()};
  EXPECT_EQ(app->attachment_draft_label(), "Selected 1 file");
  app->media_jobs.attachment_draft->paths.push_back((dir / "b.png").string());
  app->media_jobs.attachment_draft->paths.push_back((dir / "c.txt").string());
  EXPECT_EQ(app->attachment_draft_label(), "Selected files: 3");
  auto [sender, receiver] = common::channel::Channel<app::PreparationResult>::unbounded();
  // A preparation that never ends, as the sender stays in scope. Its label takes the place of the
  // file count, and Send is disabled while it runs. Cancel must drop the draft and the receiver
  // together: an answer arriving for a draft that is gone would have nothing to belong to.
  app->media_jobs.pending_preparation.emplace(app::PendingPreparation{1, 1, std::move(receiver)});
  EXPECT_EQ(app->attachment_draft_label(), "Preparing GIF / ZIP…");
  frame();
  frame();
  ASSERT_TRUE(shown("attachment-draft-send"));
  EXPECT_FALSE(ui::probe::find(host.ctx(), "attachment-draft-send")->enabled);
  click("attachment-draft-cancel");
  EXPECT_FALSE(app->media_jobs.attachment_draft);
  EXPECT_FALSE(app->media_jobs.pending_preparation);
  frame();
  EXPECT_FALSE(shown("attachment-draft-send"));
}

// ---- sending the draft ------------------------------------------------------------------------

// A sparse file of `size` bytes: nothing of it is written.
fs::path sparse_file(const fs::path &path, off_t size) {
  // The file has to exist before truncate can stretch it, so it is created and closed first. The
  // size it then reports is the full one, while the disk holds only the hole, so tests with
  // several gigabytes run quickly and need no room. The answer is recorded with EXPECT, as some
  // file systems refuse such a size.
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).close();
  EXPECT_EQ(::truncate(path.c_str(), size), 0) << path;
  return path;
}

// Signed in as ann with a group on the server whose key is ready, and the desks that take its
// file uploads and posts.
class DraftSending : public Composing {
protected:
  void start_in_server_chat() {
    start();
    // The server must know ann before her device key can be published. The published key is then
    // listed for the chat, and ensure_chat_key needs that list to encrypt the chat's key for her
    // device. The chat has the same remote id on the server and in the local store, which ties the
    // two together.
    chats.add_user("token-ann", 11, "ann");
    auto identity = app->core->publish_current_device_key("token-ann");
    ASSERT_TRUE(identity && *identity);
    chats.add_chat({.id = "r-team", .title = "Team", .kind = "group", .members = {{11, "owner"}}});
    chats.add_device_keys("r-team", device_keys, "token-ann", 11);
    team = chat("Team", ChatKind::group, "r-team");
    ASSERT_TRUE(app->core->store().ensure_chat_key(team));
    open_chat(team);
    ASSERT_TRUE(app->active_profile);
  }
  // Two pictures, the second under a spoiler, with a caption.
  void open_draft() {
    const fs::path dir = velmora::testing::test_folder() / "picked";
    ad::AttachmentDraft draft;
    draft.paths = {write_png(dir / "beach.png", picture(8, 6)).string(),
                   write_png(dir / "dunes.png", picture(5, 5)).string()};
    draft.spoilers = {false, true};
    draft.caption = "look";
    app->media_jobs.attachment_draft = std::move(draft);
    frame();
    frame();
  }
  // The frame's steps that take the send answers, until every send answered.
  bool sends_answered() {
    return settle([&] {
      host.run_frame([&](app::FrameHost &h) {
        screens::attachment_send::apply_results(*app);
        if (!app->send_workers.empty()) app->poll_send_workers(h, time);
      });
      return app->send_workers.empty() && app->media_jobs.draft_sends.empty();
    });
  }

  velmora::testing::fake_api::ChatDirectory chats{api};
  velmora::testing::fake_api::DeviceKeyDirectory device_keys{api};
  velmora::testing::fake_api::MessageLog log{api};
  velmora::testing::fake_api::FileStore files{api};
  int64_t team = 0;
};

TEST_F(DraftSending, TwoFilesGoAsOneMessageAndTheDraftCloses) {
  start_in_server_chat();
  // Text left in the composer, different from the draft's caption. The message is sent with the
  // caption and the composer is emptied, so the same words are not offered a second time.
  app->composer_text = "half typed";
  open_draft();
  click("attachment-draft-send");
  EXPECT_FALSE(app->media_jobs.attachment_draft);
  EXPECT_EQ(app->status, "Files are sending in background...");
  EXPECT_TRUE(app->composer_text.empty());
  ASSERT_TRUE(sends_answered());

  EXPECT_EQ(app->status, "Attachments sent in background.");
  EXPECT_FALSE(app->media_jobs.attachment_draft);
  const auto logged = log.messages("r-team");
  // Both files hang on a single message. The two uploads are counted on the server's side, so the
  // check does not rely on what the client says about itself.
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(json::parse(logged[0].attachments).size(), 2u);
  EXPECT_EQ(files.uploaded_indices().size(), 2u);
  // The timeline shows the sent message with both files, the second one hidden.
  ASSERT_EQ(app->messages.size(), 1u);
  const auto &message = app->messages.front();
  EXPECT_EQ(message.body, "look");
  ASSERT_EQ(message.attachments.size(), 2u);
  EXPECT_FALSE(message.attachments[0].spoiler);
  EXPECT_TRUE(message.attachments[1].spoiler);
  EXPECT_TRUE(message.server_message_id);
}

// The server answers each chunk slowly: meanwhile the timeline holds the stored message, its file
// "uploading" (the tile's strip), and once sent the file is complete.
TEST_F(DraftSending, WhileTheServerTakesItsTimeTheTimelineShowsTheUpload) {
  start_in_server_chat();
  // A delay of 1.5 seconds for each chunk is long against the couple of milliseconds between two
  // looks of the settle loop, so the state in between is bound to be seen if the timeline shows it
  // at all. The flag, once set, stays set, since the status changes again as soon as the upload is
  // done.
  files.delay_chunk_uploads(std::chrono::milliseconds(1500));
  ad::AttachmentDraft draft;
  draft.paths = {
      write_png(velmora::testing::test_folder() / "slow" / "slow.png", picture(5, 5)).string()};
  draft.spoilers = {false};
  app->media_jobs.attachment_draft = std::move(draft);
  app->send_attachment_draft();
  bool uploading = false;
  ASSERT_TRUE(settle([&] {
    host.run_frame([&](app::FrameHost &h) {
      screens::attachment_send::apply_results(*app);
      if (!app->send_workers.empty()) app->poll_send_workers(h, time);
    });
    for (const auto &message : app->messages)
      for (const auto &a : message.attachments)
        if (a.upload_status == "uploading") uploading = true;
    return app->send_workers.empty() && app->media_jobs.draft_sends.empty();
  }));
  EXPECT_TRUE(uploading) << "the upload was never seen on its way";
  ASSERT_EQ(app->messages.size(), 1u);
  ASSERT_EQ(app->messages.front().attachments.size(), 1u);
  const auto &sent = app->messages.front().attachments.front();
  EXPECT_FALSE(
      screens::attachment_bubbles::upload_progress_shown(sent.upload_status, sent.upload_progress));
}

TEST_F(DraftSending, UngroupedFilesGoOneMessageEachWithTheCaptionOnTheFirst) {
  start_in_server_chat();
  const fs::path dir = velmora::testing::test_folder() / "ungrouped";
  ad::AttachmentDraft draft;
  draft.paths = {write_png(dir / "a.png", picture(4, 4)).string(),
                 write_png(dir / "b.png", picture(3, 3)).string(),
                 write_png(dir / "c.png", picture(2, 2)).string()};
  // The flags must follow their files into the separate messages, so only the middle one is
  // hidden. The caption goes to the first message alone; repeating it would make one sentence
  // appear three times in the chat.
  draft.spoilers = {false, true, false};
  draft.caption = "three";
  draft.group_files = false;
  app->media_jobs.attachment_draft = std::move(draft);
  app->send_attachment_draft();
  ASSERT_TRUE(sends_answered());
  EXPECT_EQ(app->status, "Attachments sent in background.");
  EXPECT_EQ(log.messages("r-team").size(), 3u);
  auto stored = app->core->messages_page(team, 10);
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->size(), 3u);
  // Sorted by id, because ids grow in the order in which the messages were stored and the test
  // wants the order of the files, whatever order the page comes in. For i = 1 the expected body is
  // "[Photo] b.png", as char('a' + 1) is 'b'.
  std::ranges::sort(*stored, {}, &client_core::models::Message::id);
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const auto &message = (*stored)[i];
    // Without a caption the core names the file in the body.
    EXPECT_EQ(message.body,
              i == 0 ? std::string("three") : "[Photo] " + std::string(1, char('a' + i)) + ".png");
    ASSERT_EQ(message.attachments.size(), 1u);
    EXPECT_EQ(message.attachments[0].spoiler, i == 1);
    EXPECT_TRUE(message.attachments[0].local_path.ends_with(std::string(1, char('a' + i)) + ".png"))
        << message.attachments[0].local_path;
  }

  // One file ungrouped is still the one grouped message.
  draft = {};
  draft.paths = {write_png(dir / "d.png", picture(2, 2)).string()};
  draft.spoilers = {false};
  draft.group_files = false;
  app->media_jobs.attachment_draft = std::move(draft);
  app->send_attachment_draft();
  // The count on the server is 3 from the first draft plus 1. With a single file the switch for
  // grouping has nothing to separate, so it takes the ordinary way.
  ASSERT_TRUE(sends_answered());
  EXPECT_EQ(log.messages("r-team").size(), 4u);
}

TEST_F(DraftSending, AQrCardCarriesTheCaptionAsItsPayload) {
  start_in_server_chat();
  const fs::path dir = velmora::testing::test_folder() / "qr";
  ad::AttachmentDraft draft;
  draft.paths = {write_png(dir / "code.png", picture(6, 6)).string()};
  draft.spoilers = {false};
  draft.caption = "scan \"me\"";
  draft.send_as_qr = true;
  draft.video_quality = 3;
  app->media_jobs.attachment_draft = std::move(draft);
  app->send_attachment_draft();
  ASSERT_TRUE(sends_answered());
  EXPECT_EQ(app->status, "Attachments sent in background.");
  auto stored = app->core->messages_page(team, 10);
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->size(), 1u);
  // The quotes in the caption are escaped within the JSON and come back plain when the payload is
  // decoded, so a caption cannot break out of its field. A caption that is not valid UTF-8 cannot
  // be written as JSON, and encode answers with nothing instead of a damaged body.
  EXPECT_EQ(stored->front().body, R"(QIVQR/1:{"caption":"scan \"me\""})");
  const auto card = screens::message_payloads::QrCardPayload::decode(stored->front().body);
  ASSERT_TRUE(card);
  EXPECT_EQ(card->caption, "scan \"me\"");
  EXPECT_EQ(stored->front().attachments.size(), 1u);
  EXPECT_FALSE(screens::message_payloads::QrCardPayload::encode({"bad \xff"}));
}

// The preparation the send calls, played by the test: what it was asked and what it answers.
class ScriptedPreparation {
public:
  struct Call {
    std::vector<std::string> paths;
    std::vector<bool> needs_zip;
    bool zip_all = false;
  };
  // Puts a function in place of the built-in preparation for the whole process. The function holds
  // a pointer to this object, so the object must live until the worker that calls it has finished;
  // the tests make sure by waiting for the pending preparation. The destructor puts the built-in
  // one back for the tests that follow.
  explicit ScriptedPreparation(std::function<screens::attachment_prepare::Prepared()> answer) {
    screens::attachment_prepare::set_implementation(
        [this, answer = std::move(answer)](const std::vector<std::string> &paths,
                                           const std::vector<bool> &needs_zip, bool zip_all) {
          {
            // The function runs on a worker while the test may ask for the calls, so the list is
            // guarded, and calls() hands out a copy made under the lock. The lock is given up
            // before the answer is made, which writes files and need not hold up the reader.
            const std::lock_guard lock(mutex_);
            calls_.push_back({paths, needs_zip, zip_all});
          }
          return answer();
        });
  }
  ~ScriptedPreparation() { screens::attachment_prepare::set_implementation({}); }
  std::vector<Call> calls() const {
    const std::lock_guard lock(mutex_);
    return calls_;
  }

private:
  mutable std::mutex mutex_;
  std::vector<Call> calls_;
};

TEST_F(DraftSending, AGifIsPreparedFirstAndThenGoesAsAnAnimation) {
  start_in_server_chat();
  const fs::path dir = velmora::testing::test_folder() / "gif";
  const fs::path copies = dir / "copies";
  // Plays the conversion: a file with the extension of a video in a folder of copies, marked as an
  // animation by the third argument, which the packing tests give as false. The content is not a
  // real video, so the way to the message must not depend on decoding it.
  ScriptedPreparation preparation([&]() -> screens::attachment_prepare::Prepared {
    const std::string clip = write_bytes(copies / "clip.mp4", "not really a video").string();
    return ad::PreparedFiles({clip}, copies, true, 0, std::nullopt);
  });
  ad::AttachmentDraft draft;
  draft.paths = {write_bytes(dir / "dance.GIF", "GIF89a").string()};
  draft.spoilers = {true};
  draft.caption = "moves";
  app->media_jobs.attachment_draft = std::move(draft);
  // A GIF is not sent at once. The call starts the preparation and keeps the draft, with no send
  // worker yet; apply_attachment_preparation later takes the answer and goes on with the send by
  // itself, which is when the draft closes. The spoiler set on the GIF has to reach the converted
  // file.
  app->send_attachment_draft();
  EXPECT_EQ(app->status, "Preparing GIF and ZIP…");
  EXPECT_TRUE(app->media_jobs.pending_preparation);
  ASSERT_TRUE(app->media_jobs.attachment_draft);
  EXPECT_TRUE(app->send_workers.empty());
  // Send again while it prepares: nothing more starts.
  app->send_attachment_draft();
  ASSERT_TRUE(settle([&] {
    host.run_frame([&](app::FrameHost &) { app->apply_attachment_preparation(); });
    return !app->media_jobs.pending_preparation;
  }));
  ASSERT_EQ(preparation.calls().size(), 1u);
  // A GIF needs converting but no packing, so its flag is false. One recorded call for two presses
  // of Send shows that the second was ignored while the first was at work.
  EXPECT_EQ(preparation.calls()[0].needs_zip, std::vector<bool>{false});
  EXPECT_FALSE(preparation.calls()[0].zip_all);
  EXPECT_FALSE(app->media_jobs.attachment_draft);
  ASSERT_TRUE(sends_answered());
  EXPECT_EQ(app->status, "Attachments sent in background.");
  auto stored = app->core->messages_page(team, 10);
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->size(), 1u);
  EXPECT_EQ(stored->front().kind, client_core::models::MessageKind::animation);
  EXPECT_EQ(stored->front().body, "moves");
  ASSERT_EQ(stored->front().attachments.size(), 1u);
  EXPECT_TRUE(stored->front().attachments[0].spoiler);
  EXPECT_FALSE(fs::exists(copies));
}

TEST_F(DraftSending, ConfirmedPackingIsPreparedAndAnotherChatDropsTheCopies) {
  start_in_server_chat();
  const fs::path dir = velmora::testing::test_folder() / "packing";
  const fs::path copies = dir / "copies";
  ScriptedPreparation preparation([&]() -> screens::attachment_prepare::Prepared {
    const std::string packed = write_bytes(copies / "notes.zip", "PK").string();
    return ad::PreparedFiles({packed}, copies, false, 0, std::nullopt);
  });
  ad::AttachmentDraft draft;
  draft.paths = {write_png(dir / "a.png", picture(4, 4)).string(),
                 write_bytes(dir / "notes.pdf", "%PDF-1.4").string()};
  draft.spoilers = {false, false};
  draft.zip_confirmed = true;
  app->media_jobs.attachment_draft = std::move(draft);
  app->send_attachment_draft();
  EXPECT_EQ(app->status, "Preparing GIF and ZIP…");
  const int64_t other = chat("Other", ChatKind::group, "r-other");
  // The chat changes between the start of the preparation and its answer. The answer still names
  // the first chat, so it must be neither sent there behind the user's back nor sent to the chat
  // now open. The copies are deleted, and the draft keeps the two picked paths, not the packed
  // ones, so Send can start afresh.
  app->current_chat_id = other;
  ASSERT_TRUE(settle([&] {
    host.run_frame([&](app::FrameHost &) { app->apply_attachment_preparation(); });
    return !app->media_jobs.pending_preparation;
  }));
  ASSERT_EQ(preparation.calls().size(), 1u);
  EXPECT_EQ(preparation.calls()[0].needs_zip, (std::vector<bool>{false, true}));
  EXPECT_EQ(app->status, "Chat or account changed. Send the attachments again.");
  EXPECT_FALSE(fs::exists(copies));
  ASSERT_TRUE(app->media_jobs.attachment_draft);
  EXPECT_EQ(app->media_jobs.attachment_draft->paths.size(), 2u);
  EXPECT_FALSE(app->media_jobs.attachment_draft->prepared_attachments);
  EXPECT_TRUE(app->send_workers.empty());
  EXPECT_TRUE(log.messages("r-team").empty());
}

// The built-in preparation: everything in one ZIP goes as one archive, whose working folder goes
// once it is sent; a file gone before the preparation is named and the draft kept.
TEST_F(DraftSending, TheBuiltInPreparationSendsOneZipOrSaysWhatItCannotRead) {
  start_in_server_chat();
  const fs::path dir = velmora::testing::test_folder() / "built-in";
  // The working folder is made below TMPDIR, so pointing it at a folder of this test lets the test
  // see whether anything stays behind. The folder has to exist before the first preparation, and
  // the old value comes back when the object goes out of scope.
  velmora::testing::ScopedEnv tmpdir{"TMPDIR", (dir / "tmp").string()};
  fs::create_directories(dir / "tmp");
  ad::AttachmentDraft draft;
  draft.paths = {write_bytes(dir / "notes.pdf", "%PDF-1.4").string(),
                 write_png(dir / "a.png", picture(4, 4)).string()};
  draft.spoilers = {true, false};
  draft.zip_all = true;
  app->media_jobs.attachment_draft = std::move(draft);
  app->send_attachment_draft();
  ASSERT_TRUE(settle([&] {
    host.run_frame([&](app::FrameHost &) { app->apply_attachment_preparation(); });
    return !app->media_jobs.pending_preparation;
  }));
  EXPECT_FALSE(app->media_jobs.attachment_draft);
  ASSERT_TRUE(sends_answered());
  EXPECT_EQ(app->status, "Attachments sent in background.");
  auto stored = app->core->messages_page(team, 10);
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->size(), 1u);
  ASSERT_EQ(stored->front().attachments.size(), 1u);
  EXPECT_EQ(stored->front().attachments[0].file_name, "Attachments.zip");
  EXPECT_FALSE(stored->front().attachments[0].spoiler) << "one archive starts without spoilers";
  EXPECT_TRUE(fs::is_empty(dir / "tmp")) << "the working folder stayed";

  // The file never existed. It is confirmed for packing, so nothing but the check for a regular
  // file can refuse it. The refusal names the whole path, no preparation starts and no working
  // folder is made, while the draft remains for the user to correct.
  ad::AttachmentDraft gone;
  gone.paths = {(dir / "vanished.pdf").string()};
  gone.spoilers = {false};
  gone.zip_confirmed = true;
  app->media_jobs.attachment_draft = std::move(gone);
  app->send_attachment_draft();
  // Refused before a preparation starts.
  EXPECT_FALSE(app->media_jobs.pending_preparation);
  EXPECT_EQ(app->status, "Choose a regular file: " + (dir / "vanished.pdf").string());
  ASSERT_TRUE(app->media_jobs.attachment_draft);
  EXPECT_TRUE(fs::is_empty(dir / "tmp"));
}

TEST_F(DraftSending, ThePanelOffersQrForOneImageAndGroupingForSeveralFiles) {
  start_in_server_chat();
  const fs::path dir = velmora::testing::test_folder() / "options";
  const std::string a = write_png(dir / "a.png", picture(4, 4)).string();
  const std::string b = write_png(dir / "b.png", picture(4, 4)).string();
  const std::string pdf = write_bytes(dir / "notes.pdf", "%PDF-1.4").string();
  struct Case {
    const char *name;
    std::vector<std::string> paths;
    bool zip_all;
    bool qr_enabled;
    bool group_enabled;
  };
  // The wish for a QR card is set in every case, even where it cannot be sent. Drawing the panel
  // has to clear it there, or a flag left from a time when the draft had one picture would turn a
  // later list into a card. Grouping needs at least two messages to choose between, so one file
  // and a single ZIP both disable it.
  for (const Case &c :
       {Case{"one image", {a}, false, true, false}, Case{"two images", {a, b}, false, false, true},
        Case{"one document", {pdf}, false, false, false},
        Case{"all in one ZIP", {a, pdf}, true, false, false}}) {
    SCOPED_TRACE(c.name);
    ad::AttachmentDraft draft;
    draft.paths = c.paths;
    draft.spoilers.assign(c.paths.size(), false);
    draft.zip_all = c.zip_all;
    draft.send_as_qr = true;
    app->media_jobs.attachment_draft = std::move(draft);
    frame();
    frame();
    const auto *qr = ui::probe::find(host.ctx(), "attachment-draft-qr");
    const auto *group = ui::probe::find(host.ctx(), "attachment-draft-group");
    ASSERT_TRUE(qr && group);
    EXPECT_EQ(qr->enabled, c.qr_enabled);
    EXPECT_EQ(group->enabled, c.group_enabled);
    // QR stays set only where it can be sent.
    EXPECT_EQ(app->media_jobs.attachment_draft->send_as_qr, c.qr_enabled);
  }
}

TEST_F(DraftSending, RemovingAPastedImageFromThePanelDeletesItAndTheLastRowClosesIt) {
  start_in_server_chat();
  const fs::path folder = screens::clipboard_paste::image_folder();
  fs::create_directories(folder);
  // The file lies in the folder for pasted images and has the name given to them, so the draft
  // counts it as its own; the other one belongs to the user. That is the whole difference when
  // rows are removed: the pasted one is deleted from the disk, the picked one only leaves the
  // list.
  const std::string pasted = write_png(folder / "clipboard-1-5.png", picture(3, 3)).string();
  const std::string picked =
      write_png(velmora::testing::test_folder() / "kept" / "p.png", picture(3, 3)).string();
  screens::clipboard_paste::open_attachment_draft(*app, {pasted, picked});
  ASSERT_TRUE(app->media_jobs.attachment_draft);
  EXPECT_EQ(app->media_jobs.attachment_draft->owned_files.size(), 1u);
  frame();
  frame();
  // The flag is switched on and off again, so the list ends as it began and the removal below can
  // show that the right flag went with its path: one path and one flag remain. After it the row
  // numbers start at 0 again, so the second click on remove-0 meets the other file and closes the
  // panel.
  click("attachment-draft-spoiler-0");
  EXPECT_EQ(app->media_jobs.attachment_draft->spoilers, (std::vector<bool>{true, false}));
  click("attachment-draft-spoiler-0");
  click("attachment-draft-remove-0");
  ASSERT_TRUE(app->media_jobs.attachment_draft);
  EXPECT_EQ(app->media_jobs.attachment_draft->paths, std::vector<std::string>{picked});
  EXPECT_EQ(app->media_jobs.attachment_draft->spoilers, std::vector<bool>{false});
  EXPECT_TRUE(app->media_jobs.attachment_draft->owned_files.empty());
  EXPECT_FALSE(fs::exists(pasted));
  // The panel is smaller for one file: its rows are where the next frame draws them.
  frame();
  click("attachment-draft-remove-0");
  EXPECT_FALSE(app->media_jobs.attachment_draft);
  EXPECT_TRUE(fs::exists(picked));
}

// A file dialog the test answers; it keeps the request it got.
class AnsweringDialog final : public screens::file_dialog::FileDialog {
public:
  // An empty list is what a cancelled dialog gives, so that is the default. The dialog is asked on
  // a worker; the tests change the answer only between two requests, when no worker is running.
  std::expected<std::vector<std::string>, std::string> answer = std::vector<std::string>{};
  std::optional<screens::file_dialog::OpenFilesRequest> request;
  std::expected<std::vector<std::string>, std::string>
  open_files(const screens::file_dialog::OpenFilesRequest &asked) override {
    request = asked;
    return answer;
  }
};

TEST_F(DraftSending, TheAttachMenusPickerOpensTheDraftOrSaysWhyNot) {
  start_in_server_chat();
  auto dialog = std::make_shared<AnsweringDialog>();
  app->chat_overlays.file_dialog = dialog;
  const std::string photo =
      write_png(velmora::testing::test_folder() / "menu" / "m.png", picture(3, 3)).string();
  // Waits for the worker to end and not for a result, since a cancelled dialog leaves nothing to
  // wait for. The frame the callers draw afterwards makes sure the answer has been taken into the
  // state before it is checked.
  const auto pick = [&](bool media) {
    app->surfaces.attachment_menu = true;
    screens::attachment_menu::send_selected_file(*app, host.ctx(), media);
    return settle([&] { return app->live_threads.running() == 0; });
  };
  // Cancelled: nothing.
  ASSERT_TRUE(pick(true));
  frame();
  EXPECT_FALSE(app->media_jobs.attachment_draft);
  ASSERT_TRUE(dialog->request && dialog->request->filter);
  EXPECT_EQ(dialog->request->filter->name, "Media");
  EXPECT_TRUE(dialog->request->multiple);

  dialog->answer = std::vector<std::string>{photo};
  ASSERT_TRUE(pick(false));
  frame();
  EXPECT_FALSE(dialog->request->filter);
  ASSERT_TRUE(app->media_jobs.attachment_draft);
  EXPECT_EQ(app->media_jobs.attachment_draft->paths, std::vector<std::string>{photo});
  EXPECT_FALSE(app->surfaces.attachment_menu);

  // The chat closed while the dialog was open.
  app->media_jobs.attachment_draft.reset();
  app->current_chat_id.reset();
  ASSERT_TRUE(pick(true));
  frame();
  EXPECT_FALSE(app->media_jobs.attachment_draft);
  EXPECT_EQ(app->status, "Choose a chat before attaching a file.");

  // The panel's Add appends what was chosen, unchecked, keeping the flags it had.
  open_chat(team);
  const std::string more =
      write_png(velmora::testing::test_folder() / "menu" / "n.png", picture(3, 3)).string();
  screens::clipboard_paste::open_attachment_draft(*app, {photo});
  app->media_jobs.attachment_draft->spoilers = {true};
  frame();
  frame();
  // One of the two chosen files is in the draft already. It is added all the same: the list may
  // hold a path twice, and files are not compared. The flag that was set stays with the first
  // entry, and the new entries begin without spoilers.
  dialog->answer = std::vector<std::string>{more, photo};
  click("attachment-draft-add");
  ASSERT_TRUE(settle([&] { return app->media_jobs.attachment_draft->paths.size() == 3; }));
  EXPECT_FALSE(dialog->request->filter);
  EXPECT_EQ(app->media_jobs.attachment_draft->paths,
            (std::vector<std::string>{photo, more, photo}));
  EXPECT_EQ(app->media_jobs.attachment_draft->spoilers, (std::vector<bool>{true, false, false}));
  app->media_jobs.attachment_draft.reset();

  // The menu's own rows: the media entry opens the dialog with the filter, the poll entry a
  // poll for the open chat; either closes the menu.
  const auto menu_frame = [&] {
    time += 1.0 / 60.0;
    host.headless().input().time = time;
    host.run_frame([&](app::FrameHost &h) {
      ui::probe::begin_pass(h.ctx());
      const Rect menu{{100, 100}, {374, 402}};
      ui::toolkit::Ui ui(h.ctx(), LayerId::background(), Id::from_text("menu"), menu, menu);
      app->attachment_menu_contents(ui, h.now());
    });
  };
  const auto menu_click = [&](const std::string &id) {
    menu_frame();
    const auto *row = ui::probe::find(host.ctx(), id);
    ASSERT_NE(row, nullptr) << id;
    host.headless().move_pointer(row->rect.center());
    menu_frame();
    host.headless().set_button(PointerButton::primary, true);
    menu_frame();
    host.headless().set_button(PointerButton::primary, false);
    menu_frame();
  };
  dialog->answer = std::vector<std::string>{photo};
  dialog->request.reset();
  app->surfaces.attachment_menu = true;
  menu_click("attach-media");
  ASSERT_TRUE(settle([&] { return app->media_jobs.attachment_draft.has_value(); }));
  ASSERT_TRUE(dialog->request && dialog->request->filter);
  EXPECT_EQ(dialog->request->filter->extensions,
            (std::vector<std::string>{"png", "jpg", "jpeg", "gif", "webp", "svg", "mp4", "mov",
                                      "m4v", "webm", "mkv", "avi"}));
  EXPECT_FALSE(app->surfaces.attachment_menu);
  app->media_jobs.attachment_draft.reset();
  app->surfaces.attachment_menu = true;
  menu_click("attach-poll");
  EXPECT_FALSE(app->surfaces.attachment_menu);
  ASSERT_TRUE(app->polls.draft);
  EXPECT_EQ(app->polls.draft->chat_id, team);
  app->polls.draft.reset();

  // A dialog that could not be shown is something other than a cancelled one: the reason goes to
  // the status line, whereas cancelling leaves no trace.
  dialog->answer = std::unexpected(std::string("No file dialog: the portal is not running"));
  ASSERT_TRUE(pick(true));
  frame();
  EXPECT_EQ(app->status, "No file dialog: the portal is not running");
}

TEST_F(DraftSending, APreparedDraftGoesWithItsCopiesWhichGoAfterwards) {
  start_in_server_chat();
  const fs::path folder = velmora::testing::test_folder() / "prepared";
  const std::string packed =
      write_bytes(folder / "files.zip", std::string("PK\x03\x04", 4) + "zip").string();
  ad::AttachmentDraft draft;
  draft.paths = {packed};
  draft.spoilers = {false};
  draft.zip_all = true;
  // The copies carry the chat and the account they were made for. Both match here, so Send takes
  // them as they are and no preparation starts. The draft closes at once while the job is still
  // reading, so ownership of the folder must pass to the job, which deletes it after the send.
  draft.prepared_attachments.emplace(std::vector<std::string>{packed}, folder, false, team,
                                     app->active_profile->id);
  app->media_jobs.attachment_draft = std::move(draft);
  app->send_attachment_draft();
  EXPECT_FALSE(app->media_jobs.attachment_draft);
  // The job still reads the copy.
  EXPECT_TRUE(fs::exists(packed));
  ASSERT_TRUE(sends_answered());
  EXPECT_EQ(app->status, "Attachments sent in background.");
  EXPECT_EQ(log.messages("r-team").size(), 1u);
  EXPECT_FALSE(fs::exists(folder));
}

TEST_F(DraftSending, ARefusedUploadLeavesAFailedMessageToSendAgainNotASecondDraft) {
  start_in_server_chat();
  open_draft();
  // The first chunk is answered with an error once. By then the message has been stored, so the
  // failure shows in the timeline as a failed message that holds both files and can be sent again
  // from there.
  files.fail_next_chunk_upload(0, Reply::json(507, R"({"error":"storage is full"})"));
  click("attachment-draft-send");
  EXPECT_FALSE(app->media_jobs.attachment_draft);
  ASSERT_TRUE(sends_answered());

  EXPECT_TRUE(log.messages("r-team").empty());
  EXPECT_NE(app->status.find("storage is full"), std::string::npos) << app->status;
  // The files wait in the timeline's failed message; a draft as well would send them twice.
  EXPECT_FALSE(app->media_jobs.attachment_draft);
  ASSERT_EQ(app->messages.size(), 1u);
  EXPECT_EQ(app->messages.front().status, client_core::models::MessageStatus::failed);
  EXPECT_EQ(app->messages.front().attachments.size(), 2u);
}

TEST_F(DraftSending, AFailureBeforeTheMessageIsStoredGivesTheDraftBack) {
  start_in_server_chat();
  open_draft();
  // The picked file is gone by the time the job reads it.
  fs::remove(app->media_jobs.attachment_draft->paths[0]);
  click("attachment-draft-send");
  ASSERT_TRUE(sends_answered());

  EXPECT_TRUE(log.messages("r-team").empty());
  EXPECT_TRUE(app->messages.empty());
  ASSERT_TRUE(app->media_jobs.attachment_draft);
  // Nothing was stored, so there is no message in the timeline to try again from and the draft is
  // the only place that still knows the list. It must be whole: both paths, also the one whose
  // file is gone, the flags in their order and the caption.
  const ad::AttachmentDraft &back = *app->media_jobs.attachment_draft;
  ASSERT_EQ(back.paths.size(), 2u);
  EXPECT_TRUE(back.paths[1].ends_with("dunes.png"));
  EXPECT_EQ(back.spoilers, (std::vector<bool>{false, true}));
  EXPECT_EQ(back.caption, "look");
  frame();
  EXPECT_TRUE(shown("attachment-draft-send"));
}

TEST_F(DraftSending, TheSendOfAnotherAccountSendsNothingAndKeepsTheDraft) {
  start_in_server_chat();
  open_draft();
  // The frame still holds an account the store no longer has signed in.
  app->active_profile->id = 999;
  click("attachment-draft-send");
  ASSERT_TRUE(sends_answered());
  EXPECT_EQ(app->status, "Account changed");
  EXPECT_TRUE(log.messages("r-team").empty());
  EXPECT_TRUE(files.uploaded_indices().empty());
  ASSERT_TRUE(app->media_jobs.attachment_draft);
  EXPECT_EQ(app->media_jobs.attachment_draft->paths.size(), 2u);

  // The job is run directly, with no account at all. The two ways of sending check for themselves
  // and word it differently, so both are tried; neither may store a message, as the empty page at
  // the end confirms.
  screens::attachment_send::SendJob job;
  job.chat_id = team;
  job.files = {{app->media_jobs.attachment_draft->paths[0], false}};
  job.target = target_for(*app->core, std::nullopt); // signed out at the start
  for (const bool animation : {false, true}) {
    SCOPED_TRACE(animation ? "animation" : "files");
    job.animation = animation;
    const auto answer = screens::attachment_send::run_send(job);
    EXPECT_FALSE(answer.success);
    EXPECT_EQ(answer.message, animation ? "Sign in before sending" : "Account changed");
  }
  EXPECT_TRUE(app->core->messages_page(team, 10)->empty());
}

TEST_F(DraftSending, RefusalsBeforeTheSendKeepTheDraftAndSendNothing) {
  start_in_server_chat();
  const fs::path dir = velmora::testing::test_folder() / "refused";
  const std::string photo = write_png(dir / "a.png", picture(4, 4)).string();
  // One byte above 2^31 = 2 147 483 648, the largest size allowed. The refusal names the file, so
  // in a long list the user knows which row to take out.
  const std::string big = sparse_file(dir / "big.iso", off_t{2'147'483'649}).string();
  const std::string notes = write_bytes(dir / "notes.pdf", "%PDF-1.4").string();
  struct Case {
    const char *name;
    std::vector<std::string> paths;
    bool zip_confirmed;
    bool chat_open;
    std::string status;
  };
  for (const Case &c : {
           Case{"over 2 GB",
                {photo, big},
                false,
                true,
                "One file cannot be larger than 2 GB: big.iso"},
           Case{"ZIP not confirmed",
                {photo, notes},
                false,
                true,
                "These files require ZIP. Confirm packing before sending."},
           Case{"no chat", {photo}, false, false, "Choose a chat before attaching a file."},
       }) {
    SCOPED_TRACE(c.name);
    // Each case starts from a new draft and sets or clears the open chat, so no case depends on
    // the one before. The refusals come within the call: the status is there at once, and no
    // worker and no entry among the sends may exist afterwards. The last two checks of the test
    // look at the server for all cases together.
    ad::AttachmentDraft draft;
    draft.paths = c.paths;
    draft.spoilers.assign(c.paths.size(), false);
    draft.zip_confirmed = c.zip_confirmed;
    app->media_jobs.attachment_draft = std::move(draft);
    if (c.chat_open)
      open_chat(team);
    else
      app->current_chat_id.reset();
    app->send_attachment_draft();
    EXPECT_EQ(app->status, c.status);
    ASSERT_TRUE(app->media_jobs.attachment_draft);
    EXPECT_EQ(app->media_jobs.attachment_draft->paths, c.paths);
    EXPECT_TRUE(app->send_workers.empty());
    EXPECT_TRUE(app->media_jobs.draft_sends.empty());
  }
  EXPECT_TRUE(files.uploaded_indices().empty());
  EXPECT_TRUE(log.messages("r-team").empty());
}

// ---- the draft's rows, screening and input probes -------------------------------------------

TEST(DraftRows, ScreeningDropsWhatIsOver2GiBWithItsSpoilerFlagAndNamesIt) {
  const fs::path dir = velmora::testing::test_folder() / "screening";
  // The limit itself is allowed: exactly 2^31 bytes stay and one byte more goes. The names come
  // back in the order of the list and without their folders, ready for the status line.
  const std::string exact = sparse_file(dir / "exact.mkv", off_t{2'147'483'648}).string();
  const std::string over = sparse_file(dir / "over.mkv", off_t{2'147'483'649}).string();
  const std::string big = sparse_file(dir / "big.iso", off_t{3'221'225'472}).string();
  const std::string small = write_bytes(dir / "small.png", "x").string();
  const std::string gone = (dir / "gone.png").string(); // its size cannot be read: it stays
  const std::vector<std::string> all{over, exact, big, small, gone};
  EXPECT_EQ(ad::oversized_file_names(all), (std::vector<std::string>{"over.mkv", "big.iso"}));

  std::vector<std::string> paths = all;
  // The flags line up with over, exact, big, small and gone. Dropping the first and the third must
  // drop their flags at the same positions, so false, true, false remain. Were only the paths
  // filtered, exact would inherit the flag of over and be hidden by mistake.
  std::vector<bool> spoilers{true, false, true, true, false};
  ad::retain_sendable_sizes(paths, &spoilers);
  EXPECT_EQ(paths, (std::vector<std::string>{exact, small, gone}));
  // The kept files keep their own flags: the dropped ones took theirs along.
  EXPECT_EQ(spoilers, (std::vector<bool>{false, true, false}));

  // Flags shorter than the paths: a path without one stays without one.
  paths = all;
  // Two flags for five paths. The first belongs to a dropped file and goes, the second belongs to
  // exact and stays; small and gone had none and get none. The positions must be checked against
  // the length of the flags before they are read.
  spoilers = {false, true};
  ad::retain_sendable_sizes(paths, &spoilers);
  EXPECT_EQ(paths, (std::vector<std::string>{exact, small, gone}));
  EXPECT_EQ(spoilers, std::vector<bool>{true});

  paths = {over};
  ad::retain_sendable_sizes(paths);
  EXPECT_TRUE(paths.empty());
  EXPECT_TRUE(ad::oversized_file_names(std::vector<std::string>{gone, small}).empty());
}

TEST(DraftRows, ZipFlagsSpoilerOffersAndLabels) {
  const fs::path dir = velmora::testing::test_folder() / "flags";
  const std::string zip =
      write_bytes(dir / "bundle.zip", std::string("PK\x03\x04rest", 8)).string();
  // An archive named as something else is still sent as it is.
  const std::string tar_gz = write_bytes(dir / "backup.dat", "\x1F\x8B\x08rest").string();
  const std::string notes = write_bytes(dir / "notes.txt", "plain").string();
  const std::string song = write_bytes(dir / "song.mp3", "ID3").string();
  const std::string photo = write_bytes(dir / "photo.PNG", "x").string();
  const std::string clip = write_bytes(dir / "clip.mp4", "x").string();
  const std::string doc = write_bytes(dir / "paper.pdf", "%PDF").string();
  // Packing and spoilers are decided separately. Archives and media go as they are, other files
  // need a ZIP, and spoilers are offered for pictures and videos only. The song's expected packing
  // is taken from the test on extensions, so this row checks that the two functions agree and not
  // what the answer is.
  struct Case {
    std::string path;
    bool zip;
    bool spoiler;
  } cases[] = {
      {photo, false, true},
      {clip, false, true},
      {zip, false, false},
      {tar_gz, false, false},
      {notes, true, false},
      {doc, true, false},
      {song, !af::is_direct_media_path(song), false},
  };
  // The paths are gathered while the rows are walked, because zip_needed_flags takes the whole
  // list and must answer in its order.
  std::vector<std::string> paths;
  std::vector<bool> wanted;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(ad::spoiler_offered(c.path), c.spoiler);
    paths.push_back(c.path);
    wanted.push_back(c.zip);
  }
  EXPECT_EQ(ad::zip_needed_flags(paths), wanted);

  EXPECT_EQ(ad::row_label("/tmp/x/photo.png", 40), "photo.png");
  // No name of its own: the whole path.
  EXPECT_EQ(ad::row_label("/", 40), "/");
  // A name that is not UTF-8: the path with the bad byte replaced.
  EXPECT_EQ(ad::row_label("/tmp/bad\xFF.png", 40), "/tmp/bad\xEF\xBF\xBD.png");
  // 300 characters of which every one is "e" with a combining accent: cut between clusters.
  std::string long_name;
  // Each visible character is 3 bytes, one for the letter and two for the accent, 900 in all. A
  // cut at a byte or code point could leave an accent without its letter. Whatever is left before
  // the dots must be a multiple of 3; if the cut ends in the single ellipsis character, that is 3
  // bytes long as well and the check still holds.
  for (int i = 0; i < 300; ++i)
    long_name += "e\xCC\x81";
  const std::string cut = ad::row_label("/tmp/" + long_name + ".txt", 40);
  EXPECT_LT(cut.size(), long_name.size());
  EXPECT_TRUE(cut.ends_with("...") || cut.ends_with("\xE2\x80\xA6")) << cut;
  const std::string body = cut.substr(0, cut.find('.'));
  EXPECT_EQ(body.size() % 3, 0u) << "a cluster was split";

  // Only a regular file can be sent: a path with nothing behind it and a folder are both refused,
  // and the first such path in the list is the one reported. If all are regular there is no
  // answer. The text for the user replaces a bad byte in the same way as the row's label does.
  EXPECT_EQ(
      ad::first_irregular_path(std::vector<std::string>{photo, (dir / "gone").string(), clip}),
      (dir / "gone").string());
  EXPECT_EQ(ad::first_irregular_path(std::vector<std::string>{photo, dir.string()}), dir.string());
  EXPECT_FALSE(ad::first_irregular_path(std::vector<std::string>{photo, clip}));
  EXPECT_EQ(ad::irregular_file_text("/tmp/a\xFF"), "Choose a regular file: /tmp/a\xEF\xBF\xBD");
}

TEST(DraftRows, PasteIsAskedOnlyOfAFocusedShownWindow) {
  using ui::toolkit::Event;
  using ui::toolkit::EventKind;
  using ui::toolkit::Key;
  using ui::toolkit::KeyEvent;
  using ui::toolkit::Modifiers;
  struct Case {
    const char *name;
    std::vector<Event> events;
    Modifiers modifiers;
    bool focused;
    bool shown;
    bool asked;
  };
  // The key event carries its own modifiers, and the frame's input has them too; the cases set
  // both alike, as real input does. Pressing V alone differs from Ctrl+V in exactly these.
  const Event ctrl_v = Event::of_key(KeyEvent{Key::v, true, {.ctrl = true}, false});
  const Event plain_v = Event::of_key(KeyEvent{Key::v, true, {}, false});
  for (const Case &c : {
           Case{"paste event", {Event::of(EventKind::paste, "x")}, {}, true, true, true},
           Case{"Ctrl+V", {ctrl_v}, {.ctrl = true}, true, true, true},
           Case{"V alone", {plain_v}, {}, true, true, false},
           Case{"Ctrl+V unfocused", {ctrl_v}, {.ctrl = true}, false, true, false},
           Case{
               "paste while minimised", {Event::of(EventKind::paste, "x")}, {}, true, false, false},
           Case{"nothing", {}, {}, true, true, false},
       }) {
    SCOPED_TRACE(c.name);
    // Builds the toolkit's input by hand, without a window or an application. Being asked to paste
    // needs three things: a paste event or Ctrl+V, the focus, and a window that is shown. Each
    // refused case lacks one of them, so a test for only two would be caught.
    ui::toolkit::RawInput raw;
    raw.events = c.events;
    raw.modifiers = c.modifiers;
    raw.focused = c.focused;
    ui::toolkit::InputState input;
    input.begin(raw, false);
    EXPECT_EQ(screens::clipboard_paste::attachment_paste_requested(input, c.shown), c.asked);
  }
}

TEST_F(DraftSending, RowsOfferSpoilersForMediaAndSendWaitsForPacking) {
  start_in_server_chat();
  const fs::path dir = velmora::testing::test_folder() / "rows";
  const std::string photo = write_png(dir / "a.png", picture(4, 4)).string();
  const std::string notes = write_bytes(dir / "notes.txt", "plain").string();
  const std::string song = write_bytes(dir / "song.mp3", "ID3").string();
  ad::AttachmentDraft draft;
  draft.paths = {photo, notes, song};
  draft.spoilers = {false, false, false};
  app->media_jobs.attachment_draft = std::move(draft);
  frame();
  frame();
  EXPECT_TRUE(shown("attachment-draft-spoiler-0"));
  EXPECT_FALSE(shown("attachment-draft-spoiler-1")); // a text file goes packed
  EXPECT_FALSE(shown("attachment-draft-spoiler-2")); // audio has no spoiler
  for (int i = 0; i < 3; ++i)
    EXPECT_TRUE(shown("attachment-draft-remove-" + std::to_string(i)));
  // Send, Cancel and Add from left to right.
  const auto *send = ui::probe::find(host.ctx(), "attachment-draft-send");
  const auto *cancel = ui::probe::find(host.ctx(), "attachment-draft-cancel");
  const auto *add = ui::probe::find(host.ctx(), "attachment-draft-add");
  ASSERT_TRUE(send && cancel && add);
  EXPECT_LT(send->rect.min.x, cancel->rect.min.x);
  EXPECT_LT(cancel->rect.min.x, add->rect.min.x);
  // The text file needs packing that nobody accepted yet.
  EXPECT_FALSE(send->enabled);
  EXPECT_TRUE(cancel->enabled);
  EXPECT_TRUE(add->enabled);
  // A click on a disabled button must change nothing: no preparation begins and the draft stays.
  // The button's look and the action are thus checked together.
  click("attachment-draft-send");
  EXPECT_TRUE(app->media_jobs.attachment_draft);
  EXPECT_FALSE(app->media_jobs.pending_preparation);

  // Confirming the packing makes Send available. Further down the confirmation is taken back and
  // everything goes into one ZIP instead, which allows Send as well, since choosing the single ZIP
  // is consent enough. The spoiler flag set here is kept through it, so it is still there if the
  // user changes their mind, but the archive itself has none.
  app->media_jobs.attachment_draft->spoilers[0] = true;
  app->media_jobs.attachment_draft->zip_confirmed = true;
  frame();
  EXPECT_TRUE(ui::probe::find(host.ctx(), "attachment-draft-send")->enabled);
  EXPECT_TRUE(ui::probe::find(host.ctx(), "attachment-draft-spoiler-0")->enabled);
  // One ZIP of everything: Send goes, the flags stay and cannot be changed.
  app->media_jobs.attachment_draft->zip_confirmed = false;
  app->media_jobs.attachment_draft->zip_all = true;
  frame();
  EXPECT_TRUE(ui::probe::find(host.ctx(), "attachment-draft-send")->enabled);
  EXPECT_FALSE(ui::probe::find(host.ctx(), "attachment-draft-spoiler-0")->enabled);
  click("attachment-draft-spoiler-0");
  EXPECT_EQ(app->media_jobs.attachment_draft->spoilers, (std::vector<bool>{true, false, false}));

  // While a preparation runs nothing changes the list; Cancel still goes.
  app->media_jobs.attachment_draft->zip_all = false;
  // The sender stays in scope, so the preparation does not end. The worker has its own copy of the
  // list by then; a row removed or a flag changed now would no longer match what comes back, so
  // those controls are shut. Cancel is the one way out and drops the receiver with the draft.
  auto [sender, receiver] = common::channel::Channel<app::PreparationResult>::unbounded();
  app->media_jobs.pending_preparation.emplace(
      app::PendingPreparation{1, team, std::move(receiver)});
  frame();
  for (const char *id : {"attachment-draft-send", "attachment-draft-add",
                         "attachment-draft-remove-0", "attachment-draft-spoiler-0"})
    EXPECT_FALSE(ui::probe::find(host.ctx(), id)->enabled) << id;
  click("attachment-draft-remove-0");
  EXPECT_EQ(app->media_jobs.attachment_draft->paths.size(), 3u);
  click("attachment-draft-cancel");
  EXPECT_FALSE(app->media_jobs.attachment_draft);
  EXPECT_FALSE(app->media_jobs.pending_preparation);
}

TEST_F(DraftSending, AFileThatVanishedBeforeTheSendIsRefusedNotSentEmpty) {
  start_in_server_chat();
  const fs::path folder = screens::clipboard_paste::image_folder();
  fs::create_directories(folder);
  const std::string pasted = write_png(folder / "clipboard-1-9.png", picture(3, 3)).string();
  const std::string dropped =
      write_png(velmora::testing::test_folder() / "dropped" / "d.png", picture(3, 3)).string();
  screens::clipboard_paste::open_attachment_draft(*app, {dropped, pasted});
  ASSERT_TRUE(app->media_jobs.attachment_draft);
  // First the user's own file vanishes, then the pasted one, so both sorts are covered. Send must
  // refuse before any worker or preparation exists, or a message with an empty file could go out.
  // After the first row is removed one file is left, and removing that one closes the draft, which
  // ends the loop.
  for (const std::string &vanished : {dropped, pasted}) {
    SCOPED_TRACE(vanished);
    fs::remove(vanished);
    frame();
    frame();
    click("attachment-draft-send");
    EXPECT_EQ(app->status, "Choose a regular file: " + vanished);
    ASSERT_TRUE(app->media_jobs.attachment_draft);
    EXPECT_TRUE(app->send_workers.empty());
    EXPECT_TRUE(app->media_jobs.draft_sends.empty());
    EXPECT_FALSE(app->media_jobs.pending_preparation);
    // The user takes the missing row out and sends the rest.
    const auto &paths = app->media_jobs.attachment_draft->paths;
    const auto at = std::ranges::find(paths, vanished) - paths.begin();
    click("attachment-draft-remove-" + std::to_string(at));
    if (!app->media_jobs.attachment_draft) break;
  }
  EXPECT_FALSE(app->media_jobs.attachment_draft);
  EXPECT_TRUE(files.uploaded_indices().empty());
  EXPECT_TRUE(log.messages("r-team").empty());
}

TEST(DraftStrip, AspectsComeFromTheThumbnailWithinBoundsOrTheKind) {
  namespace pv = screens::attachment_draft_previews;
  using screens::avatars::SizedTexture;
  // With a thumbnail the aspect is its width over its height, held between 0.48 and 2.65: 1000 /
  // 100 = 10 becomes 2.65 and 100 / 1000 = 0.1 becomes 0.48. Without one the kind gives a fixed
  // value, and these are not held to the same bounds, as 4.2 for a video shows.
  EXPECT_FLOAT_EQ(pv::preview_aspect(AttachmentKind::image, SizedTexture{1, 1000, 100}), 2.65f);
  EXPECT_FLOAT_EQ(pv::preview_aspect(AttachmentKind::image, SizedTexture{1, 100, 1000}), 0.48f);
  EXPECT_FLOAT_EQ(pv::preview_aspect(AttachmentKind::image, SizedTexture{1, 300, 200}), 1.5f);
  // A texture of no size counts as 1 by 1.
  EXPECT_FLOAT_EQ(pv::preview_aspect(AttachmentKind::video, SizedTexture{1, 0, 0}), 1.0f);
  EXPECT_FLOAT_EQ(pv::preview_aspect(AttachmentKind::image, std::nullopt), 1.2f);
  EXPECT_FLOAT_EQ(pv::preview_aspect(AttachmentKind::video, std::nullopt), 4.2f);
  EXPECT_FLOAT_EQ(pv::preview_aspect(AttachmentKind::audio, std::nullopt), 1.95f);
  EXPECT_FLOAT_EQ(pv::preview_aspect(AttachmentKind::file, std::nullopt), 1.72f);
}

TEST(DraftStrip, RowHeightsFollowTheCellWidthTheMeanAspectAndTheCount) {
  namespace pv = screens::attachment_draft_previews;
  // Only the aspect matters for the heights, so the items are left without path, kind or texture.
  const auto items = [](std::vector<float> aspects) {
    std::vector<pv::DraftAttachmentPreviewItem> out;
    for (const float a : aspects) {
      pv::DraftAttachmentPreviewItem item;
      item.aspect = a;
      out.push_back(item);
    }
    return out;
  };
  const Rect strip{{0, 0}, {600, 200}};
  // A row's height is the cell width divided by the mean aspect of its files, held within bounds
  // that depend on how many files there are. Two wide ones: 300 / 2.65 = 113.2, raised to 118.
  // Three: 205 / 1 = 205 is cut to 190, and the last row, 205 / 2.5 = 82, raised to 104; it uses
  // the cell width although it holds one file. Four: 210 / 1.5 = 140 and 210 / 1.2 = 175 pass
  // unchanged. Six: 138 / 2.65 = 52 becomes 82.
  struct Case {
    const char *name;
    std::vector<float> aspects;
    std::size_t columns;
    float cell;
    std::vector<float> heights;
  } cases[] = {
      // One audio file: 600 / 1.95 = 307.7, no more than the strip's 200.
      {"one audio", {1.95f}, 1, 600, {200}},
      {"one video", {4.2f}, 1, 600, {600 / 4.2f}},
      // Never below 96 (the strip is higher than that).
      {"one panorama", {10.0f}, 1, 600, {96}},
      // Two whose mean aspect gives 300: shown 230 high.
      {"two tall", {1.0f, 1.0f}, 2, 300, {230}},
      {"two wide", {2.65f, 2.65f}, 2, 300, {118}},
      {"two mean", {1.0f, 2.0f}, 2, 300, {200}},
      // Three in two columns: rows of two and one.
      {"three", {1.0f, 1.0f, 2.5f}, 2, 205, {190, 104}},
      {"four", {1.5f, 1.5f, 1.2f, 1.2f}, 2, 210, {140, 175}},
      // Six small ones never less than 82, never more than 148.
      {"six wide", {2.65f, 2.65f, 2.65f, 2.65f, 2.65f, 2.65f}, 3, 138, {82, 82}},
      {"six tall", {0.48f, 0.48f, 0.48f, 0.48f, 0.48f, 0.48f}, 3, 138, {148, 148}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const auto list = items(c.aspects);
    const std::vector<float> got =
        pv::draft_preview_row_heights(list, c.columns, list.size(), strip, c.cell);
    ASSERT_EQ(got.size(), c.heights.size());
    for (std::size_t i = 0; i < got.size(); ++i)
      EXPECT_NEAR(got[i], c.heights[i], 0.01f) << i;
  }
  // A strip of no height counts as 1 high.
  EXPECT_FLOAT_EQ(
      pv::draft_preview_row_heights(items({1.2f}), 1, 1, Rect{{0, 0}, {600, 0}}, 600).front(),
      1.0f);
  EXPECT_TRUE(pv::draft_preview_row_heights({}, 2, 0, strip, 300).empty());
}

TEST_F(Composing, TheStripsItemsAreTheFirstFilesWithTheirKindAndCellWidth) {
  start(false);
  namespace pv = screens::attachment_draft_previews;
  const fs::path dir = velmora::testing::test_folder() / "strip";
  const std::string wide = write_png(dir / "wide.png", picture(40, 10)).string();
  const std::string clip = write_bytes(dir / "clip.mp4", "x").string();
  const std::string song = write_bytes(dir / "song.mp3", "x").string();
  const std::string notes = write_bytes(dir / "notes.txt", "x").string();
  // Not a picture the decoders take: it keeps the image default.
  const std::string broken = write_bytes(dir / "broken.png", "not a png").string();
  const std::vector<std::string> paths{wide, clip, song, notes, broken};
  // Gives out texture ids by counting up from 1, with no graphics device behind them. The counter
  // is shared with the upload function, which the context keeps and may hold longer than this
  // test's own variables live.
  auto uploads = std::make_shared<std::uint64_t>(0);
  ui::icons::set_texture_upload(
      host.ctx(),
      [uploads](std::string_view, int, int, std::span<const std::uint8_t>) {
        return std::optional<ui::icons::TextureId>(++*uploads);
      },
      [](ui::icons::TextureId) {});
  // The panel keeps the pictures of its draft's files read.
  app->media_jobs.attachment_draft.emplace();
  // The strip shows pictures only for files of the open draft, so the draft has to hold the paths
  // before the items are asked for; otherwise the loop below would wait in vain.
  app->media_jobs.attachment_draft->paths = paths;
  std::vector<pv::DraftAttachmentPreviewItem> items;
  // Reading the picture is a worker's job, so the first items come without a texture and with the
  // default aspect. The items are asked for anew in each round until the first has its picture.
  // That one is 40 by 10, aspect 4, and is held to 2.65. Four of the five paths are asked for, so
  // the list ends before broken.png.
  ASSERT_TRUE(settle([&] {
    host.run_frame([&](app::FrameHost &h) {
      items = pv::draft_preview_items(*app, h.ctx(), paths, 4, 123.0f);
    });
    return !items.empty() && items.front().texture.has_value();
  }));
  ASSERT_EQ(items.size(), 4u);
  const std::vector<AttachmentKind> kinds{AttachmentKind::image, AttachmentKind::video,
                                          AttachmentKind::audio, AttachmentKind::file};
  const std::vector<float> aspects{2.65f, 4.2f, 1.95f, 1.72f};
  for (std::size_t i = 0; i < items.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(items[i].path, paths[i]);
    EXPECT_EQ(items[i].kind, kinds[i]);
    EXPECT_FLOAT_EQ(items[i].cell_width, 123.0f);
    EXPECT_FLOAT_EQ(items[i].aspect, aspects[i]);
    EXPECT_EQ(items[i].texture.has_value(), i == 0);
  }
  // Waits until all the workers have ended, because "not read yet" and "cannot be read" look the
  // same in an item: no texture and the aspect 1.2. Only after that is the mark for a failed
  // picture final.
  ASSERT_TRUE(settle([&] { return app->live_threads.running() == 0; }));
  host.run_frame([&](app::FrameHost &h) {
    items = pv::draft_preview_items(*app, h.ctx(), std::span(paths).last(1), 6, 50.0f);
  });
  ASSERT_EQ(items.size(), 1u);
  EXPECT_FALSE(items.front().texture);
  EXPECT_FLOAT_EQ(items.front().aspect, 1.2f);
  // The undecodable picture shows the file icon; the decoded one and the video do not.
  EXPECT_TRUE(pv::draft_picture_failed(host.ctx(), broken));
  EXPECT_FALSE(pv::draft_picture_failed(host.ctx(), wide));
  EXPECT_FALSE(pv::draft_picture_failed(host.ctx(), clip));
}

TEST_F(DraftSending, OpeningLeavesOutFilesOver2GBAndAppendsToTheOpenDraft) {
  start_in_server_chat();
  const fs::path dir = velmora::testing::test_folder() / "opened";
  const std::string photo = write_png(dir / "a.png", picture(4, 4)).string();
  const std::string exact = sparse_file(dir / "exact.mkv", off_t{2'147'483'648}).string();
  const std::string big = sparse_file(dir / "big.iso", off_t{3'221'225'472}).string();
  const std::string huge = sparse_file(dir / "huge.bin", off_t{2'147'483'649}).string();
  app->composer_text = "  hello \n";
  // Sizes are screened while the draft is made: the two that are too large are left out and named
  // together, the one at exactly the limit stays. The caption is the composer's text with the
  // space around it trimmed, while the composer keeps its text until something is really sent.
  screens::clipboard_paste::open_attachment_draft(*app, {big, photo, huge, exact});
  EXPECT_EQ(app->status, "One file cannot be larger than 2 GB: big.iso, huge.bin");
  ASSERT_TRUE(app->media_jobs.attachment_draft);
  EXPECT_EQ(app->media_jobs.attachment_draft->paths, (std::vector<std::string>{photo, exact}));
  EXPECT_EQ(app->media_jobs.attachment_draft->caption, "hello");
  EXPECT_EQ(app->media_jobs.attachment_draft->video_quality, 2);
  EXPECT_EQ(app->composer_text, "  hello \n");

  // Only big files: the open draft stays as it was.
  app->media_jobs.attachment_draft->spoilers = {true, false};
  app->status.clear();
  screens::clipboard_paste::open_attachment_draft(*app, {big});
  EXPECT_EQ(app->status, "One file cannot be larger than 2 GB: big.iso");
  EXPECT_EQ(app->media_jobs.attachment_draft->paths.size(), 2u);

  // A later batch joins it; the old flags and the caption stay, copies prepared before go.
  app->composer_text = "other";
  const fs::path copies = dir / "copies";
  const std::string copy = write_png(copies / "a.png", picture(4, 4)).string();
  // Copies made for the list as it was. A file joining the draft makes them incomplete, so they
  // must be let go and their folder deleted; sending them would leave the new file out. The
  // composer's text was changed just before to show that a draft already open keeps its first
  // caption.
  app->media_jobs.attachment_draft->prepared_attachments.emplace(
      std::vector<std::string>{copy}, copies, false, team, app->active_profile->id);
  const std::string second = write_png(dir / "b.png", picture(3, 3)).string();
  screens::clipboard_paste::open_attachment_draft(*app, {second});
  EXPECT_FALSE(app->media_jobs.attachment_draft->prepared_attachments);
  EXPECT_FALSE(fs::exists(copies));
  EXPECT_EQ(app->media_jobs.attachment_draft->paths,
            (std::vector<std::string>{photo, exact, second}));
  EXPECT_EQ(app->media_jobs.attachment_draft->spoilers, (std::vector<bool>{true, false, false}));
  EXPECT_EQ(app->media_jobs.attachment_draft->caption, "hello");

  // Two more to the three: five flags, the options as they were.
  auto &open = *app->media_jobs.attachment_draft;
  EXPECT_TRUE(open.group_files);
  EXPECT_FALSE(open.send_as_qr);
  open.group_files = false;
  open.spoilers[2] = true;
  const std::string third = write_png(dir / "c.png", picture(2, 2)).string();
  const std::string fourth = write_png(dir / "d.png", picture(2, 2)).string();
  screens::clipboard_paste::open_attachment_draft(*app, {third, fourth});
  EXPECT_EQ(open.paths, (std::vector<std::string>{photo, exact, second, third, fourth}));
  EXPECT_EQ(open.spoilers, (std::vector<bool>{true, false, true, false, false}));
  EXPECT_FALSE(open.group_files);
  EXPECT_TRUE(open.owned_files.empty()); // none of them is a pasted image
}

TEST_F(DraftSending, ADiscussionThatForbidsFilesTakesNone) {
  start_in_server_chat();
  const fs::path dir = velmora::testing::test_folder() / "discussion";
  const std::string photo = write_png(dir / "a.png", picture(4, 4)).string();
  discussions_ui::discussion_types::DiscussionInfo info;
  info.channel_id = "r-news";
  info.channel_name = "News";
  info.message_id = "m-1";
  info.rules.files = false;
  // The rules are read from the chat list the application holds, so after storing them the list
  // must be loaded again, here and once more when files are allowed.
  ASSERT_TRUE(app->core->store().cache_discussion(team, info));
  app->reload_chats(); // the rules come with the chat list
  const std::string big = sparse_file(dir / "big.iso", off_t{2'147'483'649}).string();
  // The second batch would be refused for its size too, but the message is about the discussion:
  // that rule is checked first, since choosing a smaller file would not help the user. No draft is
  // made in either case, and one that is already open takes no more files.
  for (const auto &batch : {std::vector<std::string>{photo}, std::vector<std::string>{big}}) {
    screens::clipboard_paste::open_attachment_draft(*app, batch);
    EXPECT_EQ(app->status, "Attachments are disabled in this discussion");
    EXPECT_FALSE(app->media_jobs.attachment_draft);
  }
  // Nor does an open draft grow.
  app->media_jobs.attachment_draft.emplace();
  app->media_jobs.attachment_draft->paths = {photo};
  screens::clipboard_paste::open_attachment_draft(*app, {photo});
  EXPECT_EQ(app->media_jobs.attachment_draft->paths.size(), 1u);

  info.rules.files = true;
  ASSERT_TRUE(app->core->store().cache_discussion(team, info));
  app->reload_chats();
  app->media_jobs.attachment_draft.reset();
  screens::clipboard_paste::open_attachment_draft(*app, {photo});
  EXPECT_TRUE(app->media_jobs.attachment_draft);
}

TEST_F(Composing, TheMicrophoneDialogStepsAsideForTheCallWindowShowingACall) {
  start(false);
  EXPECT_TRUE(app->microphone_dialog_allowed());
  // The dialog gives way only if the call window is open and there is a call in it. The steps go
  // through the combinations: no call and no window, a call with the window closed, both, and the
  // window open without a call. Either condition by itself leaves the dialog allowed, so a
  // forgotten open flag cannot block it for good.
  client_core::call_types::Call call;
  call.id = "call-1";
  app->calls.ui.snapshot.calls.push_back(call);
  EXPECT_TRUE(app->microphone_dialog_allowed()) << "the call window is closed";
  app->calls.ui.window_open = true;
  EXPECT_FALSE(app->microphone_dialog_allowed());
  app->calls.ui.snapshot.calls.clear();
  EXPECT_TRUE(app->microphone_dialog_allowed()) << "no call listed";
}

// "Send as QR code": the picked picture goes to the open chat as an image whose body is the QR
// card payload of the trimmed composer text; the composer and the reply start over at once.
TEST_F(DraftSending, SendAsQrCodeSendsThePictureWithTheComposerTextAsCaption) {
  start_in_server_chat();
  auto dialog = std::make_shared<AnsweringDialog>();
  app->chat_overlays.file_dialog = dialog;
  const std::string photo =
      write_png(velmora::testing::test_folder() / "qr" / "card.png", picture(6, 6)).string();
  dialog->answer = std::vector<std::string>{photo};
  std::size_t sent = 0;
  // Two rounds through one chat, so the counters grow from 1 to 2. The empty composer still gives
  // a full payload with an empty caption, and "  hi  " is trimmed to "hi". The reply is set again
  // in each round to prove that each send clears it.
  for (const auto &[composer, body] : std::vector<std::pair<std::string, std::string>>{
           {"", R"(QIVQR/1:{"caption":""})"}, {"  hi  ", R"(QIVQR/1:{"caption":"hi"})"}}) {
    app->composer_text = composer;
    app->reply_to_message_id = 77;
    app->surfaces.attachment_menu = true;
    app->send_selected_qr_code(host.ctx());
    // The picked file comes back from the dialog's worker, and take_picked_files is what turns it
    // into a send. The status is part of the condition because it is set when the send starts, so
    // the loop ends even if the list of workers is looked at too late to find one there.
    ASSERT_TRUE(settle([&] {
      screens::attachment_menu::take_picked_files(*app, host.ctx());
      return !app->send_workers.empty() || app->status == "QR code is sending in background...";
    }));
    EXPECT_EQ(app->status, "QR code is sending in background...");
    EXPECT_TRUE(app->composer_text.empty());
    EXPECT_FALSE(app->reply_to_message_id);
    EXPECT_FALSE(app->surfaces.attachment_menu);
    ASSERT_TRUE(dialog->request && dialog->request->filter);
    EXPECT_EQ(dialog->request->filter->name, "QR code image");
    EXPECT_EQ(dialog->request->filter->extensions,
              (std::vector<std::string>{"png", "jpg", "jpeg", "webp"}));
    EXPECT_FALSE(dialog->request->multiple);
    ASSERT_TRUE(sends_answered());
    EXPECT_EQ(app->status, "QR card sent in background.");
    ++sent;
    const auto logged = log.messages("r-team");
    ASSERT_EQ(logged.size(), sent);
    EXPECT_EQ(json::parse(logged.back().attachments).size(), 1u);
    auto stored = app->core->messages_page(team, 10);
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->size(), sent);
    EXPECT_EQ(stored->back().body, body) << composer;
    EXPECT_EQ(stored->back().attachments.size(), 1u);
  }
  EXPECT_EQ(files.uploaded_indices().size(), 2u);
}

// ---- the crop pickers, the handles and the profile avatar's file ------------------------------

TEST_F(Composing, TheProfileAvatarPickerKeepsThePathAndAHandleResizesTheFrame) {
  auto refuse = std::make_shared<bool>(false);
  profile_route(api, refuse);
  start();
  set_profile(true);
  app->active_profile->first_name = "Ann";
  auto dialog = std::make_shared<AnsweringDialog>();
  app->chat_overlays.file_dialog = dialog;
  const std::string wide =
      write_png(velmora::testing::test_folder() / "pick" / "wide.png", picture(1000, 500)).string();
  // Starts the picker and takes its answer in the way the frame logic would. It ends when the pick
  // is over, whatever came of it, so the caller has to tell a cancelled pick from a refused file
  // by the state.
  const auto pick = [&] {
    app->pick_and_attach_profile_avatar();
    return settle([&] {
      app->poll_chat_avatar_pick(); // what the frame logic does
      return !app->chat_avatar_pick;
    });
  };
  // Cancelled: nothing at all.
  ASSERT_TRUE(pick());
  EXPECT_FALSE(app->avatar_crop);
  ASSERT_TRUE(dialog->request && dialog->request->filter);
  EXPECT_EQ(dialog->request->filter->name, "Images");
  EXPECT_EQ(dialog->request->filter->extensions,
            (std::vector<std::string>{"png", "jpg", "jpeg", "svg"}));
  EXPECT_FALSE(dialog->request->multiple);
  // A file that is gone: the status line says so and the path stays in its field.
  const std::string gone = (velmora::testing::test_folder() / "pick" / "gone.png").string();
  dialog->answer = std::vector<std::string>{gone};
  ASSERT_TRUE(pick());
  EXPECT_FALSE(app->avatar_crop);
  EXPECT_EQ(app->status, "Avatar file was not found.");
  EXPECT_EQ(app->pending_avatar_path, gone);

  dialog->answer = std::vector<std::string>{wide};
  ASSERT_TRUE(pick());
  ASSERT_TRUE(app->avatar_crop);
  EXPECT_EQ(app->pending_avatar_path, wide);
  EXPECT_EQ(app->avatar_crop->target, ac::AvatarCropTarget::profile_avatar);
  EXPECT_EQ(app->avatar_crop->crop, (ac::CropRect{285, 35, 715, 465}));
  frame(0.5);
  frame(0.5);
  // The bottom-right handle dragged past the top-left corner: the 96-pixel minimum.
  const auto *handle = ui::probe::find(host.ctx(), "avatar-crop-handle-3");
  ASSERT_NE(handle, nullptr);
  auto &h = host.headless();
  h.move_pointer(handle->rect.center());
  frame();
  h.set_button(PointerButton::primary, true);
  frame();
  // The drag goes 480 points left and 320 up in eight steps, far past the top-left corner that
  // stays fixed. The frame must not turn inside out: it stops at 96 wide with its corner at (285,
  // 35), so the other one is at 285 + 96 = 381 and 35 + 96 = 131.
  for (int i = 1; i <= 8; ++i) {
    h.move_pointer(handle->rect.center() - Vec2{60.0f * i, 40.0f * i});
    frame();
  }
  h.set_button(PointerButton::primary, false);
  frame();
  EXPECT_EQ(app->avatar_crop->crop, (ac::CropRect{285, 35, 381, 131}));

  // The stored value names the file by its absolute path: still the same file, never deleted.
  const fs::path file =
      ac::avatar_directory() / ("profile_" + std::to_string(app->active_profile->id) + ".png");
  // The old value is absolute and the new one will be relative, yet both mean one file. Comparing
  // the texts would call it replaced and delete the picture that was just saved, so the paths have
  // to be compared after both are resolved.
  write_png(file, picture(3, 3));
  app->active_profile->avatar_path = file.string();
  click("avatar-crop-set");
  EXPECT_EQ(app->status, "Profile avatar saved in the avatar folder.");
  EXPECT_TRUE(fs::exists(file));
  EXPECT_TRUE(app->pending_avatar_path.empty());
  int w = 0, hh = 0, n = 0;
  stbi_uc *read = stbi_load(file.c_str(), &w, &hh, &n, 4);
  ASSERT_NE(read, nullptr);
  stbi_image_free(read);
  EXPECT_EQ(w, 512);
  EXPECT_EQ(hh, 512);
}

TEST_F(Composing, TheBackgroundPickersKeepTheirPathsAndOpenTheirTargets) {
  start(false);
  auto dialog = std::make_shared<AnsweringDialog>();
  app->chat_overlays.file_dialog = dialog;
  const std::string photo =
      write_png(velmora::testing::test_folder() / "pick" / "band.png", picture(400, 300)).string();
  dialog->answer = std::vector<std::string>{photo};
  // The function that starts the pick is passed in, so the three pickers share the waiting. Each
  // accepted picture replaces the editor of the one before; the tests below therefore see the
  // latest target, while every picker leaves the path in a field of its own.
  const auto pick = [&](const std::function<void()> &start_pick) {
    start_pick();
    return settle([&] {
      app->poll_chat_avatar_pick(); // what the frame logic does
      return !app->chat_avatar_pick;
    });
  };
  ASSERT_TRUE(pick([&] { app->pick_profile_background_photo(); }));
  ASSERT_TRUE(app->avatar_crop);
  EXPECT_EQ(app->avatar_crop->target, ac::AvatarCropTarget::profile_background);
  EXPECT_EQ(app->profile_windows.profile_editor.profile_background_photo, photo);
  ASSERT_TRUE(pick([&] { app->pick_new_chat_background_photo(); }));
  EXPECT_EQ(app->avatar_crop->target, ac::AvatarCropTarget::new_chat_background);
  EXPECT_EQ(app->profile_windows.draft_chat_background_photo, photo);
  ASSERT_TRUE(pick([&] { app->pick_chat_background_photo(7); }));
  EXPECT_EQ(app->avatar_crop->target, ac::AvatarCropTarget::chat_background);
  EXPECT_EQ(app->avatar_crop->chat_id, 7);
  EXPECT_EQ(app->profile_windows.chat_settings_background_photo, photo);
  // Set photo stores the chat's band at its output size.
  frame(0.5);
  frame(0.5);
  click("avatar-crop-set");
  EXPECT_EQ(app->status, "Chat background prepared.");
  ASSERT_TRUE(app->profile_windows.chat_settings_background_photo);
  // The stored value may be relative to the data folder, so it is resolved before the file is
  // opened. stbi_info reads only the header, which is enough for the size. The band comes out at
  // 1040 by 320 whatever the size of the picture, here 400 by 300.
  const fs::path stored =
      screens::avatars::resolve_avatar_path(*app->profile_windows.chat_settings_background_photo);
  int w = 0, h = 0, n = 0;
  ASSERT_EQ(stbi_info(stored.c_str(), &w, &h, &n), 1) << stored;
  EXPECT_EQ(w, 1040);
  EXPECT_EQ(h, 320);
}

TEST_F(DraftSending, AChatAvatarPickedForTheChatReachesTheServerAsA512Square) {
  start_in_server_chat();
  // A second group on the server in which ann is an admin and not the owner, to show that this
  // role is enough to change the picture there. The chat picked for is not the one that is open,
  // so the id has to travel with the pick.
  chats.add_chat({.id = "r-crew", .title = "Crew", .kind = "group", .members = {{11, "admin"}}});
  const int64_t crew = chat("Crew", ChatKind::group, "r-crew");
  auto dialog = std::make_shared<AnsweringDialog>();
  app->chat_overlays.file_dialog = dialog;
  dialog->answer = std::vector<std::string>{
      write_png(velmora::testing::test_folder() / "pick" / "team.png", picture(1000, 500))
          .string()};
  app->start_chat_avatar_pick(crew); // the management section's "Avatar"
  ASSERT_TRUE(settle([&] {
    app->poll_chat_avatar_pick();
    return !app->chat_avatar_pick;
  }));
  ASSERT_TRUE(app->avatar_crop);
  EXPECT_EQ(app->avatar_crop->target, ac::AvatarCropTarget::chat_avatar);
  EXPECT_EQ(app->avatar_crop->chat_id, crew);
  frame(0.5);
  frame(0.5);
  // After the turn the picture is 500 by 1000, so the largest square is limited by the width and
  // the frame is a new one of 430, centred in the taller picture. What is cut and sent is the
  // turned picture.
  click("avatar-crop-rotate");
  EXPECT_EQ(app->avatar_crop->image.width, 500);
  EXPECT_EQ(app->avatar_crop->crop, ac::initial_crop_rect(500, 1000, 1.0f));
  click("avatar-crop-set");
  EXPECT_EQ(app->status, "Chat avatar saved in the avatar folder.");
  const auto held = chats.find("r-crew");
  ASSERT_TRUE(held && held->avatar_path);
  // The server holds the avatar as text: this prefix and then the PNG in base64. The prefix is
  // checked first, with only the first 40 characters printed on a failure, since the whole value
  // is long. What follows is decoded and read as a picture, and it must be the full 512 by 512
  // although the frame covered only 430 pixels of the source.
  const std::string_view prefix = "data:image/png;base64,";
  ASSERT_TRUE(held->avatar_path->starts_with(prefix)) << held->avatar_path->substr(0, 40);
  const auto png =
      common::encoding::decode_base64(std::string_view(*held->avatar_path).substr(prefix.size()));
  ASSERT_TRUE(png);
  int w = 0, h = 0, n = 0;
  ASSERT_EQ(stbi_info_from_memory(png->data(), static_cast<int>(png->size()), &w, &h, &n), 1);
  EXPECT_EQ(w, 512);
  EXPECT_EQ(h, 512);
}

} // namespace
