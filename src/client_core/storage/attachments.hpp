// Attachment rows: one per file of a message, with its cached path, upload state and digest.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "client_core/models.hpp"
#include "client_core/storage/sqlite.hpp"

namespace client_core::storage::attachments {

// The 14 columns `map_attachment` reads, in its order.
inline constexpr std::string_view attachment_columns =
    "id, message_id, file_name, mime_type, local_path, storage_key, size_bytes, "
    "compressed_size_bytes, encrypted_size_bytes, compression, upload_status, upload_progress, "
    "sha256, spoiler";

sqlite::Result<models::Attachment> map_attachment(const sqlite::Row &row);

// Every attachment row `sql_filter` selects ("WHERE …" with positional parameters), id ascending.
template <class... Args>
sqlite::Result<std::vector<models::Attachment>> select_attachments(sqlite::Connection &connection,
                                                                   std::string_view sql_filter,
                                                                   const Args &...args) {
  std::vector<models::Attachment> found;
  auto selected = connection.query_each(
      "SELECT " + std::string(attachment_columns) + " FROM attachments " + std::string(sql_filter) +
          " ORDER BY id ASC",
      [&](const sqlite::Row &row) -> sqlite::Result<void> {
        auto attachment = map_attachment(row);
        if (!attachment) return std::unexpected(std::move(attachment.error()));
        found.push_back(std::move(*attachment));
        return {};
      },
      args...);
  if (!selected) return std::unexpected(std::move(selected.error()));
  return found;
}

} // namespace client_core::storage::attachments
