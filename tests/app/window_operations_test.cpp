// The window operations' table: each row reads its arguments and reaches its shell method; a bad argument
// or an unknown name fails before the shell is asked.
#include "app/window_operations.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace plenatrix {
namespace {
using nlohmann::json;

// Records the typed calls the rows make.
class RecordingShell final : public DesktopShell {
 public:
  // One entry per shell call, in order, so comparing the whole vector also catches a row that
  // calls twice or calls a second method.
  std::vector<std::string> calls;
  bool has_desktop() const override { return true; }
  // Answers at once with null, so nothing that waits for the callback can hang.
  void choose(DialogKind, std::function<void(json)> done) override { done(nullptr); }
  void reveal(const std::filesystem::path&) override {}
  void offer_files(const std::vector<std::filesystem::path>&) override {}
  void open_url(const std::string&) override {}
  // The declaration promises not to return, so the body has to end the process; no row in the
  // table expects this call.
  [[noreturn]] void restart() override { std::abort(); }

  Status set_window_size(WindowSize which, int width, int height) override {
    // Indexed by the enumerator's value, so this order must match WindowSize: 0 is min, 1 is max,
    // 2 is size. Reordering the enum would mislabel the recorded calls.
    const char* names[] = {"min", "max", "size"};
    calls.push_back(std::string(names[static_cast<int>(which)]) + " " + std::to_string(width) + "x" +
                    std::to_string(height));
    return Done{};
  }
  Status set_window_resizable(bool resizable) override {
    calls.push_back(resizable ? "resizable" : "fixed");
    return Done{};
  }
  Status set_window_background(const std::string& colour) override {
    calls.push_back("background " + colour);
    return Done{};
  }
  Status centre_window() override {
    calls.push_back("centre");
    return Done{};
  }
  Status minimize_window() override {
    calls.push_back("minimize");
    return Done{};
  }
  Status close_window() override {
    calls.push_back("close");
    return Done{};
  }
  Status quit_application(bool confirmed) override {
    calls.push_back(confirmed ? "quit confirmed" : "quit");
    return Done{};
  }
  Status start_window_drag() override {
    calls.push_back("drag");
    // The one method here that fails. It lets the table check that a shell's own error text
    // reaches the caller, under the code "failed".
    return fail("No pointer to drag with");
  }
  Result<std::optional<OpenedFiles>> take_opened_files() override {
    calls.push_back("take");
    // One path in each list, so the expected reply can tell paths from missing if the two were
    // swapped.
    return std::optional<OpenedFiles>(OpenedFiles{{"/a.mp4"}, {"/gone.mp3"}});
  }
  Status open_page_link(const std::string& url) override {
    calls.push_back("open " + url);
    return Done{};
  }
};

struct Case {
  std::string name;
  json args;
  std::string call;   // the shell call the row makes; empty: none
  // Compared only when error is empty; failing rows carry nullptr merely to fill the place.
  json reply;         // the reply value when it succeeds
  // Also selects the branch of the check: empty means the row must succeed.
  std::string error;  // the failure text when it fails
  // The text form given by error_code_name, compared only for failing rows.
  std::string code;
};

TEST(WindowOperations, EachRowReadsItsArgumentsAndCallsItsShellMethod) {
  // Sizes are rounded to the nearest whole number, 300.4 to 300 and 475.6 to 476, and the rows
  // accept 1 and 100000 but refuse 0 and 100001. Types are not converted: the string "475" counts
  // as a missing number and 1 as a missing boolean. The confirmed flag of quit is the lenient one,
  // since absent or "yes" reads as not confirmed instead of failing.
  const std::vector<Case> cases = {
      {"set_min_size", {{"width", 400}, {"height", 300.4}}, "min 400x300", nullptr, "", ""},
      {"set_max_size", {{"width", 1e5}, {"height", 1}}, "max 100000x1", nullptr, "", ""},
      {"set_size", {{"width", 475.6}, {"height", 720}}, "size 476x720", nullptr, "", ""},
      {"set_size", {{"height", 720}}, "", nullptr, "missing number width", "invalid_argument"},
      {"set_size", {{"width", "475"}, {"height", 720}}, "", nullptr, "missing number width", "invalid_argument"},
      {"set_size", {{"width", 475}, {"height", 0}}, "", nullptr, "invalid height", "invalid_argument"},
      {"set_min_size", {{"width", 100001}, {"height", 5}}, "", nullptr, "invalid width", "invalid_argument"},
      {"set_resizable", {{"resizable", false}}, "fixed", nullptr, "", ""},
      {"set_resizable", {{"resizable", 1}}, "", nullptr, "missing boolean resizable", "invalid_argument"},
      {"set_background", {{"color", "#101418"}}, "background #101418", nullptr, "", ""},
      {"set_background", json::object(), "", nullptr, "missing string color", "invalid_argument"},
      {"center", json::object(), "centre", nullptr, "", ""},
      {"minimize", json::object(), "minimize", nullptr, "", ""},
      {"close", json::object(), "close", nullptr, "", ""},
      {"quit", json::object(), "quit", nullptr, "", ""},
      {"quit", {{"confirmed", true}}, "quit confirmed", nullptr, "", ""},
      {"quit", {{"confirmed", false}}, "quit", nullptr, "", ""},
      {"quit", {{"confirmed", "yes"}}, "quit", nullptr, "", ""},
      {"start_dragging", json::object(), "drag", nullptr, "No pointer to drag with", "failed"},
      {"take_opened_files", json::object(), "take", json{{"paths", {"/a.mp4"}}, {"missing", {"/gone.mp3"}}}, "", ""},
      {"open_url", {{"url", "https://example.org/"}}, "open https://example.org/", nullptr, "", ""},
      {"open_url", {{"url", 5}}, "", nullptr, "missing string url", "invalid_argument"},
      {"maximize", json::object(), "", nullptr, "Unknown window operation maximize", "not_found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " " + c.args.dump());
    // A fresh recorder for each row keeps earlier calls out of the comparison.
    RecordingShell shell;
    auto reply = run_window_operation(shell, c.name, c.args);
    // Checked for failing rows too: a bad argument must leave the vector empty, while
    // start_dragging must show its call and still fail.
    EXPECT_EQ(shell.calls, c.call.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.call});
    if (c.error.empty()) {
      // ASSERT is needed here because the next line dereferences the reply.
      ASSERT_TRUE(reply) << reply.error();
      EXPECT_EQ(*reply, c.reply);
    } else {
      ASSERT_FALSE(reply);
      EXPECT_EQ(reply.error(), c.error);
      EXPECT_EQ(error_code_name(reply.code()), c.code);
    }
  }
}

// A shell without a window answers every operation with nothing, successfully, and has no opened files.
TEST(WindowOperations, AShellWithoutAWindowDoesNothingSuccessfully) {
  // Overrides none of the window operations, so the calls below run the defaults that DesktopShell
  // supplies.
  class Windowless final : public DesktopShell {
   public:
    bool has_desktop() const override { return false; }
    void choose(DialogKind, std::function<void(json)> done) override { done(nullptr); }
    void reveal(const std::filesystem::path&) override {}
    void offer_files(const std::vector<std::filesystem::path>&) override {}
    void open_url(const std::string&) override {}
    [[noreturn]] void restart() override { std::abort(); }
  } shell;
  // Walks the real table instead of a list of names, so a row added later is covered without
  // touching this test.
  for (const auto& row : window_operations()) {
    SCOPED_TRACE(std::string(row.name));
    // One object holding the arguments of all rows, so none fails on its arguments before reaching
    // the shell. A new row that requires another argument needs it added here.
    json args = {{"width", 10}, {"height", 10}, {"resizable", true}, {"color", "red"}, {"url", "https://a.b/"}};
    auto reply = run_window_operation(shell, row.name, args);
    ASSERT_TRUE(reply) << reply.error();
    // This holds for take_opened_files as well, whose reply is null here and not an object with
    // empty lists.
    EXPECT_EQ(*reply, nullptr);
  }
}

}  // namespace
}  // namespace plenatrix
