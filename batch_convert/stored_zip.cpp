// The stored ZIP writer: local headers, data, central directory and (when offsets need it) ZIP64 end records.
#include "batch_convert/stored_zip.h"

#include <isa-l/crc.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace plenatrix {

namespace {

constexpr std::uint16_t kDosTime = 0;                        // 00:00:00
// Years since 1980 stand from bit 9, the month from bit 5 and the day below: 0 + 32 + 1 = 33.
constexpr std::uint16_t kDosDate = (0 << 9) | (1 << 5) | 1;  // 1980-01-01
// The upper half of the external attributes holds the Unix mode: 0100000 marks a regular file and
// 0644 its permissions.
constexpr std::uint32_t kUnixRegularFile0644 = 0100644u << 16;
// The high byte names the system and the low byte is free for the version, so OR with 45 gives
// 0x032D.
constexpr std::uint16_t kMadeByUnix = 3 << 8;
constexpr std::uint16_t kUtf8Name = 1 << 11;
constexpr std::size_t kChunk = 1 << 20;

// ZIP fields are little-endian. Writing byte by byte gives that order on any host, and the wider
// helpers put their low half first: 0x04034b50 comes out as 50 4B 03 04.
void put16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}
void put32(std::string& out, std::uint32_t v) {
  put16(out, static_cast<std::uint16_t>(v & 0xFFFF));
  put16(out, static_cast<std::uint16_t>(v >> 16));
}
void put64(std::string& out, std::uint64_t v) {
  put32(out, static_cast<std::uint32_t>(v & 0xFFFFFFFFu));
  put32(out, static_cast<std::uint32_t>(v >> 32));
}

// Sets the UTF-8 flag only for a name with a byte outside ASCII. The local header and the
// directory both call this, so their flags agree.
std::uint16_t name_flags(const std::string& name) {
  for (unsigned char c : name)
    if (c >= 0x80) return kUtf8Name;
  return 0;
}

// pread takes its own offset and leaves the descriptor's position alone, so the CRC pass and the
// copy can each start at 0. A result of 0 means end of file.
Result<std::size_t> read_some(int fd, unsigned char* buffer, std::size_t length, off_t at) {
  for (;;) {
    ssize_t n = ::pread(fd, buffer, length, at);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return fail(std::strerror(errno));
  }
}

Status write_all(int fd, const unsigned char* data, std::size_t length) {
  while (length > 0) {
    ssize_t n = ::write(fd, data, length);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(std::strerror(errno));
    }
    // A write may take only part of the data; the loop goes on with the rest.
    data += n;
    length -= static_cast<std::size_t>(n);
  }
  return Done{};
}

Status too_short() { return fail("the file became shorter while it was being packed"); }

// CRC-32 of the first `size` bytes of the file.
Result<std::uint32_t> file_crc(int fd, std::uint64_t size, unsigned char* buffer) {
  // The running value is handed back to the CRC function for each chunk. An empty file never
  // enters the loop and keeps 0, the correct CRC-32 of no data.
  std::uint32_t crc = 0;
  std::uint64_t done = 0;
  while (done < size) {
    auto n = read_some(fd, buffer, static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, size - done)),
                       static_cast<off_t>(done));
    if (!n) return n.failure();
    // Without this test, a file that ended before size would keep the loop running forever.
    if (*n == 0) return too_short().failure();
    crc = crc32_gzip_refl(crc, buffer, *n);
    done += *n;
  }
  return crc;
}

}  // namespace

StoredZipWriter::StoredZipWriter(int out_fd, std::uint64_t zip64_from) : out_(out_fd), zip64_from_(zip64_from) {}

Status StoredZipWriter::put(const std::string& bytes) {
  auto written = write_all(out_, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  // offset_ follows the archive's length, from which the header and directory offsets are taken,
  // so it advances only when all bytes were written.
  if (written) offset_ += bytes.size();
  return written;
}

Status StoredZipWriter::start_entry(const std::string& name) {
  // The headers store the name's length in 16 bits, hence the limit of 65535 bytes. Nothing is
  // written yet: the local header needs the CRC, so the name waits for write_entry_data.
  if (name.empty() || name.size() > 0xFFFF) return fail("invalid entry name");
  pending_name_ = name;
  return Done{};
}

Status StoredZipWriter::copy_data(int in_fd, std::uint64_t size) {
  loff_t from = 0;
  std::uint64_t done = 0;
  // The kernel copies between the files without passing the bytes through this process.
  while (done < size) {
    // The input is read at from, without moving its descriptor. The null output offset makes the
    // kernel write at out_'s current position and advance it, so the data follows the header just
    // written.
    ssize_t n = ::copy_file_range(in_fd, &from, out_, nullptr, static_cast<std::size_t>(size - done), 0);
    if (n > 0) {
      done += static_cast<std::uint64_t>(n);
      continue;
    }
    if (n == 0) return too_short();
    if (errno == EINTR) continue;
    // These errors mean that the kernel cannot copy between these two files. Falling back is
    // allowed only before the first byte, because an error after a partial copy is reported as a
    // failure.
    if (done == 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) break;
    return fail(std::strerror(errno));
  }
  if (done < size) {
    auto buffer = std::make_unique<unsigned char[]>(kChunk);
    while (done < size) {
      auto n = read_some(in_fd, buffer.get(), static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, size - done)),
                         static_cast<off_t>(done));
      if (!n) return n.failure();
      if (*n == 0) return too_short();
      if (auto w = write_all(out_, buffer.get(), *n); !w) return w;
      done += *n;
    }
  }
  offset_ += size;
  return Done{};
}

