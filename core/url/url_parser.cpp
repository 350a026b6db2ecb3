// The basic URL parser of the URL Standard: its state machine from input text to a Url record.
#include <string>

#include "core/url/code_points.h"
#include "core/url/host.h"
#include "core/url/percent_encoding.h"
#include "core/url/url.h"

namespace plenatrix::url {
namespace {

// The value lies above 0x10FFFF, the largest Unicode code point, so the end marker cannot be
// mistaken for a character of the link.
constexpr char32_t kEof = 0xFFFFFFFF;

// Each state names what the parser expects at the pointer. A state that finds a character
// belonging to its successor steps the pointer back, so that the next state reads the same
// character again.
enum class State {
  scheme_start,
  scheme,
  no_scheme,
  special_relative_or_authority,
  path_or_authority,
  relative,
  relative_slash,
  special_authority_slashes,
  special_authority_ignore_slashes,
  authority,
  host,
  port,
  file,
  file_slash,
  file_host,
  path_start,
  path,
  opaque_path,
  query,
  fragment,
};

bool is_windows_drive_letter(std::u32string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

// Accepts only the colon form, because the path state rewrites "C|" to "C:" before storing it as a
// file link's first segment.
bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) && s[1] == ':';
}

// The two letters must be the whole rest or be followed by a delimiter: "C:" and "C|/x" match,
// while "C:x" is an ordinary segment name.
bool starts_with_windows_drive_letter(std::u32string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  char32_t c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

// Only `s` is folded, so `lower` must already be in lower case; otherwise nothing could match it.
bool equals_ignoring_case(std::u32string_view s, std::u32string_view lower) {
  if (s.size() != lower.size()) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (to_ascii_lower(s[i]) != lower[i]) return false;
  }
  return true;
}

bool is_single_dot_segment(std::u32string_view s) { return s == U"." || equals_ignoring_case(s, U"%2e"); }

// A percent-encoded dot counts as a dot, so "%2E." climbs one folder just as ".." does. The check
// runs on the raw buffer, before any encoding.
bool is_double_dot_segment(std::u32string_view s) {
  return s == U".." || equals_ignoring_case(s, U".%2e") || equals_ignoring_case(s, U"%2e.") ||
         equals_ignoring_case(s, U"%2e%2e");
}

// Goes up one folder. A file path that consists only of a drive letter stays as it is, so ".."
// cannot climb above "C:", and an empty path stays empty.
void shorten_path(Url& url) {
  if (url.scheme == "file" && url.path.size() == 1 && is_normalized_windows_drive_letter(url.path[0])) return;
  if (!url.path.empty()) url.path.pop_back();
}

bool is_c0_control_or_space(char32_t c) { return c <= 0x20; }

// Leading and trailing C0 controls and spaces are stripped; tabs and newlines are removed.
std::u32string prepare_input(std::string_view input) {
  // Decoding comes first, so the parser's pointer and its step-back arithmetic count code points,
  // not bytes.
  std::u32string decoded = decode_utf8(input);
  std::size_t begin = 0;
  std::size_t end = decoded.size();
  while (begin < end && is_c0_control_or_space(decoded[begin])) ++begin;
  while (end > begin && is_c0_control_or_space(decoded[end - 1])) --end;
  std::u32string out;
  out.reserve(end - begin);
  for (std::size_t i = begin; i < end; ++i) {
    char32_t c = decoded[i];
    if (c != 0x09 && c != 0x0A && c != 0x0D) out.push_back(c);
  }
  return out;
}

class Parser {
 public:
  Parser(std::u32string input, const Url* base) : input_(std::move(input)), base_(base) {}

  // Feeds one code point at a time to step(). The end test comes after the step, so the state in
  // force also sees kEof and can flush its buffer; a state that steps back at the end gives kEof
  // to its successor. The result is moved out, so a Parser is good for one run.
  std::optional<Url> run() {
    // The pointer may step to -1 ("start over"); it is kept signed for that.
    for (;; ++p_) {
      if (!step(at(p_))) return std::nullopt;
      if (p_ >= static_cast<std::ptrdiff_t>(input_.size())) break;
    }
    return std::move(url_);
  }

