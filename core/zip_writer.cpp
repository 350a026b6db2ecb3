// The ZIP writer: local headers, entry data (copied in the kernel or deflated by zlib, CRC-32 by ISA-L),
// central directory and, when offsets, sizes or the entry count need it, the ZIP64 records.
#include "core/zip_writer.h"

#include <isa-l/crc.h>
#include <sys/types.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "core/text.h"

namespace plenatrix {

namespace {

// Each entry carries this same time and date, so the archive's bytes depend neither on when it is
// made nor on the files' own times.
constexpr std::uint16_t kDosTime = 0;                        // 00:00:00
// Years since 1980 from bit 9 up, the month from bit 5, the day in the low five bits: 0, 1 and 1
// give 0x0021.
constexpr std::uint16_t kDosDate = (0 << 9) | (1 << 5) | 1;  // 1980-01-01
// The Unix mode belongs in the upper half of the external attributes. The unsigned suffix matters:
// 0x81A4 shifted by 16 no longer fits a signed int.
constexpr std::uint32_t kUnixRegularFile0644 = 0100644u << 16;
// The high byte names the system, 3 for Unix, which tells readers to take the upper half of the
// external attributes as a Unix mode.
constexpr std::uint16_t kMadeByUnix = 3 << 8;
constexpr std::uint16_t kUtf8Name = 1 << 11;
constexpr std::uint16_t kMaximumCompression = 1 << 1;
constexpr std::uint16_t kZip64Version = 45;
// In a 32-bit size or offset field this means that the real value stands in the ZIP64 record.
constexpr std::uint32_t kUnknown32 = 0xFFFFFFFFu;
constexpr std::size_t kChunk = 1 << 20;

// Deflated entries are made exactly as libzip made them for the cutter's archives before this writer:
// level 9, a 32 KiB window, memory level 9, raw deflate.
constexpr int kDeflateLevel = 9;
// 15 stands for the window of 2^15 bytes; the minus sign leaves out zlib's own header and
// checksum, which a ZIP entry must not contain.
constexpr int kDeflateWindowBits = -15;
constexpr int kDeflateMemLevel = 9;

void put16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}
// Low half first, on top of put16's low byte first, gives ZIP's little-endian order on whatever
// machine this runs: 0x04034b50 goes out as 50 4B 03 04.
void put32(std::string& out, std::uint32_t v) {
  put16(out, static_cast<std::uint16_t>(v & 0xFFFF));
  put16(out, static_cast<std::uint16_t>(v >> 16));
}
void put64(std::string& out, std::uint64_t v) {
  put32(out, static_cast<std::uint32_t>(v & 0xFFFFFFFFu));
  put32(out, static_cast<std::uint32_t>(v >> 32));
}

// A name with bytes above ASCII is marked as UTF-8 when it is valid UTF-8; any other name is left to the
// reader's legacy code page.
bool utf8_name(const std::string& name) {
  bool beyond_ascii =
      std::any_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
  // A name that the conversion leaves unchanged counts as valid UTF-8. Pure ASCII reads the same
  // either way and gets no flag.
  return beyond_ascii && to_utf8_lossy(name) == name;
}

// Reads at an explicit position and leaves the descriptor's own position alone, so one file can be
// gone through twice. It may return fewer bytes than asked for; 0 means the end of the file.
Result<std::size_t> read_some(int fd, unsigned char* buffer, std::size_t length, std::uint64_t at) {
  for (;;) {
    ssize_t n = ::pread(fd, buffer, length, static_cast<off_t>(at));
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return fail(std::strerror(errno));
  }
}

Status too_short() { return fail("the file became shorter while it was being packed"); }
Status too_large() { return fail("the file is too large for a ZIP archive without ZIP64"); }

std::string_view bytes_of(const unsigned char* data, std::size_t length) {
  return {reinterpret_cast<const char*>(data), length};
}

// CRC-32 of the first `size` bytes of the file.
Result<std::uint32_t> file_crc(int fd, std::uint64_t size, unsigned char* buffer) {
  std::uint32_t crc = 0;
  std::uint64_t done = 0;
  // Bytes appended to the file beyond `size` are ignored. A read of 0 has to end the loop, since
  // `done` would never reach `size` after it.
  while (done < size) {
    auto n = read_some(fd, buffer, static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, size - done)), done);
    if (!n) return n.failure();
    if (*n == 0) return too_short().failure();
    crc = crc32_gzip_refl(crc, buffer, *n);
    done += *n;
  }
  return crc;
}

