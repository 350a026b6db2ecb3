// The media cutter's commands: waveform data, one-range and many-range exports (of one file or of many), and
// the drop-package jobs.
#pragma once

#include "core/command.h"

namespace plenatrix {

// The commands share one signature: arguments, host context and job go in, and a Result holding a
// JobOutcome is awaited. An awaitable does its work only once it is awaited, and all three
// parameters are references, so the caller must keep the arguments, the context and the shared
// pointer itself alive until the command has finished.
boost::asio::awaitable<Result<JobOutcome>> get_media_waveform(const Args&, HostContext&, const std::shared_ptr<Job>&);
boost::asio::awaitable<Result<JobOutcome>> slice_media(const Args&, HostContext&, const std::shared_ptr<Job>&);
boost::asio::awaitable<Result<JobOutcome>> slice_media_bulk(const Args&, HostContext&, const std::shared_ptr<Job>&);
boost::asio::awaitable<Result<JobOutcome>> slice_media_bulk_files(const Args&, HostContext&,
                                                                  const std::shared_ptr<Job>&);
boost::asio::awaitable<Result<JobOutcome>> smart_cutter_mode_a(const Args&, HostContext&, const std::shared_ptr<Job>&);
boost::asio::awaitable<Result<JobOutcome>> smart_cutter_mode_b(const Args&, HostContext&, const std::shared_ptr<Job>&);
boost::asio::awaitable<Result<JobOutcome>> smart_cutter_mode_a_local(const Args&, HostContext&, const std::shared_ptr<Job>&);
boost::asio::awaitable<Result<JobOutcome>> smart_cutter_mode_b_local(const Args&, HostContext&, const std::shared_ptr<Job>&);

}  // namespace plenatrix