 private:
  char32_t at(std::ptrdiff_t i) const {
    return i >= 0 && static_cast<std::size_t>(i) < input_.size() ? input_[static_cast<std::size_t>(i)] : kEof;
  }
  // The text after the current character, used for looking ahead. The bounds test gives an empty
  // view at the end, so callers check for emptiness before they take front().
  std::u32string_view remaining() const {
    const std::size_t next = static_cast<std::size_t>(p_ + 1);
    return next < input_.size() ? std::u32string_view(input_).substr(next) : std::u32string_view();
  }
  std::u32string_view from_pointer() const {
    const std::size_t here = static_cast<std::size_t>(p_);
    return here < input_.size() ? std::u32string_view(input_).substr(here) : std::u32string_view();
  }
  bool special() const { return is_special_; }
  // A backslash separates segments only under a special scheme; elsewhere it is ordinary text. The
  // answer depends on the scheme already being set.
  bool ends_segment(char32_t c) const {
    return c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\');
  }
  // The scheme must be changed through here, because special() reads the cached flag and not the
  // scheme's text.
  void set_scheme(std::string scheme) {
    url_.scheme = std::move(scheme);
    is_special_ = is_special_scheme(url_.scheme);
  }
  void copy_authority_from_base() {
    url_.username = base_->username;
    url_.password = base_->password;
    url_.host = base_->host;
    url_.port = base_->port;
  }