// Owns zlib's state and releases it only if the setup succeeded. It must not be copied, because
// that state points back to the very z_stream it was set up with.
struct Deflater {
  z_stream stream{};
  bool ready = false;
  Deflater() {
    ready = deflateInit2(&stream, kDeflateLevel, Z_DEFLATED, kDeflateWindowBits, kDeflateMemLevel,
                         Z_DEFAULT_STRATEGY) == Z_OK;
  }
  ~Deflater() {
    if (ready) deflateEnd(&stream);
  }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;
};

}  // namespace

ZipWriter::ZipWriter(StagedFile file, ZipOptions options) : file_(std::move(file)), options_(options) {}

Result<ZipWriter> ZipWriter::create(const std::filesystem::path& target, ZipOptions options) {
  auto file = StagedFile::create(target, options.mode);
  if (!file) return file.failure();
  return ZipWriter(std::move(file).value(), options);
}

// `offset_` supplies the entry offsets and the directory's position, so bytes written around this
// method must be added to it by hand, as write_stored does.
Status ZipWriter::put(std::string_view bytes) {
  auto written = write_all(file_.fd(), bytes);
  if (written) offset_ += bytes.size();
  return written;
}

// Nothing is written yet; the name waits for write_entry_data, and a second call before that
// replaces it. The length limit comes from the 16-bit name length field.
Status ZipWriter::start_entry(const std::string& name, ZipMethod method) {
  if (name.empty() || name.size() > 0xFFFF) return fail("invalid entry name");
  if (names_.contains(name)) return fail("File already exists");
  pending_name_ = name;
  pending_method_ = method;
  return Done{};
}

// The run of fields that local and central headers have in common, from the version needed to the
// name length. The caller writes the signature before it and the length of the extra field after
// it.
void ZipWriter::put_shared_fields(std::string& header, const Entry& entry) const {
  const bool deflated = entry.method == ZipMethod::deflated;
  const bool zip64 = entry.zip64_sizes || zip64_offset(entry);
  put16(header, zip64 ? kZip64Version : (deflated ? 20 : 10));  // version needed to extract
  put16(header,
        static_cast<std::uint16_t>((deflated ? kMaximumCompression : 0) | (utf8_name(entry.name) ? kUtf8Name : 0)));
  put16(header, deflated ? 8 : 0);
  put16(header, kDosTime);
  put16(header, kDosDate);
  put32(header, entry.crc);
  // Both sizes are marked together even when just one is large, because the ZIP64 field then holds
  // the pair.
  put32(header, entry.zip64_sizes ? kUnknown32 : static_cast<std::uint32_t>(entry.compressed));
  put32(header, entry.zip64_sizes ? kUnknown32 : static_cast<std::uint32_t>(entry.size));
  put16(header, static_cast<std::uint16_t>(entry.name.size()));
}

std::string ZipWriter::local_header(const Entry& entry) const {
  std::string header;
  put32(header, 0x04034b50);
  put_shared_fields(header, entry);
  // 20 is the 2-byte tag, the 2-byte length and two 8-byte sizes; the length written inside the
  // field counts only the 16 bytes of sizes.
  put16(header, entry.zip64_sizes ? 20 : 0);  // extra field length
  header += entry.name;
  if (entry.zip64_sizes) {
    put16(header, 0x0001);  // ZIP64 extended information: both sizes
    put16(header, 16);
    // The uncompressed size comes first here, the reverse of the order in the fixed fields.
    put64(header, entry.size);
    put64(header, entry.compressed);
  }
  return header;
}

std::string ZipWriter::central_header(const Entry& entry) const {
  const bool deflated = entry.method == ZipMethod::deflated;
  const bool offset64 = zip64_offset(entry);
  const bool zip64 = entry.zip64_sizes || offset64;
  // 16 for the sizes, 8 for the offset, 24 for both; with the 4-byte head the field takes 20, 12
  // or 28 bytes.
  const std::uint16_t extra = static_cast<std::uint16_t>((entry.zip64_sizes ? 16 : 0) + (offset64 ? 8 : 0));
  std::string header;
  put32(header, 0x02014b50);
  // Version made by: the stored entries' writer named the version its records need, libzip named 6.3.
  put16(header, kMadeByUnix | (deflated ? 63 : (zip64 ? kZip64Version : 20)));
  put_shared_fields(header, entry);
  put16(header, extra == 0 ? 0 : static_cast<std::uint16_t>(4 + extra));
  put16(header, 0);  // no comment
  put16(header, 0);  // disk number
  put16(header, 0);  // internal attributes
  put32(header, kUnixRegularFile0644);
  put32(header, offset64 ? kUnknown32 : static_cast<std::uint32_t>(entry.offset));
  header += entry.name;
  if (extra != 0) {
    put16(header, 0x0001);  // ZIP64 extended information: the fields marked unknown above, in order
    put16(header, extra);
    if (entry.zip64_sizes) {
      put64(header, entry.size);
      put64(header, entry.compressed);
    }
    if (offset64) put64(header, entry.offset);
  }
  return header;
}

