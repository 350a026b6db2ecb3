// download_media_stream: a local file is converted; a link is checked and downloaded whole or in part.
#include <filesystem>

#include "core/aria2c_check.h"
#include "core/engine.h"
#include "core/link_admission.h"
#include "core/url/url.h"
#include "single_convert/commands.h"
#include "single_convert/single_download.h"
#include "single_convert/work_folders.h"

namespace plenatrix {
namespace fs = std::filesystem;

boost::asio::awaitable<Reply> download_media_stream(const Args& args, HostContext&) {
  const std::string& input = args.string("url");
  const std::string& format = args.string("format");
  bool is_temp = args.boolean("isTemp");
  auto range_start = args.optional_string("rangeStart");
  auto range_end = args.optional_string("rangeEnd");

  std::error_code ec;
  if (fs::is_regular_file(input, ec)) {
    auto converted = co_await convert_local_file(input, format, is_temp);
    if (!converted) co_return converted.failure();
    co_return nlohmann::json(*converted);
  }
  // An absolute path names a local file, never a link: when nothing is there, say so.
  if (!input.empty() && input.front() == '/' && fs::status(input, ec).type() == fs::file_type::not_found)
    co_return fail(ErrorCode::NotFound, "File not found: {}", input);

  auto parsed = url::parse(input);
  if (!parsed) co_return fail(ErrorCode::InvalidArgument, "Invalid URL provided");
  if (!is_supported_media_url(*parsed))
    co_return fail(ErrorCode::InvalidArgument,
                   "This URL is not supported or does not point to a supported streaming/media resource.");
  std::string link = parsed->href();
  auto ytdlp = co_await engine_program();
  if (!ytdlp) co_return ytdlp.failure();

  fs::path output_folder = single_output_folder(is_temp);
  co_await provide_aria2c_if_missing();

  Result<std::string> produced;
  if (range_start || range_end)
    produced = co_await run_range_mode(*ytdlp, link, format, is_temp, output_folder, range_start, range_end);
  else produced = co_await run_download_mode(*ytdlp, link, format, is_temp, output_folder);
  if (!produced) co_return produced.failure();
  co_return nlohmann::json(*produced);
}

}  // namespace plenatrix