  // One step of the state machine for code point `c`; false when parsing fails.
  bool step(char32_t c) {
    // Returning true only means that parsing goes on; the loop in run() then advances the pointer
    // by one, which cancels a "--p_" made here.
    switch (state_) {
      case State::scheme_start:
        if (is_ascii_alpha(c)) {
          buffer_.push_back(to_ascii_lower(c));
          state_ = State::scheme;
        } else {
          state_ = State::no_scheme;
          --p_;
        }
        return true;

      case State::scheme:
        if (is_ascii_alphanumeric(c) || c == '+' || c == '-' || c == '.') {
          buffer_.push_back(to_ascii_lower(c));
        } else if (c == ':') {
          set_scheme(encode_utf8(buffer_));
          buffer_.clear();
          if (url_.scheme == "file") {
            state_ = State::file;
          } else if (special() && base_ != nullptr && base_->scheme == url_.scheme) {
            state_ = State::special_relative_or_authority;
          } else if (special()) {
            state_ = State::special_authority_slashes;
          } else if (!remaining().empty() && remaining().front() == '/') {
            state_ = State::path_or_authority;
            // Skips the slash just seen by the lookahead, so that the next state looks at the
            // character after it: a second slash starts an authority, anything else a path.
            ++p_;
          } else {
            url_.has_opaque_path = true;
            // The opaque path is one element from the start, since the opaque_path state appends
            // to path[0] without a check.
            url_.path.assign(1, std::string());
            state_ = State::opaque_path;
          }
        } else {
          buffer_.clear();
          state_ = State::no_scheme;
          // No scheme after all, as in "foo/bar": the loop's increment brings the pointer to 0 and
          // the whole text is read again as a relative link.
          p_ = -1;
        }
        return true;

      case State::no_scheme:
        // A relative link needs a base, and a base with an opaque path has no folders to resolve
        // against; there only a fragment can be replaced.
        if (base_ == nullptr || (base_->has_opaque_path && c != '#')) return false;
        if (base_->has_opaque_path && c == '#') {
          set_scheme(base_->scheme);
          url_.has_opaque_path = true;
          url_.path = base_->path;
          url_.query = base_->query;
          url_.fragment = std::string();
          state_ = State::fragment;
        } else if (base_->scheme != "file") {
          state_ = State::relative;
          --p_;
        } else {
          state_ = State::file;
          --p_;
        }
        return true;

      case State::special_relative_or_authority:
        if (c == '/' && !remaining().empty() && remaining().front() == '/') {
          state_ = State::special_authority_ignore_slashes;
          ++p_;
        } else {
          state_ = State::relative;
          --p_;
        }
        return true;

      case State::path_or_authority:
        if (c == '/') {
          state_ = State::authority;
        } else {
          state_ = State::path;
          --p_;
        }
        return true;

      case State::relative:
        set_scheme(base_->scheme);
        if (c == '/' || (special() && c == '\\')) {
          state_ = State::relative_slash;
        } else {
          // The base's parts are copied first and then cut back by what the link supplies. An
          // empty link thus keeps the base's path and query, but gets no fragment.
          copy_authority_from_base();
          url_.path = base_->path;
          url_.query = base_->query;
          if (c == '?') {
            url_.query = std::string();
            state_ = State::query;
          } else if (c == '#') {
            url_.fragment = std::string();
            state_ = State::fragment;
          } else if (c != kEof) {
            url_.query.reset();
            // Drops the base's last segment before the new ones are added: base path "/a/b" with
            // the link "c" gives "/a/c".
            shorten_path(url_);
            state_ = State::path;
            --p_;
          }
        }
        return true;

      case State::relative_slash:
        if (special() && (c == '/' || c == '\\')) {
          state_ = State::special_authority_ignore_slashes;
        } else if (c == '/') {
          state_ = State::authority;
        } else {
          copy_authority_from_base();
          state_ = State::path;
          --p_;
        }
        return true;

      case State::special_authority_slashes:
        if (c == '/' && !remaining().empty() && remaining().front() == '/') {
          ++p_;
        } else {
          --p_;
        }
        state_ = State::special_authority_ignore_slashes;
        return true;

      case State::special_authority_ignore_slashes:
        if (c != '/' && c != '\\') {
          state_ = State::authority;
          --p_;
        }
        return true;

      case State::authority:
        if (c == '@') {
          // An earlier "@" turned out to be part of the credentials, so it is put back in encoded
          // form: "a@b@h" gives the user name "a%40b" and the host "h".
          if (at_sign_seen_) buffer_.insert(0, U"%40");
          at_sign_seen_ = true;
          for (char32_t b : buffer_) {
            // Only the first colon separates the name from the password; later ones belong to the
            // password. The flag outlasts this buffer, so text after a further "@" goes on in the
            // password.
            if (b == ':' && !password_token_seen_) {
              password_token_seen_ = true;
              continue;
            }
            append_percent_encoded(password_token_seen_ ? url_.password : url_.username, b, EncodeSet::userinfo);
          }
          buffer_.clear();
        } else if (ends_segment(c)) {
          if (at_sign_seen_ && buffer_.empty()) return false;
          p_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
          buffer_.clear();
          state_ = State::host;
        } else {
          buffer_.push_back(c);
        }
        return true;

      case State::host:
        // Inside brackets a colon belongs to an IPv6 address, so in "[::1]:80" only the last colon
        // starts the port.
        if (c == ':' && !inside_brackets_) {
          if (buffer_.empty()) return false;
          auto host = parse_host(buffer_, !special());
          if (!host) return false;
          url_.host = std::move(*host);
          buffer_.clear();
          state_ = State::port;
        } else if (ends_segment(c)) {
          --p_;
          // A special scheme other than file needs a host; for other schemes the empty buffer goes
          // on to parse_host as an opaque host.
          if (special() && buffer_.empty()) return false;
          auto host = parse_host(buffer_, !special());
          if (!host) return false;
          url_.host = std::move(*host);
          buffer_.clear();
          state_ = State::path_start;
        } else {
          if (c == '[') inside_brackets_ = true;
          if (c == ']') inside_brackets_ = false;
          buffer_.push_back(c);
        }
        return true;

      case State::port:
        if (is_ascii_digit(c)) {
          buffer_.push_back(c);
        } else if (ends_segment(c)) {
          // A colon with no digits after it, as in "h:", leaves the port absent.
          if (!buffer_.empty()) {
            std::uint32_t port = 0;
            for (char32_t d : buffer_) {
              port = port * 10 + (d - '0');
              // Testing after each digit keeps the sum from wrapping: it is at most 65535 before
              // the next multiplication, however many digits follow. Leading zeros do no harm, so
              // "080" is 80.
              if (port > 65535) return false;
            }
            auto fallback = default_port(url_.scheme);
            if (fallback && *fallback == port) {
              url_.port.reset();
            } else {
              url_.port = static_cast<std::uint16_t>(port);
            }
            buffer_.clear();
          }
          state_ = State::path_start;
          --p_;
        } else {
          return false;
        }
        return true;

      case State::file:
        set_scheme("file");
        // A file link has an empty host, not an absent one, until a base or its own text supplies
        // another.
        url_.host = Host{};
        if (c == '/' || c == '\\') {
          state_ = State::file_slash;
        } else if (base_ != nullptr && base_->scheme == "file") {
          url_.host = base_->host;
          url_.path = base_->path;
          url_.query = base_->query;
          if (c == '?') {
            url_.query = std::string();
            state_ = State::query;
          } else if (c == '#') {
            url_.fragment = std::string();
            state_ = State::fragment;
          } else if (c != kEof) {
            url_.query.reset();
            // A link that starts with a drive letter replaces the base's whole path; any other one
            // replaces only its last segment.
            if (!starts_with_windows_drive_letter(from_pointer())) {
              shorten_path(url_);
            } else {
              url_.path.clear();
            }
            state_ = State::path;
            --p_;
          }
        } else {
          state_ = State::path;
          --p_;
        }
        return true;

      case State::file_slash:
        if (c == '/' || c == '\\') {
          state_ = State::file_host;
        } else {
          if (base_ != nullptr && base_->scheme == "file") {
            url_.host = base_->host;
            if (!starts_with_windows_drive_letter(from_pointer()) && !base_->path.empty() &&
                is_normalized_windows_drive_letter(base_->path[0])) {
              url_.path.push_back(base_->path[0]);
            }
          }
          state_ = State::path;
          --p_;
        }
        return true;

      case State::file_host:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p_;
          if (is_windows_drive_letter(buffer_)) {
            // The buffer is kept and becomes the first path segment.
            state_ = State::path;
          } else if (buffer_.empty()) {
            url_.host = Host{};
            state_ = State::path_start;
          } else {
            auto host = parse_host(buffer_, !special());
            if (!host) return false;
            // For file links "localhost" means the same as no host, so both end up with the empty
            // host.
            if (host->kind == HostKind::domain && host->text == "localhost") host = Host{};
            url_.host = std::move(*host);
            buffer_.clear();
            state_ = State::path_start;
          }
        } else {
          buffer_.push_back(c);
        }
        return true;

      case State::path_start:
        if (special()) {
          state_ = State::path;
          if (c != '/' && c != '\\') --p_;
        } else if (c == '?') {
          url_.query = std::string();
          state_ = State::query;
        } else if (c == '#') {
          url_.fragment = std::string();
          state_ = State::fragment;
        } else if (c != kEof) {
          state_ = State::path;
          if (c != '/') --p_;
        }
        return true;

      case State::path:
        if (ends_segment(c)) {
          const bool slash = c == '/' || (special() && c == '\\');
          if (is_double_dot_segment(buffer_)) {
            shorten_path(url_);
            // A dot segment at the end still names a folder, and the empty segment keeps its
            // closing slash: "/a/b/.." becomes "/a/". When a slash follows, the next segment is
            // added by its own turn here.
            if (!slash) url_.path.emplace_back();
          } else if (is_single_dot_segment(buffer_)) {
            if (!slash) url_.path.emplace_back();
          } else {
            // This applies only to the first segment, and it must happen before encoding so that
            // shorten_path recognises the drive.
            if (url_.scheme == "file" && url_.path.empty() && is_windows_drive_letter(buffer_)) buffer_[1] = ':';
            std::string segment;
            for (char32_t b : buffer_) append_percent_encoded(segment, b, EncodeSet::path);
            url_.path.push_back(std::move(segment));
          }
          buffer_.clear();
          if (c == '?') {
            url_.query = std::string();
            state_ = State::query;
          } else if (c == '#') {
            url_.fragment = std::string();
            state_ = State::fragment;
          }
        } else {
          buffer_.push_back(c);
        }
        return true;

      case State::opaque_path:
        if (c == '?') {
          url_.query = std::string();
          state_ = State::query;
        } else if (c == '#') {
          url_.fragment = std::string();
          state_ = State::fragment;
        } else if (c == ' ') {
          const auto rest = remaining();
          const bool before_query_or_fragment = !rest.empty() && (rest.front() == '?' || rest.front() == '#');
          // Only the space directly before "?" or "#" is encoded: in "data:x  #f" the first space
          // stays and the second becomes "%20". Spaces at the end of the input are already gone.
          url_.path[0] += before_query_or_fragment ? "%20" : " ";
        } else if (c != kEof) {
          append_percent_encoded(url_.path[0], c, EncodeSet::c0_control);
        }
        return true;

      case State::query:
        if (c == kEof || c == '#') {
          // The encode set depends on the scheme, which is settled by the time a query is reached.
          const EncodeSet set = special() ? EncodeSet::special_query : EncodeSet::query;
          for (char32_t b : buffer_) append_percent_encoded(*url_.query, b, set);
          buffer_.clear();
          if (c == '#') {
            url_.fragment = std::string();
            state_ = State::fragment;
          }
        } else {
          buffer_.push_back(c);
        }
        return true;

      case State::fragment:
        // Nothing but the end of the input closes a fragment, so a further "#" is part of it and
        // no buffer is needed.
        if (c != kEof) append_percent_encoded(*url_.fragment, c, EncodeSet::fragment);
        return true;
    }
    return false;
  }

  std::u32string input_;
  // Borrowed, and may be null. The relative states use it without a check, because they are
  // entered only after a test that it is there.
  const Url* base_;
  Url url_;
  bool is_special_ = false;
  State state_ = State::scheme_start;
  // Shared by the states, so each one empties it before handing over; the exception is file_host,
  // which leaves a drive letter in it for the path state.
  std::u32string buffer_;
  std::ptrdiff_t p_ = 0;
  bool at_sign_seen_ = false;
  bool inside_brackets_ = false;
  bool password_token_seen_ = false;
};

}  // namespace

std::optional<Url> parse(std::string_view input, const Url* base) { return Parser(prepare_input(input), base).run(); }

// The base must parse even when the input is a complete link that would not need it. The parsed
// base is a local, which suffices because the result holds copies of its parts.
std::optional<Url> parse(std::string_view input, std::string_view base) {
  auto parsed_base = parse(base);
  if (!parsed_base) return std::nullopt;
  return parse(input, &*parsed_base);
}

}  // namespace plenatrix::url
