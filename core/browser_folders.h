// Which of the browsers yt-dlp reads cookies from have a profile folder for this user, found where yt-dlp
// itself looks for them on Linux.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace plenatrix {

// The folders where yt-dlp looks for `browser`'s profiles (a name of cookie_browsers()), in its order:
//   firefox  ~/.mozilla/firefox, ~/snap/firefox/common/.mozilla/firefox,
//            ~/.var/app/org.mozilla.firefox/.mozilla/firefox
//   chromium <config>/chromium          chrome  <config>/google-chrome
//   brave    <config>/BraveSoftware/Brave-Browser
//   edge     <config>/microsoft-edge    opera   <config>/opera    vivaldi <config>/vivaldi
// where <config> is config_home_folder() ($XDG_CONFIG_HOME, else ~/.config). None for an unknown name or
// without a home folder.
std::vector<std::filesystem::path> browser_profile_folders(std::string_view browser);

// The names of cookie_browsers() (in its order) for which one of those folders exists as a folder (links
// followed): the browsers whose cookies the user can choose with some hope of yt-dlp finding them.
std::vector<std::string> cookie_browsers_found();

}  // namespace plenatrix
