// The media cutter's commands: waveform data, one-range and many-range exports, and the drop-package jobs.
#pragma once

#include "core/command.h"

namespace plenatrix {

boost::asio::awaitable<Reply> get_media_waveform(const Args&, HostContext&);
boost::asio::awaitable<Reply> slice_media(const Args&, HostContext&);
boost::asio::awaitable<Reply> slice_media_bulk(const Args&, HostContext&);
boost::asio::awaitable<Reply> smart_cutter_mode_a(const Args&, HostContext&);
boost::asio::awaitable<Reply> smart_cutter_mode_b(const Args&, HostContext&);
boost::asio::awaitable<Reply> smart_cutter_mode_a_local(const Args&, HostContext&);
boost::asio::awaitable<Reply> smart_cutter_mode_b_local(const Args&, HostContext&);

}  // namespace plenatrix
