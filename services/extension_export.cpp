// The browser extension export: salt, token, the filled-in popup script and the files on disk.
#include "services/extension_export.h"

#include <openssl/rand.h>
#include <openssl/sha.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "core/data_file.h"
#include "core/diagnostics.h"
#include "core/file_io.h"
#include "core/folders.h"
#include "core/hex.h"
#include "core/link_admission.h"
#include "core/text.h"
#include "embedded/extension_files.h"  // generated from services/extension/
#include "services/link_receiver.h"

namespace plenatrix {
namespace fs = std::filesystem;

namespace {

// Writes the browser extension to disk with the token, port and keyword list filled into its popup
// script. The export takes the stored token, or derives one from the salt and the clock and stores
// it, so that later exports can reuse it. The script is filled in memory and then written beside
// the other two files.
constexpr auto kOwnerOnly = fs::perms::owner_read | fs::perms::owner_write;
constexpr std::size_t kSaltLength = 32;
// Accepts any 32 printable ASCII characters without spaces, not only hex digits, so a stored salt
// in another alphabet stays valid.
bool is_salt(std::string_view text) {
  if (text.size() != kSaltLength) return false;
  for (char c : text)
    if (c <= ' ' || c > '~') return false;
  return true;
}

void replace_all(std::string& text, std::string_view placeholder, std::string_view value) {
  // The search resumes behind the inserted value, so a value containing the placeholder is not
  // expanded again and the loop ends.
  for (auto at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at + value.size()))
    text.replace(at, placeholder.size(), value);
}

std::string_view extension_file(std::string_view name) {
  for (const auto& file : extension_files())
    if (file.path == name) return file.bytes;
  return {};
}

}  // namespace

fs::path extension_folder() { return data_folder() / "chrome-extension"; }

std::string installation_salt() {
  fs::path file = data_folder() / "ws.salt";
  if (auto stored = read_data_file(file); stored.state == DataFileRead::State::read && is_salt(stored.bytes))
    return stored.bytes;
  // 16 random bytes become 32 hex digits, the length is_salt demands on the next read.
  unsigned char bytes[kSaltLength / 2];
  if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("no random source for the installation salt");
  std::string salt = to_hex(bytes, sizeof bytes);
  // A failed write is only reported: this call still gets its salt, and a later call that finds no
  // valid one generates another.
  if (auto written = write_file_whole(file, salt, kOwnerOnly); !written)
    diagnostic("Cannot keep the extension salt in " + path_to_string(file) + ": " + written.error());
  return salt;
}

std::string derive_token(std::string_view salt) {
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  // The clock lets the same salt give a different token later, which is why extension_token stores
  // the result. A time before the epoch counts as 0.
  std::string text = std::to_string(nanoseconds < 0 ? 0 : nanoseconds) + ":" + std::string(salt);
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  return to_hex(digest, sizeof digest);
}

std::string extension_token() {
  if (std::string stored = read_stored_token(); !stored.empty()) return stored;
  std::string token = derive_token(installation_salt());
  (void)write_file_whole(data_folder() / "ws.token", token, kOwnerOnly);
  return token;
}

std::string render_popup_script(std::string_view script_template, std::string_view token, unsigned short port) {
  using nlohmann::json;
  // Filled in as JSON texts, so that no value can end the string or array it stands in.
  std::string token_literal = json(std::string(token)).dump(-1, ' ', true, json::error_handler_t::replace);
  // dump puts quotes around the text; they come off because the placeholder already stands inside
  // a string, while escapes within the text remain.
  token_literal = token_literal.substr(1, token_literal.size() - 2);
  // The array keeps its brackets, as it replaces the placeholder whole; invalid UTF-8 is
  // substituted instead of making dump throw.
  std::string keywords = json(*non_media_keywords()).dump(-1, ' ', true, json::error_handler_t::replace);
  std::string script(script_template);
  replace_all(script, "%%WS_TOKEN%%", token_literal);
  replace_all(script, "%%WS_PORT%%", std::to_string(port));
  replace_all(script, "%%NON_MEDIA_KEYWORDS%%", keywords);
  return script;
}

fs::path export_extension() {
  fs::path folder = extension_folder();
  std::error_code ignored;
  fs::create_directories(folder, ignored);
  std::string token = extension_token();
  // The popup script carries the token, so the files are the owner's only.
  (void)write_file_whole(folder / "popup.html", extension_file("popup.html"), kOwnerOnly);
  (void)write_file_whole(folder / "popup.js",
                         render_popup_script(extension_file("popup.js"), token, link_receiver_port()), kOwnerOnly);
  (void)write_file_whole(folder / "manifest.json", extension_file("manifest.json"), kOwnerOnly);
  return folder;
}

}  // namespace plenatrix