Status ZipWriter::write_stored(int in_fd, Entry& entry) {
  const std::uint64_t size = entry.size;
  auto buffer = std::make_unique<unsigned char[]>(kChunk);
  // The CRC-32 stands in the local header, ahead of the data, so the file is read once for it and
  // then a second time for the copy.
  auto crc = file_crc(in_fd, size, buffer.get());
  if (!crc) return crc.failure();
  entry.crc = *crc;
  entry.compressed = size;
  if (auto w = put(local_header(entry)); !w) return w;

  const int out = file_.fd();
  loff_t from = 0;
  std::uint64_t done = 0;
  // The kernel copies between the files without passing the bytes through this process.
  while (done < size) {
    // The source position is kept in `from`; the archive is written at its own current position,
    // which is right behind the header just put out.
    ssize_t n = ::copy_file_range(in_fd, &from, out, nullptr, static_cast<std::size_t>(size - done), 0);
    if (n > 0) {
      done += static_cast<std::uint64_t>(n);
      continue;
    }
    if (n == 0) return too_short();
    if (errno == EINTR) continue;
    // These errors mean that the kernel cannot copy between this pair of files. Only when nothing
    // has been copied yet do they lead to the plain loop below, which has nothing left to do after
    // a complete kernel copy.
    if (done == 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) break;
    return fail(std::strerror(errno));
  }
  while (done < size) {
    auto n =
        read_some(in_fd, buffer.get(), static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, size - done)), done);
    if (!n) return n.failure();
    if (*n == 0) return too_short();
    if (auto w = write_all(out, bytes_of(buffer.get(), *n)); !w) return w;
    done += *n;
  }
  // The data bypassed put(), which counted only the header; without this, later offsets would be
  // too small by `size`.
  offset_ += size;
  return Done{};
}

Status ZipWriter::write_deflated(int in_fd, Entry& entry) {
  Deflater deflater;
  if (!deflater.ready) return fail("the compressor could not be set up");
  z_stream& z = deflater.stream;
  const std::uint64_t bound = deflateBound(&z, static_cast<uLong>(entry.size));
  // Must be settled before the header goes out: the ZIP64 field makes it 20 bytes longer, and the
  // data follows directly. The compressed size is not known yet, so zlib's upper bound stands in
  // for it, and an entry slightly under the threshold may get the field without needing it.
  if (options_.large_entries) entry.zip64_sizes = std::max<std::uint64_t>(entry.size, bound) >= options_.zip64_from;
  // The header is written again once the CRC-32 and the compressed size are known; its length stays.
  if (auto w = put(local_header(entry)); !w) return w;

  auto input = std::make_unique<unsigned char[]>(kChunk);
  auto output = std::make_unique<unsigned char[]>(kChunk);
  std::uint32_t crc = 0;
  std::uint64_t done = 0;
  // Hands what the compressor has made to the archive whenever its output buffer is full, and at the end.
  auto pump = [&](int flush) -> Status {
    for (;;) {
      z.next_out = output.get();
      z.avail_out = static_cast<uInt>(kChunk);
      int status = deflate(&z, flush);
      // Z_BUF_ERROR is no failure: it comes up when the previous turn used up the input and filled
      // the output exactly. Nothing is made then, and the test below ends the loop.
      if (status == Z_STREAM_ERROR) return fail("the compressor failed");
      std::size_t made = kChunk - z.avail_out;
      if (made > 0) {
        if (auto w = put(bytes_of(output.get(), made)); !w) return w;
        entry.compressed += made;
      }
      // Space left in the output means the input is used up and its buffer may be refilled. When
      // finishing, only Z_STREAM_END counts, as the tail can take several buffers.
      if (flush == Z_FINISH ? status == Z_STREAM_END : z.avail_out != 0) return Done{};
    }
  };
  while (done < entry.size) {
    auto n = read_some(in_fd, input.get(), static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, entry.size - done)),
                       done);
    if (!n) return n.failure();
    if (*n == 0) return too_short();
    // The CRC-32 covers the uncompressed bytes, not what the compressor makes of them.
    crc = crc32_gzip_refl(crc, input.get(), *n);
    done += *n;
    z.next_in = input.get();
    z.avail_in = static_cast<uInt>(*n);
    if (auto pumped = pump(Z_NO_FLUSH); !pumped) return pumped;
  }
  // Needed for an empty file too: its deflate stream is not empty but 2 bytes long.
  if (auto pumped = pump(Z_FINISH); !pumped) return pumped;
  entry.crc = crc;
  // Data that does not compress grows a little, so the result can pass the limit although the
  // file's size did not.
  if (!entry.zip64_sizes && entry.compressed > kLargestPlainEntry) return too_large();

  std::string header = local_header(entry);
  // Writing at a given position leaves the archive's own position at its end, where the next entry
  // belongs, and `offset_` stays as it is.
  for (std::size_t at = 0; at < header.size();) {
    ssize_t n = ::pwrite(file_.fd(), header.data() + at, header.size() - at, static_cast<off_t>(entry.offset + at));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(std::strerror(errno));
    at += static_cast<std::size_t>(n);
  }
  return Done{};
}

