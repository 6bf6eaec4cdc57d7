// The formats behind one call, and the image written to the host.

#include "flux_writer.h"

#include <fstream>
#include <stdexcept>

namespace mkflux {

namespace {

// One file, moved in: a braced list would copy a capture of tens of megabytes.
std::vector<flux_file> single(std::vector<uint8_t> bytes) {
  std::vector<flux_file> files(1);
  files.front().bytes = std::move(bytes);
  return files;
}

}  // namespace

// Options and image size are checked by the encoders, whose exceptions pass through. KryoFlux
// already returns a list, one file per track, so it needs no wrapping.
std::vector<flux_file> encode_flux(flux_format format, const pc_geometry& geometry, std::span<const uint8_t> image,
                                   const flux_options& options) {
  switch (format) {
    case flux_format::scp:
      return single(encode_scp(geometry, image, options));
    case flux_format::hfe_v1:
      return single(encode_hfe(geometry, image, options, 1));
    case flux_format::hfe_v3:
      return single(encode_hfe(geometry, image, options, 3));
    case flux_format::kryoflux:
      return encode_kryoflux(geometry, image, options);
  }
  // Reached only by a value cast into flux_format from outside its enumerators.
  throw std::invalid_argument("no such flux format");
}

namespace {

void write_file(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes what is still buffered, so a full disk may show only here; the test must come
  // after it. A failed open also ends at that test, since write does nothing on a failed stream.
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

void write_flux(flux_format format, const pc_geometry& geometry, std::span<const uint8_t> image,
                const flux_options& options, const std::filesystem::path& path) {
  if (format != flux_format::kryoflux) {
    write_file(path, encode_flux(format, geometry, image, options).front().bytes);
    return;
  }
  std::error_code error;
  // A folder that already exists is no error here.
  std::filesystem::create_directories(path, error);
  if (error) throw std::runtime_error("cannot make the folder " + path.string() + ": " + error.message());
  // The range is evaluated first: every track is encoded before a file is written, so bad options
  // leave no stream files, though the folder is already made.
  for (const auto& file : encode_kryoflux(geometry, image, options)) write_file(path / file.name, file.bytes);
}

}  // namespace mkflux
