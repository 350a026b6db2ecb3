// What the loopback listener tells the page besides its files: the content-security policy sent
// with every page response, and the page's settings document.
#pragma once

#include <string>
#include <string_view>

namespace plenatrix {

// The policy for a page served from http://127.0.0.1:PORT (or localhost:PORT).
std::string page_content_security_policy(unsigned short port);

// JSON object {"apiHost", "releaseOwner", "website"} from the implementation settings and the
// application's "version", for the page's footer and update check (served at /page-settings.json).
std::string page_settings_json();

}  // namespace plenatrix
