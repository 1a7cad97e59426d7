#include "client_core/service/avatar_payload.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "common/services.hpp"
#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;
using client_core::service::avatar_payload::avatar_payload_for_remote;
using client_core::service::avatar_payload::max_image_bytes;
using client_core::service::avatar_payload::picked_image_upload_form;

fs::path write_file(const fs::path &path, const std::string &bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

const std::string png_bytes("\x89PNG\r\n\x1A\nabc", 11);

struct StoredCase {
  std::string value;
  std::optional<std::string> sent;
};

TEST(AvatarPayloadForRemote, SendsOnlyValuesThatAreAlreadyUploadForms) {
  // Files the stored values could name exist, so refusing them is not a read failure.
  const fs::path data = *services::try_app_data_directory();
  write_file(data / "avatars" / "a.png", png_bytes);
  const std::string absolute = write_file(velmora::testing::test_folder() / "a.png", png_bytes);

  const StoredCase cases[] = {
      {"", std::nullopt},
      {" \t\n", std::nullopt},
      {"data:image/png;base64,AAAA", "data:image/png;base64,AAAA"},
      {"  data:image/gif;base64,R0lG \n", "data:image/gif;base64,R0lG"},
      {"data:text/html;base64,PGI+", std::nullopt},
      {"DATA:IMAGE/PNG;base64,AAAA", std::nullopt},
      {absolute, std::nullopt},
      {"avatars/a.png", std::nullopt},
      {"/etc/hostname", std::nullopt},
      {"https://cdn.example/a.png", std::nullopt},
  };
  for (const auto &c : cases)
    EXPECT_EQ(avatar_payload_for_remote(c.value), c.sent) << '"' << c.value << '"';
}

struct PickedCase {
  std::string name;
  std::string bytes;
  std::string form; // the expected upload form, or the expected error text
  bool ok;
};

TEST(PickedImageUploadForm, ChecksTheContentAndTakesItsMimeType) {
  const PickedCase cases[] = {
      {"a.png", png_bytes, "data:image/png;base64,iVBORw0KGgphYmM=", true},
      {"b.jpg", std::string("\xFF\xD8\xFF\xE0", 4), "data:image/jpeg;base64,/9j/4A==", true},
      {"c.gif", "GIF89a!", "data:image/gif;base64,R0lGODlhIQ==", true},
      {"d.webp", std::string("RIFF\x04\0\0\0WEBPVP8 ", 16),
       "data:image/webp;base64,UklGRgQAAABXRUJQVlA4IA==", true},
      // the content decides, not the name
      {"jpeg-named.png", std::string("\xFF\xD8\xFF\xE0", 4),
       "data:image/jpeg;base64,/9j/4A==", true},
      {"no-extension", png_bytes, "data:image/png;base64,iVBORw0KGgphYmM=", true},
      {"key.png", "-----BEGIN PRIVATE KEY-----\n", "the file is not a PNG, JPEG, GIF or WebP image",
       false},
      {"e.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>",
       "the file is not a PNG, JPEG, GIF or WebP image", false},
      {"empty.png", "", "the file is not a PNG, JPEG, GIF or WebP image", false},
      {"short.gif", "GIF8", "the file is not a PNG, JPEG, GIF or WebP image", false},
  };
  for (const auto &c : cases) {
    const auto path = write_file(velmora::testing::test_folder() / "picked" / c.name, c.bytes);
    const auto form = picked_image_upload_form(path);
    if (c.ok) {
      ASSERT_TRUE(form.has_value()) << c.name << ": " << form.error();
      EXPECT_EQ(*form, c.form) << c.name;
    } else {
      ASSERT_FALSE(form.has_value()) << c.name;
      EXPECT_EQ(form.error(), c.form) << c.name;
    }
  }
}

TEST(PickedImageUploadForm, RefusesFilesOverTheLimitAtTheLimitsEdge) {
  const fs::path folder = velmora::testing::test_folder();
  std::string at_limit = png_bytes;
  at_limit.resize(max_image_bytes, 'x');
  const auto fits = picked_image_upload_form(write_file(folder / "fits.png", at_limit));
  ASSERT_TRUE(fits.has_value()) << fits.error();
  EXPECT_TRUE(fits->starts_with("data:image/png;base64,iVBORw0KGgp"));
  EXPECT_EQ(fits->size(), std::string("data:image/png;base64,").size() + 2'000'000);

  for (const std::size_t size : {max_image_bytes + 1, std::size_t{2'000'000}}) {
    std::string big = png_bytes;
    big.resize(size, 'x');
    const auto refused = picked_image_upload_form(write_file(folder / "big.png", big));
    ASSERT_FALSE(refused.has_value()) << size;
    EXPECT_EQ(refused.error(), "the image file is larger than 1.5 MB") << size;
  }
}

TEST(PickedImageUploadForm, ReadsARelativePathFromTheAppDataFolder) {
  write_file(*services::try_app_data_directory() / "avatars" / "me.png", png_bytes);
  EXPECT_EQ(picked_image_upload_form("avatars/me.png").value_or(""),
            "data:image/png;base64,iVBORw0KGgphYmM=");
}

TEST(PickedImageUploadForm, RefusesWhatCannotBeReadAsOneFileWithoutBlocking) {
  const fs::path folder = velmora::testing::test_folder();
  const fs::path fifo = folder / "fifo.png";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directories(folder / "folder.png");
  for (const fs::path &path : {folder / "missing.png", folder / "folder.png", fifo, fs::path()}) {
    const auto form = picked_image_upload_form(path);
    ASSERT_FALSE(form.has_value()) << path;
    EXPECT_EQ(form.error(), "the image file could not be read") << path;
  }
}

} // namespace
