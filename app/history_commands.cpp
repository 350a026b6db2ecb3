// The commands of the "Recent" list and of the page's language for desktop notices.
#include "app/app_commands.h"
#include "core/finish_notices.h"
#include "core/job_history.h"
#include "core/text.h"

namespace plenatrix {

namespace {

// These commands work on two objects the context holds as pointers that may be null, the job
// history and the desktop notices. The history commands go through history_of first, which turns a
// null history into a failure reply before anything is dereferenced. Removing and clearing reply
// null on success, so the page gets the new list only by asking for the entries again.
Result<JobHistory*> history_of(HostContext& context) {
  if (context.history == nullptr) return fail("No job history in this host");
  return context.history;
}

}  // namespace

boost::asio::awaitable<Reply> get_history(const Args&, HostContext& context) {
  auto history = history_of(context);
  if (!history) co_return history.failure();
  co_return (*history)->entries();
}

// An unknown id is no failure: the entry is gone either way.
boost::asio::awaitable<Reply> remove_history_entry(const Args& args, HostContext& context) {
  auto history = history_of(context);
  if (!history) co_return history.failure();
  auto removed = (*history)->remove(args.string("id"));
  if (!removed) co_return removed.failure();
  co_return nlohmann::json(nullptr);
}

boost::asio::awaitable<Reply> clear_history(const Args&, HostContext& context) {
  auto history = history_of(context);
  if (!history) co_return history.failure();
  auto cleared = (*history)->clear();
  if (!cleared) co_return cleared.failure();
  co_return nlohmann::json(nullptr);
}

// Runs on the calling thread, and depends on the notices alone, so it works without a history.
Reply set_page_language(const Args& args, HostContext& context) {
  if (context.notices == nullptr) return fail("No desktop notices in this host");
  const std::string& language = args.string("language");
  // A language the notices do not accept is reported to the page as an invalid argument.
  if (!context.notices->set_language(language))
    return fail(ErrorCode::InvalidArgument, "Unknown language: {}", quoted_input(language));
  return nlohmann::json(nullptr);
}

}  // namespace plenatrix
