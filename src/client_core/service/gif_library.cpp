// The composer's GIF library and the GIF server calls, each for the profile a picker or settings
// job was started for: a job that outlives its account touches neither the new account's rows
// nor its token.
#include "client_core/service/client_core.hpp"

#include "client_core/crypto.hpp"
#include "client_core/storage/gif_storage.hpp"

namespace client_core::service {
namespace {

// The limit is 2 MiB, 2,097,152 bytes. cache_gif_preview compares with a strict greater-than, so a
// preview of exactly that size is still stored.
constexpr std::size_t gif_max_preview_bytes = 2 * 1024 * 1024;

// gif_owner_check returns this when nobody is signed in as well as when another profile is, so a
// caller cannot tell the two apart.
CoreError gif_account_changed() { return CoreError::message("Account changed"); }

// Wraps a store failure as a database error. Failures of the GIF server calls take
// CoreError::message instead and keep the server's text.
CoreError gif_store_error(storage::StoreError error) { return CoreError::database(std::move(error)); }

// The owner check of every library call: the store's signed-in profile must still be `owner`.
CoreResult<void> gif_owner_check(storage::SqliteStore &store, int64_t owner) {
  // The profile is read from the store on each call rather than remembered, so an account switch
  // between two calls of one job is noticed at the second.
  auto profile = store.active_profile();
  if (!profile) return std::unexpected(gif_store_error(std::move(profile.error())));
  // The empty case has to be tested first, because the id is read through the optional.
  if (!*profile || (*profile)->id != owner) return std::unexpected(gif_account_changed());
  return {};
}

} // namespace

CoreResult<std::vector<std::pair<gif_types::Gif, bool>>> ClientCore::gif_library(int64_t owner) {
  if (auto checked = gif_owner_check(store_, owner); !checked)
    return std::unexpected(std::move(checked.error()));
  // The owner goes into the query as well as into the check, so the rows asked for are those of
  // the profile the job was started for.
  auto listed = store_.gif_library(owner);
  if (!listed) return std::unexpected(gif_store_error(std::move(listed.error())));
  return std::move(*listed);
}

CoreResult<std::optional<std::vector<uint8_t>>> ClientCore::gif_preview(int64_t owner,
                                                                        std::string_view key) {
  if (auto checked = gif_owner_check(store_, owner); !checked)
    return std::unexpected(std::move(checked.error()));
  // Two kinds of absence stay apart here: a store failure becomes the error, while an empty
  // optional from the store is passed on as a successful result. Callers have to test both layers
  // before they use the bytes.
  auto bytes = store_.gif_preview(owner, key);
  if (!bytes) return std::unexpected(gif_store_error(std::move(bytes.error())));
  return std::move(*bytes);
}

CoreResult<std::optional<std::vector<uint8_t>>> ClientCore::gif_media(int64_t owner,
                                                                      std::string_view key) {
  if (auto checked = gif_owner_check(store_, owner); !checked)
    return std::unexpected(std::move(checked.error()));
  // As in gif_preview, an empty optional is a success without bytes and not an error.
  auto bytes = store_.gif_media(owner, key);
  if (!bytes) return std::unexpected(gif_store_error(std::move(bytes.error())));
  return std::move(*bytes);
}

CoreResult<void> ClientCore::remember_gif(int64_t owner, const gif_types::Gif &gif,
                                          std::span<const uint8_t> media, bool saved) {
  if (auto checked = gif_owner_check(store_, owner); !checked)
    return std::unexpected(std::move(checked.error()));
  // The store reports the saved limit as an ordinary StoreError, so it is recognised by comparing
  // the message text with saved_limit_error. If the store worded it differently, the limit would
  // fall through to the database error below.
  if (auto stored = store_.remember_gif(owner, gif, media, saved); !stored) {
    // The limit is the user's to read as it stands, not a database fault.
    if (stored.error().message() == storage::gif_storage::saved_limit_error)
      return std::unexpected(
          CoreError::message(std::string(storage::gif_storage::saved_limit_error)));
    return std::unexpected(gif_store_error(std::move(stored.error())));
  }
  return {};
}

CoreResult<void> ClientCore::replace_saved_gifs(int64_t owner,
                                                std::span<const gif_types::Gif> gifs) {
  if (auto checked = gif_owner_check(store_, owner); !checked)
    return std::unexpected(std::move(checked.error()));
  // An empty span is not treated specially here; it reaches the store like any other list.
  if (auto stored = store_.replace_saved_gifs(owner, gifs); !stored)
    return std::unexpected(gif_store_error(std::move(stored.error())));
  return {};
}

CoreResult<void> ClientCore::unsave_gif(int64_t owner, std::string_view key) {
  if (auto checked = gif_owner_check(store_, owner); !checked)
    return std::unexpected(std::move(checked.error()));
  auto &db = store_.connection();
  // This statement goes straight to the connection, so the table is created first; without it the
  // DELETE would fail on a database that does not have gif_library yet. It runs on each call, so
  // table_sql has to tolerate a table that already exists.
  if (auto created = db.execute(std::string(storage::gif_storage::table_sql)); !created)
    return std::unexpected(gif_store_error(std::move(created.error())));
  // The whole row goes, and with it the preview that cache_gif_preview keeps in the same row. A
  // key the owner does not have deletes nothing and still counts as success.
  if (auto removed =
          db.execute("DELETE FROM gif_library WHERE owner = ?1 AND gif_key = ?2", owner, key);
      !removed)
    return std::unexpected(gif_store_error(std::move(removed.error())));
  return {};
}

CoreResult<void> ClientCore::cache_gif_preview(int64_t owner, std::string_view key,
                                               std::span<const uint8_t> preview) {
  if (auto checked = gif_owner_check(store_, owner); !checked)
    return std::unexpected(std::move(checked.error()));
  auto &db = store_.connection();
  if (auto created = db.execute(std::string(storage::gif_storage::table_sql)); !created)
    return std::unexpected(gif_store_error(std::move(created.error())));
  // The size is checked before the UPDATE, so a preview that is too large leaves the stored one as
  // it was.
  if (preview.size() > gif_max_preview_bytes)
    return std::unexpected(gif_store_error(storage::StoreError::invalid_query()));
  // An UPDATE never adds a row: a preview is kept only for a GIF already in this owner's library.
  // For an unknown key nothing is stored and the call still succeeds.
  if (auto stored = db.execute(
          "UPDATE gif_library SET preview = ?3 WHERE owner = ?1 AND gif_key = ?2", owner, key,
          preview);
      !stored)
    return std::unexpected(gif_store_error(std::move(stored.error())));
  return {};
}

CoreResult<gif_types::GifPage> ClientCore::search_gifs(int64_t owner, std::string_view query,
                                                       std::string_view locale,
                                                       std::string_view provider,
                                                       std::string_view cursor) {
  // There is no gif_owner_check here because the token is itself requested for the owner, and a
  // failure to get it ends the call before the server is contacted.
  auto token = preferences_auth_token(owner);
  if (!token) return std::unexpected(std::move(token.error()));
  // Declared after the token, so it is destroyed first and wipes the string while it still exists,
  // on the error return as well as on success.
  const crypto::WipeOnExit wipe_token(*token);
  // An empty cursor means that the caller has none, and it is sent as an absent value rather than
  // as an empty string.
  const std::optional<std::string> next =
      cursor.empty() ? std::nullopt : std::optional<std::string>(cursor);
  auto page = endpoint_.search_gifs(*token, query, locale, next, provider);
  if (!page) return std::unexpected(CoreError::message(std::move(page.error())));
  return std::move(*page);
}

CoreResult<void> ClientCore::share_gif(int64_t owner, const gif_types::Gif &gif) {
  auto token = preferences_auth_token(owner);
  if (!token) return std::unexpected(std::move(token.error()));
  // The guard comes after the error check because dereferencing a failed result would be
  // undefined.
  const crypto::WipeOnExit wipe_token(*token);
  if (auto shared = endpoint_.share_gif(*token, gif); !shared)
    return std::unexpected(CoreError::message(std::move(shared.error())));
  return {};
}

} // namespace client_core::service
