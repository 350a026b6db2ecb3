// The text catalogue (core/texts.json) compiled into the executable: every text the user reads, by key, in the
// page's nine languages; the page reads it whole, the host's notices and failures look texts and keys up in it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace plenatrix {

// The catalogue's text, byte for byte as in the source file.
std::string_view texts_json();

// The page's language codes, in the catalogue's order (en first).
const std::vector<std::string>& catalogue_languages();

// The text of `key` in `language`: English for a language the catalogue lacks; empty for an unknown key.
std::string_view catalogue_text(std::string_view language, std::string_view key);

// A host failure's text told by catalogue key: the entry and the values of its "{}" slots, in order.
struct KeyedText {
  std::string key;  // empty: no entry
  std::vector<std::string> args;
};

// The host failure entry (a key beginning with "host") whose English text is `format_text`, a fmt format text
// whose replacement fields ("{}", "{:.3f}") stand for the entry's slots; empty when there is none.
std::string_view host_text_key_of_format(std::string_view format_text);

// The host failure entry whose English text, its slots filled, gives `text`, with the slots' values (the
// entry with the most fixed text wins; each slot takes as little as lets the rest match); no key when none does.
KeyedText host_text_key_of(std::string_view text);

}  // namespace plenatrix