Status StoredZipWriter::write_entry_data(int in_fd, std::uint64_t size) {
  if (size > kLargestEntry) return fail("the file is too large for a ZIP archive without ZIP64");
  auto buffer = std::make_unique<unsigned char[]>(kChunk);
  // The local header precedes the data and already carries the CRC, so the file is read once here
  // and again by copy_data. Its contents must stay the same between the two passes, or the stored
  // CRC would not match.
  auto crc = file_crc(in_fd, size, buffer.get());
  if (!crc) return crc.failure();

  // The offset is taken before the header is written, because the directory must point at the
  // header's first byte. The narrowing of size relies on the limit checked above.
  Written entry{pending_name_, *crc, static_cast<std::uint32_t>(size), offset_};
  bool zip64 = entry.offset >= zip64_from_;
  std::string header;
  put32(header, 0x04034b50);
  put16(header, zip64 ? 45 : 10);  // version needed to extract
  put16(header, name_flags(entry.name));
  put16(header, 0);  // stored
  put16(header, kDosTime);
  put16(header, kDosDate);
  put32(header, entry.crc);
  put32(header, entry.size);  // compressed size
  put32(header, entry.size);
  put16(header, static_cast<std::uint16_t>(entry.name.size()));
  put16(header, 0);  // no extra field
  header += entry.name;
  if (auto w = put(header); !w) return w;
  if (auto w = copy_data(in_fd, size); !w) return w;
  // Recorded only after header and data are written, so the directory lists complete entries only.
  written_.push_back(std::move(entry));
  return Done{};
}

Status StoredZipWriter::finish() {
  // Taken before anything more is written: the directory begins right after the last entry's data.
  const std::uint64_t directory_offset = offset_;
  std::string directory;
  for (const auto& entry : written_) {
    bool zip64 = entry.offset >= zip64_from_;
    put32(directory, 0x02014b50);
    put16(directory, kMadeByUnix | (zip64 ? 45 : 20));
    put16(directory, zip64 ? 45 : 10);
    put16(directory, name_flags(entry.name));
    put16(directory, 0);  // stored
    put16(directory, kDosTime);
    put16(directory, kDosDate);
    put32(directory, entry.crc);
    put32(directory, entry.size);
    put32(directory, entry.size);
    put16(directory, static_cast<std::uint16_t>(entry.name.size()));
    // 12 bytes: 2 for the tag, 2 for the length and 8 for the offset.
    put16(directory, zip64 ? 12 : 0);  // extra field length
    put16(directory, 0);               // no comment
    put16(directory, 0);               // disk number
    put16(directory, 0);               // internal attributes
    put32(directory, kUnixRegularFile0644);
    // All ones tells a reader to take the offset from the extra field that follows the name.
    put32(directory, zip64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(entry.offset));
    directory += entry.name;
    if (zip64) {
      put16(directory, 0x0001);  // ZIP64 extended information: the local header's offset only
      put16(directory, 8);
      put64(directory, entry.offset);
    }
  }
  const std::uint64_t directory_size = directory.size();
  const std::uint64_t count = written_.size();
  // 0xFFFF in the count field is itself the ZIP64 marker, so 65535 entries already need the larger
  // record, while 65534 do not.
  const bool zip64_end = count >= 0xFFFF || directory_offset >= zip64_from_ || directory_size >= zip64_from_;
  std::string end;
  if (zip64_end) {
    const std::uint64_t record_offset = directory_offset + directory_size;
    put32(end, 0x06064b50);
    // Leaves out the signature and this field: 2 + 2 + 4 + 4 and four fields of 8 make 44.
    put64(end, 44);  // size of the rest of this record
    put16(end, kMadeByUnix | 45);
    put16(end, 45);
    put32(end, 0);
    put32(end, 0);
    put64(end, count);
    put64(end, count);
    put64(end, directory_size);
    put64(end, directory_offset);
    put32(end, 0x07064b50);  // locator
    put32(end, 0);
    // The locator leads a reader that starts from the end of the archive back to the ZIP64 record,
    // which stands directly behind the directory.
    put64(end, record_offset);
    put32(end, 1);
  }
  put32(end, 0x06054b50);
  put16(end, 0);
  put16(end, 0);
  // Once the ZIP64 record exists, all four fields carry the marker, even those whose value would
  // fit.
  put16(end, zip64_end ? 0xFFFF : static_cast<std::uint16_t>(count));
  put16(end, zip64_end ? 0xFFFF : static_cast<std::uint16_t>(count));
  put32(end, zip64_end ? 0xFFFFFFFFu : static_cast<std::uint32_t>(directory_size));
  put32(end, zip64_end ? 0xFFFFFFFFu : static_cast<std::uint32_t>(directory_offset));
  put16(end, 0);  // no comment
  return put(directory + end);
}

}  // namespace plenatrix
