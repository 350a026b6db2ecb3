// A private folder for the archive harnesses: created once, made the working directory, and listed after each input.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

namespace plenatrix::fuzz {

class ScratchFolder {
 public:
  // Creates <TMPDIR>/plenatrix-fuzz-XXXXXX holding one empty folder `out`, and changes into it so that a
  // write through a relative path lands here too and is seen.
  ScratchFolder() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/plenatrix-fuzz-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) die("cannot create the scratch folder");
    root_ = pattern;
    out_ = root_ / "out";
    std::filesystem::create_directory(out_);
    std::filesystem::current_path(root_);
  }
  ~ScratchFolder() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  const std::filesystem::path& out() const { return out_; }

  // The names directly in `out`; aborts when anything besides `out` appeared in the scratch folder itself.
  std::set<std::string> entries_after_run() const {
    for (const auto& entry : std::filesystem::directory_iterator(root_))
      if (entry.path().filename() != "out")
        die(("written outside the target folder: " + entry.path().string()).c_str());
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(out_)) names.insert(entry.path().filename().string());
    return names;
  }

  // Empties `out` for the next input.
  void clear() const {
    for (const auto& entry : std::filesystem::directory_iterator(out_)) std::filesystem::remove_all(entry.path());
  }

  [[noreturn]] static void die(const char* why) {
    std::fprintf(stderr, "fuzz property violated: %s\n", why);
    std::abort();
  }

 private:
  std::filesystem::path root_;
  std::filesystem::path out_;
};

}  // namespace plenatrix::fuzz
