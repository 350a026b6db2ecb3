// The desktop commands: the three file dialogs, revealing a file in its folder, opening a produced file, restarting
// the application.
#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <filesystem>
#include <memory>

#include "app/app_commands.h"
#include "core/desktop_shell.h"
#include "core/job_history.h"
#include "core/text.h"

namespace plenatrix {
namespace asio = boost::asio;
using nlohmann::json;

namespace {

// Waits for the shell's dialog without holding a runtime thread: the answer resumes the task on its
// own executor, whichever thread the dialog answers from.
asio::awaitable<json> choose(DesktopShell& shell, DialogKind kind) {
  return asio::async_initiate<decltype(asio::use_awaitable), void(json)>(
      [&shell, kind](auto handler) {
        auto waiting = std::make_shared<decltype(handler)>(std::move(handler));
        shell.choose(kind, [waiting](json answer) {
          auto executor = asio::get_associated_executor(*waiting);
          asio::post(executor, [waiting, answer = std::move(answer)]() mutable { (*waiting)(std::move(answer)); });
        });
      },
      asio::use_awaitable);
}

// Waits for the shell's reveal to tell how it went, as choose() waits for a dialog.
asio::awaitable<Status> reveal(DesktopShell& shell, const std::filesystem::path& entry) {
  return asio::async_initiate<decltype(asio::use_awaitable), void(Status)>(
      [&shell, entry](auto handler) {
        auto waiting = std::make_shared<decltype(handler)>(std::move(handler));
        shell.reveal_and_tell(entry, [waiting](Status outcome) {
          auto executor = asio::get_associated_executor(*waiting);
          asio::post(executor, [waiting, outcome = std::move(outcome)]() mutable { (*waiting)(std::move(outcome)); });
        });
      },
      asio::use_awaitable);
}

}  // namespace

asio::awaitable<Reply> select_directory(const Args&, HostContext& context) {
  json answer = co_await choose(context.shell, DialogKind::Folder);
  co_return answer;
}

asio::awaitable<Reply> select_local_file(const Args&, HostContext& context) {
  json answer = co_await choose(context.shell, DialogKind::OneFile);
  co_return answer;
}

asio::awaitable<Reply> select_multiple_local_files(const Args&, HostContext& context) {
  json answer = co_await choose(context.shell, DialogKind::ManyFiles);
  if (!answer.is_array()) answer = json::array();
  co_return answer;
}

asio::awaitable<Reply> show_file_in_folder(const Args& args, HostContext& context) {
  std::filesystem::path path(args.string("path"));
  std::error_code ec;
  if (path.empty() || !std::filesystem::exists(std::filesystem::symlink_status(path, ec))) co_return json(nullptr);
  Status shown = co_await reveal(context.shell, path);
  if (!shown) co_return shown.failure();
  co_return json(nullptr);
}

// Only a regular file a finished job of the history made, never a program: the page cannot have the desktop run
// whatever a path names.
asio::awaitable<Reply> open_file(const Args& args, HostContext& context) {
  namespace fs = std::filesystem;
  const std::string& text = args.string("path");
  const fs::path path(text);
  if (!path.is_absolute() || context.history == nullptr || !context.history->produced(text))
    co_return fail(ErrorCode::InvalidArgument, "Only a file a finished job made can be opened: {}", quoted_input(text));
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(path, ec);
  if (ec || !fs::exists(status)) co_return fail(ErrorCode::NotFound, "File not found: {}", quoted_input(text));
  const auto executable = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
  if (!fs::is_regular_file(status) || (status.permissions() & executable) != fs::perms::none)
    co_return fail(ErrorCode::InvalidArgument, "Only a file a finished job made can be opened: {}", quoted_input(text));
  context.shell.open_file(path);
  co_return json(nullptr);
}

Reply restart_app(const Args&, HostContext& context) {
  // The children of this image would be unknown to the new one.
  context.work->end_children();
  context.shell.restart();
  __builtin_unreachable();  // the shell replaces the process or ends it
}

}  // namespace plenatrix
