// The window's page keeps its loopback origin across launches: WebKit keeps the page's local storage
// (the stored language among it) per origin, and the origin includes the port.
#pragma once

#include <filesystem>

namespace plenatrix::gtk {

// Where the port of the last launch is kept: beside WebKit's own data of this application.
std::filesystem::path page_port_file();

// The port the page's listener had at the last launch; 0 when none is known.
unsigned short remembered_page_port();

// Keeps `port` for the next launch; a failure only costs the next launch its stored page data.
void remember_page_port(unsigned short port);

}  // namespace plenatrix::gtk
