#include "stubs/exestub/tag_block.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/exestub/tag_image.h"

namespace {

// Memory whose last readable byte is followed by a no-access page: bytes
// placed flush against it crash the test on any read past their end.
class GuardedBuffer {
 public:
  explicit GuardedBuffer(size_t capacity) {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    const size_t page = info.dwPageSize;
    readable_ = (capacity + page - 1) / page * page;
    base_ = static_cast<uint8_t*>(
        VirtualAlloc(nullptr, readable_ + page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    DWORD old = 0;
    if (base_) VirtualProtect(base_ + readable_, page, PAGE_NOACCESS, &old);
  }
  ~GuardedBuffer() {
    if (base_) VirtualFree(base_, 0, MEM_RELEASE);
  }
  GuardedBuffer(const GuardedBuffer&) = delete;
  GuardedBuffer& operator=(const GuardedBuffer&) = delete;

  bool ok() const { return base_ != nullptr; }
  // Copies the first |size| bytes of |bytes| so that they end at the guard
  // page and returns where they start.
  const uint8_t* Place(const std::vector<uint8_t>& bytes, size_t size) {
    uint8_t* start = base_ + readable_ - size;
    if (size) memcpy(start, bytes.data(), size);
    return start;
  }

 private:
  uint8_t* base_ = nullptr;
  size_t readable_ = 0;
};

std::string TagOf(const uint8_t* data, size_t size) {
  size_t offset = 0;
  size_t length = 0;
  if (!FindTag(data, size, &offset, &length)) return "<none>";
  return std::string(reinterpret_cast<const char*>(data) + offset, length);
}

TEST(FindTagTest, EveryTruncationOfATaggedImageHasNoTag) {
  TagImage layout;
  layout.block = ShortBlock("brand=ABCD");
  const std::vector<uint8_t> image = BuildTagImage(layout);
  layout.is64 = true;
  layout.content_length = 0x1234;
  layout.block = LongBlock(5, "hello");
  const std::vector<uint8_t> image64 = BuildTagImage(layout);

  GuardedBuffer buffer(image64.size());
  ASSERT_TRUE(buffer.ok());
  struct Case {
    const char* what;
    const std::vector<uint8_t>& image;
    const char* tag;
  } cases[] = {{"32-bit image", image, "brand=ABCD"}, {"64-bit image", image64, "hello"}};
  for (const Case& c : cases) {
    // The sizes at which a tag was found although the image was cut.
    std::string found_at;
    for (size_t size = 0; size < c.image.size(); ++size) {
      if (TagOf(buffer.Place(c.image, size), size) != "<none>") {
        found_at += " " + std::to_string(size);
      }
    }
    EXPECT_EQ("", found_at) << c.what << ": a tag in the image cut to these sizes";
    EXPECT_EQ(c.tag, TagOf(buffer.Place(c.image, c.image.size()), c.image.size())) << c.what;
  }
}

TEST(FindTagTest, NullDataAndUntouchedOutputs) {
  size_t offset = 7;
  size_t length = 9;
  EXPECT_FALSE(FindTag(nullptr, 100, &offset, &length));
  const std::vector<uint8_t> unsigned_image = BuildTagImage(TagImage{false, kTestPeOffset, 0});
  EXPECT_FALSE(FindTag(unsigned_image.data(), unsigned_image.size(), &offset, &length));
  EXPECT_EQ(7u, offset);
  EXPECT_EQ(9u, length);
}

// Offsets near 2^32 must not wrap around to small ones, even where size_t
// has 32 bits: the sums are taken in 64 bits.
TEST(FindTagTest, OffsetsNearTheTopOfTheRangeHaveNoTag) {
  for (uint32_t pe : {0xFFFFFFFFu, 0xFFFFFFFCu, 0xFFFFFF80u, 0x80000000u}) {
    TagImage layout;
    layout.pe_offset = pe;
    layout.block = ShortBlock("x");
    const std::vector<uint8_t> image = BuildTagImage(layout);
    EXPECT_EQ("<none>", TagOf(image.data(), image.size())) << std::hex << pe;
  }
  for (uint32_t table : {0xFFFFFFFFu, 0xFFFFFFF8u, 0xFFFFFFF4u, 0xFFFF0000u}) {
    TagImage layout;
    layout.cert_table = table;
    layout.block = ShortBlock("x");
    const std::vector<uint8_t> image = BuildTagImage(layout);
    EXPECT_EQ("<none>", TagOf(image.data(), image.size())) << std::hex << table;
  }
}

// Random damage to the fields the search follows: whatever it finds must lie
// inside the data, and nothing past the end may be read (guard page).
TEST(FindTagTest, DamagedImagesNeverReadPastTheEnd) {
  std::vector<std::vector<uint8_t>> seeds;
  std::vector<std::vector<size_t>> fields;
  for (bool is64 : {false, true}) {
    for (uint32_t l : {0x20u, 0x1234u}) {
      TagImage layout;
      layout.is64 = is64;
      layout.content_length = l;
      layout.block = l == 0x20 ? ShortBlock("brand=XYZ") : LongBlock(3, "abc");
      seeds.push_back(BuildTagImage(layout));
      const size_t block = kTestCertTable + ((12 + l + 7) & ~7u);
      fields.push_back({0, 1, 0x3C, kTestPeOffset, kTestPeOffset + 0x18,
                        kTestPeOffset + (is64 ? kCertEntry64 : kCertEntry32), kTestCertTable + 8,
                        kTestCertTable + 10, block, block + 4, block + 6});
    }
  }
  size_t capacity = 0;
  for (const auto& s : seeds) capacity = s.size() > capacity ? s.size() : capacity;
  GuardedBuffer buffer(capacity);
  ASSERT_TRUE(buffer.ok());

  uint32_t state = 12345;  // fixed seed: every run tries the same inputs
  auto next = [&state]() {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  };
  int found = 0;
  std::string outside;  // rounds whose tag lay outside the data
  for (int round = 0; round < 20000; ++round) {
    const size_t which = next() % seeds.size();
    std::vector<uint8_t> image = seeds[which];
    for (uint32_t n = 1 + next() % 3; n; --n) {
      const size_t at = fields[which][next() % fields[which].size()] + next() % 4;
      uint32_t value = next();
      switch (next() % 4) {
        case 0: value = 0xFFFFFFFFu - next() % 16; break;
        case 1: value = static_cast<uint32_t>(image.size()) - next() % 16; break;
        case 2: value %= 0x100; break;
        default: break;
      }
      if (at + 4 <= image.size()) PutLe32(&image, at, value);
    }
    const size_t size = next() % 3 == 0 ? next() % (image.size() + 1) : image.size();
    const uint8_t* data = buffer.Place(image, size);
    size_t offset = 0;
    size_t length = 0;
    if (FindTag(data, size, &offset, &length)) {
      ++found;
      if (offset > size || length > size - offset) {
        outside += " " + std::to_string(round);
      }
    }
  }
  EXPECT_EQ("", outside) << "rounds whose tag lies outside the data";
  // Some damage leaves the tag where it was; the run must have seen both.
  EXPECT_GT(found, 0);
}

}  // namespace
