// Blocks of a track read one ahead: whatever happens between two blocks, each block holds the
// bytes of its place in the file, and a read that fails counts only when its block is taken.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/files.hpp"
#include "support/temp_dir.hpp"
#include "upload/block_reader.hpp"

namespace {

namespace fs = std::filesystem;

// One step on a reader with 4-byte blocks over the file "0123456789": take the next n bytes
// (expecting them, or "!" for an error), read n ahead, or seek to n; with a following file (see
// below) also give, take or look for it.
struct Step {
  char op;  // 'n' next, 'a' read ahead, 's' seek; 'f', 't', 'h' for the following file
  std::uint64_t n;
  std::string expected = {};
};

// Runs the steps on a reader; `following` is the file that 'f' gives.
void run(upload::BlockReader& reader, const std::vector<Step>& steps,
         const fs::path& following = {}) {
  for (const auto& s : steps) {
    if (s.op == 'f') {
      auto next = upload::InputFile::open(following);
      ASSERT_TRUE(next.has_value()) << next.error();
      EXPECT_EQ(reader.read_ahead_following(std::move(*next), s.n, 4), s.expected != "!");
    } else if (s.op == 't') {
      reader.take_following();
    } else if (s.op == 'h') {
      EXPECT_EQ(reader.has_following() ? "1" : "0", s.expected);
    } else if (s.op == 'a') {
      reader.read_ahead(s.n);
    } else if (s.op == 's') {
      ASSERT_TRUE(reader.seek(s.n).has_value());
    } else {
      auto block = reader.next(s.n);
      if (s.expected == "!") {
        ASSERT_FALSE(block.has_value());
        EXPECT_EQ(block.error(), "unexpected end of file");
      } else {
        ASSERT_TRUE(block.has_value()) << block.error();
        EXPECT_EQ(std::string(block->begin(), block->end()), s.expected);
      }
    }
  }
}

TEST(BlockReader, EachBlockHoldsTheBytesOfItsPlace) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const std::vector<Case> cases{
      {"read ahead block by block",
       {{'n', 4, "0123"}, {'a', 4}, {'n', 4, "4567"}, {'a', 2}, {'n', 2, "89"}}},
      {"no read ahead", {{'n', 4, "0123"}, {'n', 4, "4567"}, {'n', 2, "89"}}},
      {"a block of another size", {{'n', 4, "0123"}, {'a', 4}, {'n', 2, "45"}, {'n', 4, "6789"}}},
      {"read ahead twice", {{'n', 4, "0123"}, {'a', 4}, {'a', 4}, {'n', 4, "4567"}}},
      {"seek back after a read ahead", {{'n', 4, "0123"}, {'a', 4}, {'s', 1}, {'n', 4, "1234"}}},
      {"seek forward after a read ahead", {{'a', 4}, {'s', 6}, {'n', 4, "6789"}}},
      {"past the end, taken", {{'n', 4, "0123"}, {'n', 4, "4567"}, {'a', 4}, {'n', 4, "!"}}},
      {"past the end, never taken",
       {{'n', 4, "0123"}, {'n', 4, "4567"}, {'a', 4}, {'s', 8}, {'n', 2, "89"}}},
  };
  test_support::TempDir dir;
  const fs::path path = dir / "track.wav";
  test_support::write_file(path, "0123456789");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto file = upload::InputFile::open(path);
    ASSERT_TRUE(file.has_value()) << file.error();
    upload::BlockReader reader(4);
    reader.use(std::move(*file));
    run(reader, c.steps);
  }
}

TEST(BlockReader, TheFollowingFileIsTakenWithItsBlockOrDroppedWhole) {
  // 4-byte blocks; the file in use holds "0123456789", the following one "abcdefghij". Steps:
  // 'f' gives the following file from offset n (4 bytes read ahead; expected "!" when it is
  // refused), 't' takes it, 'h' asks whether one waits ("1" or "0"), and 'n', 'a', 's' as above.
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const std::vector<Case> cases{
      {"taken after the last block",
       {{'n', 4, "0123"},
        {'n', 4, "4567"},
        {'n', 2, "89"},
        {'f', 0},
        {'h', 0, "1"},
        {'t', 0},
        {'h', 0, "0"},
        {'n', 4, "abcd"},
        {'a', 4},
        {'n', 4, "efgh"}}},
      {"from an offset", {{'n', 4, "0123"}, {'f', 3}, {'t', 0}, {'n', 4, "defg"}}},
      {"taken, a block of another size", {{'f', 0}, {'t', 0}, {'n', 2, "ab"}, {'n', 4, "cdef"}}},
      {"taken, past its end", {{'f', 8}, {'t', 0}, {'n', 4, "!"}}},
      {"dropped by the next block of this file",
       {{'n', 4, "0123"}, {'f', 0}, {'n', 4, "4567"}, {'h', 0, "0"}}},
      {"dropped by a seek",
       {{'n', 4, "0123"}, {'a', 4}, {'f', 0}, {'s', 2}, {'h', 0, "0"}, {'n', 4, "2345"}}},
      {"dropped by a read ahead", {{'f', 0}, {'a', 4}, {'h', 0, "0"}, {'n', 4, "0123"}}},
      {"a second one replaces the first", {{'f', 0}, {'f', 5}, {'t', 0}, {'n', 4, "fghi"}}},
      {"an offset that cannot be sought",
       {{'f', ~std::size_t{0}, "!"}, {'h', 0, "0"}, {'n', 4, "0123"}}},
  };
  test_support::TempDir dir;
  test_support::write_file(dir / "track.wav", "0123456789");
  test_support::write_file(dir / "next.wav", "abcdefghij");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto file = upload::InputFile::open(dir / "track.wav");
    ASSERT_TRUE(file.has_value()) << file.error();
    upload::BlockReader reader(4);
    reader.use(std::move(*file));
    run(reader, c.steps, dir / "next.wav");
  }
}

TEST(BlockReader, TheBlockBeingSentStaysWhileTheNextIsRead) {
  // The block read ahead goes into the other buffer: the one given out last is still on its way.
  test_support::TempDir dir;
  const fs::path path = dir / "track.wav";
  test_support::write_file(path, "0123456789ab");
  auto file = upload::InputFile::open(path);
  ASSERT_TRUE(file.has_value()) << file.error();
  upload::BlockReader reader(4);
  reader.use(std::move(*file));
  auto first = reader.next(4);
  ASSERT_TRUE(first.has_value());
  reader.read_ahead(4);
  auto second = reader.next(4);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(std::string(first->begin(), first->end()), "0123");
  EXPECT_EQ(std::string(second->begin(), second->end()), "4567");
  reader.read_ahead(4);
  auto third = reader.next(4);
  ASSERT_TRUE(third.has_value());
  EXPECT_EQ(std::string(second->begin(), second->end()), "4567");
  EXPECT_EQ(std::string(third->begin(), third->end()), "89ab");
}

}  // namespace
