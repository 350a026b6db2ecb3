// The host's temporary work area: private work parents in the shared temporary folder, work folders marked with
// their host, reserved outputs on record, and removal of what a host that no longer runs left there.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/result.h"

namespace plenatrix {

// The file in each work folder that names the host that made it ("plenatrix-owner <pid> <start>").
inline constexpr const char* kOwnerMarkerName = ".plenatrix-owner";

// The fixed names of the host's work parents in the system temporary folder.
inline constexpr const char* kTempWorkName = "VantorixTemp";
inline constexpr const char* kBulkSliceWorkName = "vantorix_bulk_slice";
inline constexpr const char* kPeakJobsWorkName = "smart_cutter_pro";

// The system temporary folder: $TMPDIR when usable, else /tmp.
std::filesystem::path system_temp_folder();

// The private work parent `name` in the system temporary folder. The fixed name is used when it is, or is newly
// made as, a real folder (not a symbolic link) owned by this user that no one else may write to; it is then set
// to mode 0700. Otherwise (a link, a file, another user's folder, a folder group or others may write to) a fresh
// "<name>-<uid>-XXXXXX" is made with mkdtemp, marked as this host's, and used for the rest of the process. When
// not even that can be made, a path under /dev/null where every write fails.
std::filesystem::path private_temp_folder(const std::string& name);

// A new work folder in `parent`: "<name>", else "<name>_1", "<name>_2", … — made exclusively (a name that
// exists in any form is passed over), mode 0700, with this host's owner marker in it.
Result<std::filesystem::path> make_work_folder(const std::filesystem::path& parent, const std::string& name);

// Takes over a work folder that a host which no longer runs made (a job it left unfinished continues here):
// its owner marker names this host from now on. False when it is not such a folder (missing, a link, another
// user's, unmarked, or a running host's).
bool adopt_work_folder(const std::filesystem::path& folder);

// The owner marker's text for this process.
std::string host_owner_text();

// Whether the host named by an owner marker's text still runs: the process exists, is no zombie and started
// at the recorded time (a reused pid does not count). Text that is no marker counts as running.
bool owner_still_runs(const std::string& marker_text);

// Records `file`, an empty file just made to reserve an output name, in the data folder's "reserved" folder;
// the record's path (empty when it could not be written). A start after this host ended without forgetting
// the record removes the file when it is still that same empty file.
std::filesystem::path record_reserved_output(const std::filesystem::path& file);

// The reservation is settled (the output was written, or the name given back): its record is removed.
void forget_reserved_output(const std::filesystem::path& record);

// Removes what hosts that no longer run left: marked work folders directly in the system temporary folder and in
// the work parents `parent_names` (and in their private "<name>-<uid>-…" stand-ins), and reserved outputs still
// empty. Nothing without a marker or record, and nothing of a running host, is touched.
// Folders in `spared` (and what they hold) stay: the queue keeps them for the host that continues their jobs.
void remove_abandoned_work(const std::vector<std::string>& parent_names,
                           const std::vector<std::filesystem::path>& spared = {});

// The host is ending: from now on make_work_folder fails ("Cancelled"), so that nothing is made after the last
// sweep below.
void stop_making_work_folders();

// The host's end: removes every work folder marked as this host's in the places remove_abandoned_work looks,
// except a folder in `kept` or one holding it (work kept for resuming).
void remove_work_of_this_host(const std::vector<std::filesystem::path>& kept);

}  // namespace plenatrix
