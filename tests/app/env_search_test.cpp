/*
 * Builds throwaway folder trees and checks which .env path app_lib::find_env_file picks for a
 * working directory and an executable. The expected order is the working directory, up to three
 * parents, the Resources folder next to bin, then _up_ inside Resources.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "app/lib.hpp"

namespace fs = std::filesystem;

namespace {

// A tree: root/a/b/c/d (the working directory) and root/app/bin/marlix (the executable).
class EnvSearch : public ::testing::Test {
 protected:
  // The process id keeps test programs running side by side apart.
  fs::path root = fs::temp_directory_path() / ("envsearch-" + std::to_string(::getpid()));
  fs::path cwd = root / "a" / "b" / "c" / "d";
  fs::path exe = root / "app" / "bin" / "marlix";
  void SetUp() override {
    fs::remove_all(root);
    fs::create_directories(cwd);
    fs::create_directories(exe.parent_path());
  }
  void TearDown() override { fs::remove_all(root); }
  void touch(const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "X=1\n";
  }
};

TEST_F(EnvSearch, CandidatesInOrder) {
  struct Case {
    const char* name;
    std::vector<fs::path> files;
    std::optional<fs::path> want;
  };
  const fs::path res = root / "app" / "Resources";
  // From root/a/b/c/d the parents are c, b and a, so root/a/.env is the third and root/.env the
  // fourth.
  const std::vector<Case> cases = {
      {"none anywhere", {}, std::nullopt},
      {"working directory wins over parent",
       {cwd / ".env", cwd.parent_path() / ".env"},
       cwd / ".env"},
      {"third parent is the last walked", {root / "a" / ".env"}, root / "a" / ".env"},
      {"fourth parent is not walked", {root / ".env"}, std::nullopt},
      {"resources folder", {res / ".env", res / "_up_" / ".env"}, res / ".env"},
      {"_up_ when resources has none", {res / "_up_" / ".env"}, res / "_up_" / ".env"},
      {"walk before resources",
       {cwd.parent_path() / ".env", res / ".env"},
       cwd.parent_path() / ".env"},
  };
  for (const auto& c : cases) {
    // Clears the files of the case before, which could otherwise win this one.
    SetUp();
    for (const auto& f : c.files) touch(f);
    EXPECT_EQ(app_lib::find_env_file(cwd, exe), c.want) << c.name;
  }
}

TEST_F(EnvSearch, AFolderNamedEnvEndsTheSearch) {
  // The folder counts as a hit, so the real file one level up is not reached.
  fs::create_directories(cwd / ".env");
  touch(cwd.parent_path() / ".env");
  EXPECT_EQ(app_lib::find_env_file(cwd, exe), cwd / ".env");
}

TEST_F(EnvSearch, StopsAtTheRootAndWithoutExecutable) {
  // The parent of "/" is "/" itself, so the walk needs an end of its own.
  EXPECT_EQ(app_lib::find_env_file("/", std::nullopt), std::nullopt);
}

}  // namespace
