// A small ZIP writer for the archive tests and the benchmark: stored and
// raw-DEFLATE members (zlib's deflate), and switches that forge what a
// hostile archive could say (CRC, flags, method, sizes, local offset, the
// name in the directory, the record count and directory place, trailing
// bytes), so each check of the reader can be reached on its own.
#pragma once
#include <zlib.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace zip_test {

// Raw DEFLATE (no zlib header) of data at a zlib level and strategy.
inline std::string deflate_raw(const std::string& data, int level = 6, int strategy = Z_DEFAULT_STRATEGY) {
  z_stream z{};
  if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, strategy) != Z_OK) throw std::runtime_error("deflateInit2");
  std::string out(deflateBound(&z, uLong(data.size())) + 16, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = uInt(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = uInt(out.size());
  const int r = deflate(&z, Z_FINISH);
  deflateEnd(&z);
  if (r != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(z.total_out);
  return out;
}

// zlib's own raw inflate of a stream, to size bytes at most (empty on error).
inline std::optional<std::string> inflate_raw(const std::string& stream, size_t size) {
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) return std::nullopt;
  std::string out(size + 1, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
  z.avail_in = uInt(stream.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = uInt(out.size());
  const int r = inflate(&z, Z_FINISH);
  inflateEnd(&z);
  if (r != Z_STREAM_END) return std::nullopt;
  out.resize(z.total_out);
  return out;
}

inline uint32_t crc_of(const std::string& data) {
  return uint32_t(crc32(0, reinterpret_cast<const Bytef*>(data.data()), uInt(data.size())));
}

struct Member {
  std::string name;
  std::string data;
  bool deflate = true;
  int level = 6;
  // Forgeries; unset fields are written truthfully.
  std::optional<std::string> payload;  // bytes stored in place of the encoded data
  std::optional<uint32_t> crc;
  std::optional<uint16_t> flags;
  std::optional<uint16_t> method;
  std::optional<uint32_t> compressed_size;
  std::optional<uint32_t> uncompressed_size;
  std::optional<uint32_t> local_offset;
  std::optional<std::string> central_name;  // the directory's name differs from the local one
  std::optional<uint16_t> central_name_length;
  uint32_t external_attributes = 0;        // high 16 bits: the Unix mode
  bool corrupt_local_signature = false;
};

struct Options {
  std::optional<uint16_t> records;
  std::optional<uint32_t> directory_offset;
  std::optional<uint32_t> directory_size;
  std::string comment;
  std::string trailing;                   // bytes after the end record
  bool corrupt_first_record_signature = false;
  size_t drop_directory_tail = 0;         // bytes cut from the end of the directory
};

inline void put16(std::string& s, uint32_t v) {
  s += char(v & 0xFF);
  s += char((v >> 8) & 0xFF);
}
inline void put32(std::string& s, uint32_t v) {
  put16(s, v & 0xFFFF);
  put16(s, v >> 16);
}

inline std::string archive(const std::vector<Member>& members, const Options& options = {}) {
  std::string out, directory;
  for (const Member& m : members) {
    const std::string encoded = m.payload ? *m.payload : m.deflate ? deflate_raw(m.data, m.level) : m.data;
    const uint16_t method = m.method ? *m.method : m.deflate ? 8 : 0;
    const uint32_t crc = m.crc ? *m.crc : crc_of(m.data);
    const uint32_t csize = m.compressed_size ? *m.compressed_size : uint32_t(encoded.size());
    const uint32_t usize = m.uncompressed_size ? *m.uncompressed_size : uint32_t(m.data.size());
    const uint16_t flags = m.flags ? *m.flags : 0;
    const uint32_t local = uint32_t(out.size());
    put32(out, m.corrupt_local_signature ? 0x04034b51 : 0x04034b50);
    put16(out, 20);
    put16(out, flags);
    put16(out, method);
    put32(out, 0);  // time and date
    put32(out, crc);
    put32(out, csize);
    put32(out, usize);
    put16(out, uint32_t(m.name.size()));
    put16(out, 0);
    out += m.name;
    out += encoded;

    const std::string& cname = m.central_name ? *m.central_name : m.name;
    put32(directory, 0x02014b50);
    put16(directory, 0x031E);  // made by: Unix
    put16(directory, 20);
    put16(directory, flags);
    put16(directory, method);
    put32(directory, 0);
    put32(directory, crc);
    put32(directory, csize);
    put32(directory, usize);
    put16(directory, m.central_name_length ? *m.central_name_length : uint32_t(cname.size()));
    put16(directory, 0);  // extra
    put16(directory, 0);  // comment
    put16(directory, 0);  // disk
    put16(directory, 0);  // internal attributes
    put32(directory, m.external_attributes);
    put32(directory, m.local_offset ? *m.local_offset : local);
    directory += cname;
  }
  if (options.corrupt_first_record_signature && !directory.empty()) directory[0] = 'X';
  if (options.drop_directory_tail) directory.resize(directory.size() - options.drop_directory_tail);
  const uint32_t directory_offset = uint32_t(out.size());
  out += directory;
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  const uint16_t records = options.records ? *options.records : uint16_t(members.size());
  put16(out, records);
  put16(out, records);
  put32(out, options.directory_size ? *options.directory_size : uint32_t(directory.size()));
  put32(out, options.directory_offset ? *options.directory_offset : directory_offset);
  put16(out, uint32_t(options.comment.size()));
  out += options.comment;
  out += options.trailing;
  return out;
}

}  // namespace zip_test
