// The commands on the host's jobs: cancel_all_downloads ends every job of this host that is running or waiting
// (a batch with its entries) and the host's jobless downloads (links resolved or fetched for playing, media
// streamed to the page); cancel_job ends one job; get_jobs lists the live ones; pause_job and resume_job
// pause and continue one; retry_job runs a job that ended without its result again.
#include <algorithm>

#include "app/app_commands.h"
#include "app/dispatcher.h"
#include "core/engine.h"
#include "core/job_history.h"
#include "core/work_registry.h"

namespace plenatrix {

boost::asio::awaitable<Reply> cancel_all_downloads(const Args&, HostContext& context) {
  // Only children of this host are ended, each with its process group; nothing is reported.
  context.work->cancel_all();
  co_return nlohmann::json(nullptr);
}

boost::asio::awaitable<Reply> cancel_job(const Args& args, HostContext& context) {
  // An id that names no running job (finished, or never started) is not an error: the job is over either way.
  context.work->cancel_job(args.string("id"));
  co_return nlohmann::json(nullptr);
}

boost::asio::awaitable<Reply> get_jobs(const Args&, HostContext& context) {
  // Outer jobs before their inner ones, each group in the order the jobs started.
  std::vector<nlohmann::json> outer, inner;
  for (const auto& job : context.work->running_jobs()) {
    auto record = job->latest_record();
    if (record.is_null()) continue;
    (job->parent() ? inner : outer).push_back(std::move(record));
  }
  auto started_before = [](const nlohmann::json& a, const nlohmann::json& b) {
    auto number = [](const nlohmann::json& record) {
      const std::string id = record.value("id", std::string());
      return id.starts_with("job-") ? std::strtoull(id.c_str() + 4, nullptr, 10) : 0ULL;
    };
    return number(a) < number(b);
  };
  std::stable_sort(outer.begin(), outer.end(), started_before);
  std::stable_sort(inner.begin(), inner.end(), started_before);
  nlohmann::json list = nlohmann::json::array();
  for (auto& record : outer) list.push_back(std::move(record));
  for (auto& record : inner) list.push_back(std::move(record));
  co_return list;
}

boost::asio::awaitable<Reply> pause_job(const Args& args, HostContext& context) {
  const std::string& id = args.string("id");
  auto job = context.work->find_job(id);
  if (!job) co_return fail(ErrorCode::NotFound, "No running job: {}", id);
  if (!job->pause()) co_return fail(ErrorCode::InvalidArgument, "This job cannot be paused: {}", id);
  co_return nlohmann::json(nullptr);
}

boost::asio::awaitable<Reply> resume_job(const Args& args, HostContext& context) {
  const std::string& id = args.string("id");
  auto job = context.work->find_job(id);
  if (!job) co_return fail(ErrorCode::NotFound, "No running job: {}", id);
  // A job that is not paused runs already: nothing to do.
  job->resume();
  co_return nlohmann::json(nullptr);
}

boost::asio::awaitable<Reply> retry_job(const Args& args, HostContext& context) {
  const std::string& id = args.string("id");
  // A job of this run, else one the history lists; either way one that ended without its result.
  nlohmann::json found = context.work->ended_unfinished(id);
  if (found.is_null() && context.history != nullptr) {
    auto entry = context.history->find(id);
    if (entry.is_object() && entry.value("outcome", std::string()) != "done" && entry.contains("command"))
      found = std::move(entry);
  }
  if (!found.is_object() || !found.contains("command") || !found["command"].is_string() || !found.contains("args") ||
      !found["args"].is_object())
    co_return fail(ErrorCode::NotFound, "No job to retry: {}", id);
  nlohmann::json run_args = found["args"];
  run_args.erase("cookiesFromBrowser");  // the cookies a try chose were for that try only
  if (auto cookies = args.optional_string("cookiesFromBrowser")) {
    auto checked = normalise_cookies_browser(*cookies);
    if (!checked) co_return checked.failure();
    run_args["cookiesFromBrowser"] = *checked;
  }
  const std::string fresh = context.work->fresh_id();
  run_args["jobId"] = fresh;
  // Arguments the command refuses now are said here: the new job's own reply reaches no one.
  const std::string command = found["command"].get<std::string>();
  const CommandSpec* row = nullptr;
  for (const auto& candidate : command_table())
    if (candidate.name == command) row = &candidate;
  if (row == nullptr || !std::holds_alternative<JobCommand>(row->run))
    co_return fail(ErrorCode::NotFound, "No job to retry: {}", id);
  if (auto decoded = decode_args(row->name, row->args, run_args); !decoded) co_return decoded.failure();
  // The new job reports itself through its events; the reply names it.
  dispatch(context, command, run_args, [](Reply) {});
  co_return nlohmann::json{{"id", fresh}};
}

}  // namespace plenatrix