Status ZipWriter::write_entry_data(int in_fd, std::uint64_t size) {
  if (pending_name_.empty()) return fail("no entry was begun");
  if (!options_.large_entries && size > kLargestPlainEntry) return too_large();
  Entry entry{pending_name_, pending_method_};
  entry.size = size;
  entry.offset = offset_;
  // Final for a stored entry, whose two sizes are equal; write_deflated decides again with its
  // bound.
  entry.zip64_sizes = options_.large_entries && size >= options_.zip64_from;
  auto written = entry.method == ZipMethod::stored ? write_stored(in_fd, entry) : write_deflated(in_fd, entry);
  if (!written) return written;
  // The entry joins the directory's list only after its data is written in full. With the name
  // cleared, another call fails until start_entry names the next entry.
  pending_name_.clear();
  names_.insert(entry.name);
  written_.push_back(std::move(entry));
  return Done{};
}

Status ZipWriter::commit() {
  const std::uint64_t directory_offset = offset_;
  std::string directory;
  for (const auto& entry : written_) directory += central_header(entry);
  const std::uint64_t directory_size = directory.size();
  const std::uint64_t count = written_.size();
  // The count 0xFFFF is itself the marker for ZIP64, so 65534 entries are the most the plain end
  // record can state.
  const bool zip64_end =
      count >= 0xFFFF || directory_offset >= options_.zip64_from || directory_size >= options_.zip64_from;
  std::string end;
  if (zip64_end) {
    const std::uint64_t record_offset = directory_offset + directory_size;
    put32(end, 0x06064b50);
    // Versions 2 + 2, disk numbers 4 + 4 and four 8-byte values make 44; the signature and this
    // field itself are not counted.
    put64(end, 44);  // size of the rest of this record
    put16(end, kMadeByUnix | kZip64Version);
    put16(end, kZip64Version);
    put32(end, 0);
    put32(end, 0);
    // Entries on this disk, then entries in total: the same number, as the archive is a single
    // piece.
    put64(end, count);
    put64(end, count);
    put64(end, directory_size);
    put64(end, directory_offset);
    put32(end, 0x07064b50);  // locator
    put32(end, 0);
    // A reader goes backwards from the end of the file: the end record, the locator before it, and
    // from there this position of the ZIP64 record.
    put64(end, record_offset);
    put32(end, 1);
  }
  put32(end, 0x06054b50);
  put16(end, 0);
  put16(end, 0);
  // Once the ZIP64 record exists, these four fields are all marked, including those whose values
  // would fit.
  put16(end, zip64_end ? 0xFFFF : static_cast<std::uint16_t>(count));
  put16(end, zip64_end ? 0xFFFF : static_cast<std::uint16_t>(count));
  put32(end, zip64_end ? kUnknown32 : static_cast<std::uint32_t>(directory_size));
  put32(end, zip64_end ? kUnknown32 : static_cast<std::uint32_t>(directory_offset));
  put16(end, 0);  // no comment
  // The directory must directly follow the last entry, at the `directory_offset` recorded above.
  // Without entries only the 22-byte end record is written.
  if (auto w = put(directory + end); !w) return w;
  return file_.commit();
}

}  // namespace plenatrix
