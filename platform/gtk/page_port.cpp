// The remembered port of the window's page listener, one decimal number in a file of its own.
#include "platform/gtk/page_port.h"

#include <charconv>
#include <string>

#include "core/diagnostics.h"
#include "core/file_io.h"
#include "core/folders.h"
#include "core/text.h"

namespace plenatrix::gtk {

// Kept with the host's other files in the data folder.
std::filesystem::path page_port_file() { return data_folder() / "page.port"; }

unsigned short remembered_page_port() {
  auto text = read_file(page_port_file());
  if (!text) return 0;
  std::string value = trim(*text);
  unsigned port = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), port);
  if (ec != std::errc() || end != value.data() + value.size() || port == 0 || port > 65535) return 0;
  return static_cast<unsigned short>(port);
}

void remember_page_port(unsigned short port) {
  auto written = write_file_whole(page_port_file(), std::to_string(port) + "\n");
  if (!written) diagnostic("Cannot keep the page's port: " + written.error());
}

}  // namespace plenatrix::gtk
