// The browser extension export: the installation's token and the three extension files written
// into the data folder for the user to load as an unpacked extension.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace plenatrix {

// The extension folder: "chrome-extension" in the data folder.
std::filesystem::path extension_folder();

// The installation's 32-character salt, generated from the system's random source on first use
// and kept in the data folder as "ws.salt" (owner-only).
std::string installation_salt();

// A new token: the lowercase hex SHA-256 of "<nanoseconds since the epoch>:<salt>".
std::string derive_token(std::string_view salt);

// The stored token when ws.token holds non-blank UTF-8 text (trimmed); otherwise a new token,
// written to ws.token (a write failure is ignored).
std::string extension_token();

// popup.js with the token, the link receiver's port and the non-media keyword list filled in.
std::string render_popup_script(std::string_view script_template, std::string_view token, unsigned short port);

// Writes the token file and the three extension files; returns the extension folder.
std::filesystem::path export_extension();

}  // namespace plenatrix
