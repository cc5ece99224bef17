// Reading and writing whole files in tests.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "core/atomic_file.hpp"

namespace test_support {

// The whole file; empty when it cannot be read.
inline std::string read_file(const std::filesystem::path& p) {
  return files::read_all(p).value_or("");
}

// Writes `bytes` as they are, making the folders above the file.
inline void write_file(const std::filesystem::path& p, std::string_view bytes) {
  if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace test_support
