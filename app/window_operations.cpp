// The window operations' rows: argument reading and the DesktopShell call each makes.
#include "app/window_operations.h"

#include <cmath>
#include <optional>
#include <string>

#include "core/text.h"

namespace plenatrix {
using nlohmann::json;

namespace {

// A pixel count from 1 to 100000 in args[key] (rounded); fails for anything else.
Result<int> pixels(const json& args, const char* key) {
  // On a value that is not a JSON object, find returns end(), so such arguments fail as a missing
  // number instead of throwing.
  auto it = args.find(key);
  if (it == args.end() || !it->is_number()) return fail(ErrorCode::InvalidArgument, "missing number {}", key);
  double value = it->get<double>();
  // The range is tested before rounding: 0.6 is refused although it would round to 1, and 1.5
  // passes and becomes 2. NaN compares false with both bounds, so isfinite has to catch it.
  if (!std::isfinite(value) || value < 1 || value > 100000) return fail(ErrorCode::InvalidArgument, "invalid {}", key);
  return static_cast<int>(std::lround(value));
}

// The string in args[key], when it is one.
std::optional<std::string> text(const json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Turns the Status of a shell call into a Reply: a failure is passed on with its code, and success
// becomes JSON null, since these operations have no result to report.
Reply nothing(const Status& status) {
  if (!status) return status.failure();
  return json(nullptr);
}

// The size kind is a template parameter, so each table row can hold a plain function pointer. Both
// numbers are read before the shell is called, and when both are wrong the reply names width.
template <WindowSize Which>
Reply set_size(const json& args, DesktopShell& shell) {
  auto width = pixels(args, "width");
  if (!width) return width.failure();
  auto height = pixels(args, "height");
  if (!height) return height.failure();
  return nothing(shell.set_window_size(Which, *width, *height));
}

Reply set_resizable(const json& args, DesktopShell& shell) {
  auto it = args.find("resizable");
  // Only a JSON boolean counts; 1 or "true" is refused.
  if (it == args.end() || !it->is_boolean()) return fail(ErrorCode::InvalidArgument, "missing boolean resizable");
  return nothing(shell.set_window_resizable(it->get<bool>()));
}

Reply set_background(const json& args, DesktopShell& shell) {
  auto colour = text(args, "color");
  if (!colour) return fail(ErrorCode::InvalidArgument, "missing string color");
  return nothing(shell.set_window_background(*colour));
}

// "confirmed": true when the user agreed to stop the running jobs; anything else asks first.
Reply quit(const json& args, DesktopShell& shell) {
  auto it = args.find("confirmed");
  // The end() test must come first, because dereferencing end() is invalid. Comparing with
  // json(true) keeps the match strict: the number 1 and the string "true" both count as not
  // confirmed.
  return nothing(shell.quit_application(it != args.end() && *it == json(true)));
}

Reply take_opened_files(const json&, DesktopShell& shell) {
  auto opened = shell.take_opened_files();
  if (!opened) return opened.failure();
  // The call can succeed and still hold no files; the page then gets null, not an object with
  // empty lists.
  if (!*opened) return json(nullptr);
  return json{{"paths", (*opened)->paths}, {"missing", (*opened)->missing}};
}

Reply open_url(const json& args, DesktopShell& shell) {
  auto url = text(args, "url");
  if (!url) return fail(ErrorCode::InvalidArgument, "missing string url");
  return nothing(shell.open_page_link(*url));
}

}  // namespace

const std::vector<WindowOperation>& window_operations() {
  // Built on the first call and kept for the life of the program. Lambdas without captures convert
  // to the run pointer, and each name is a view of a string literal, so a new row needs a name
  // that lives as long.
  static const std::vector<WindowOperation> table = {
      {"set_min_size", set_size<WindowSize::Minimum>},
      {"set_max_size", set_size<WindowSize::Maximum>},
      {"set_size", set_size<WindowSize::Current>},
      {"set_resizable", set_resizable},
      {"set_background", set_background},
      {"center", [](const json&, DesktopShell& shell) { return nothing(shell.centre_window()); }},
      {"minimize", [](const json&, DesktopShell& shell) { return nothing(shell.minimize_window()); }},
      {"close", [](const json&, DesktopShell& shell) { return nothing(shell.close_window()); }},
      {"quit", quit},
      {"start_dragging", [](const json&, DesktopShell& shell) { return nothing(shell.start_window_drag()); }},
      {"take_opened_files", take_opened_files},
      {"open_url", open_url},
  };
  return table;
}

Reply run_window_operation(DesktopShell& shell, std::string_view name, const json& args) {
  // Names must match exactly, including case, and the first matching row wins.
  for (const auto& row : window_operations())
    if (row.name == name) return row.run(args, shell);
  return fail(ErrorCode::NotFound, "Unknown window operation {}", quoted_input(name));
}

}  // namespace plenatrix
