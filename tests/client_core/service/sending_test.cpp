/*
 * Covers the parts of sending that need no server or storage: packing uploaded attachments,
 * recognising a receipt and recognising the saved-messages chat. One upload record, varied by the
 * tests, goes through the JSON writer, the sealing under a chat key and the payload builder.
 * Sealed text is then decrypted with the same key, so the exact JSON inside is what gets compared.
 * The last two tests pass hand-built receipts and chats to plain predicates.
 */
#include "client_core/service/remote_attachments.hpp"
#include "client_core/service/sending.hpp"

#include <gtest/gtest.h>

#include "client_core/crypto.hpp"

namespace {

using namespace client_core::service;
namespace mr = client_core::protocol::message_records;

const std::string chat_key = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";

// The initialiser is positional, so it depends on the field order of the record. The three sizes
// all differ, which makes a mix-up between them show in the payload checks.
remote_attachments::UploadedRemoteAttachment notes() {
  return {"notes.txt", "text/plain", "zstd", "complete", "sk-1", std::nullopt,
          5120,        1873,         1913,   100,        false};
}

TEST(AttachmentMetadata, CompactObjectUnderTheChatKey) {
  // Compared as raw text, which also pins the key order and the absence of spaces. The storage
  // key, compression and encrypted size of the record do not appear in it.
  EXPECT_EQ(remote_attachments::attachment_metadata_json(notes()),
            R"({"spoiler":false,"file_name":"notes.txt","mime_type":"text/plain",)"
            R"("size_bytes":5120,"compressed_size_bytes":1873})");
  auto spoiler = notes();
  spoiler.spoiler = true;
  // A quote in the name has to come out escaped, or the metadata would no longer parse.
  spoiler.file_name = "a\"b";
  const auto sealed = remote_attachments::encrypt_attachment_metadata(chat_key, spoiler);
  ASSERT_TRUE(sealed) << sealed.error();
  EXPECT_TRUE(sealed->starts_with("xchacha20poly1305:v1:"));
  const auto opened = client_core::crypto::decrypt_text(chat_key, *sealed);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(*opened, R"({"spoiler":true,"file_name":"a\"b","mime_type":"text/plain",)"
                     R"("size_bytes":5120,"compressed_size_bytes":1873})");
  EXPECT_FALSE(remote_attachments::encrypt_attachment_metadata("not a key", spoiler));
}

TEST(AttachmentPayloads, OnePerUploadInOrderOrNone) {
  auto second = notes();
  second.file_name = "b.png";
  second.sha256 = "ab";
  second.spoiler = true;
  const auto payloads = remote_attachments::attachment_payloads(chat_key, {notes(), second});
  ASSERT_TRUE(payloads) << payloads.error();
  ASSERT_EQ(payloads->size(), 2u);
  const mr::AttachmentPayload &first = (*payloads)[0];
  EXPECT_EQ(first.file_name, "notes.txt");
  EXPECT_EQ(first.mime_type, "text/plain");
  EXPECT_EQ(first.size_bytes, 5120);
  EXPECT_EQ(first.compressed_size_bytes, 1873);
  EXPECT_EQ(first.encrypted_size_bytes, 1913);
  EXPECT_EQ(first.compression, "zstd");
  EXPECT_EQ(first.upload_status, "complete");
  EXPECT_EQ(first.upload_progress, 100);
  EXPECT_EQ(first.storage_key, "sk-1");
  // An upload without a hash stays without one instead of getting an empty string.
  EXPECT_FALSE(first.sha256);
  ASSERT_TRUE(first.encrypted_metadata);
  EXPECT_EQ((*payloads)[1].file_name, "b.png");
  EXPECT_EQ((*payloads)[1].sha256, "ab");
  const auto opened =
      client_core::crypto::decrypt_text(chat_key, *(*payloads)[1].encrypted_metadata);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_TRUE(opened->starts_with(R"({"spoiler":true,"file_name":"b.png")"));

  // No uploads is a success with an empty list, whereas one upload that cannot be sealed fails the
  // whole call.
  EXPECT_TRUE(remote_attachments::attachment_payloads(chat_key, {})->empty());
  EXPECT_FALSE(remote_attachments::attachment_payloads("", {notes()}));
}

TEST(ReceiptMatch, ChatAndClientIdBothAgree) {
  const mr::MessageReceipt with_id{"c1", "m1", "cm"};
  const mr::MessageReceipt without_id{"c1", "m1", std::nullopt};
  EXPECT_TRUE(sending::receipt_matches(with_id, "c1", std::string("cm")));
  EXPECT_TRUE(sending::receipt_matches(without_id, "c1", std::nullopt));
  EXPECT_FALSE(sending::receipt_matches(with_id, "c2", std::string("cm")));
  EXPECT_FALSE(sending::receipt_matches(with_id, "c1", std::string("other")));
  // An id on one side only is a mismatch in both directions. An empty id counts as present, so it
  // does not match an absent one.
  EXPECT_FALSE(sending::receipt_matches(with_id, "c1", std::nullopt));
  EXPECT_FALSE(sending::receipt_matches(without_id, "c1", std::string("cm")));
  EXPECT_FALSE(sending::receipt_matches(mr::MessageReceipt{"c1", "m1", ""}, "c1", std::nullopt));
}

TEST(SavedMessagesChat, SystemDirectChatWithItsTitle) {
  client_core::models::Chat chat;
  chat.is_system = true;
  chat.kind = client_core::models::ChatKind::direct;
  for (const char *title : {"Saved Messages", "  saved messages\n", "ИЗБРАННОЕ", "Избранное "}) {
    chat.title = title;
    EXPECT_TRUE(sending::is_saved_messages_chat(chat)) << title;
  }
  // Outer whitespace and letter case are ignored, Cyrillic included, but a double space inside the
  // title is not collapsed.
  chat.title = "Saved  messages";
  EXPECT_FALSE(sending::is_saved_messages_chat(chat));
  chat.title = "Saved messages";
  chat.is_system = false;
  EXPECT_FALSE(sending::is_saved_messages_chat(chat));
  chat.is_system = true;
  chat.kind = client_core::models::ChatKind::group;
  EXPECT_FALSE(sending::is_saved_messages_chat(chat));
}

} // namespace
