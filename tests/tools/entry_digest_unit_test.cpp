// The digest check compares index sets with: blind to order, sensitive to every field.
#include <gtest/gtest.h>

#include "entry_digest.h"

namespace vexodb_test {
namespace {

using vexodb_cli::Digest;
using vexodb_cli::KeyPrefix;

KeyPrefix Key(const char* text) {
  KeyPrefix p;
  for (int i = 0; i < 6 && text[i] != 0; ++i) p.unit[i] = static_cast<unsigned char>(text[i]);
  return p;
}

struct Entry {
  uint32_t id;
  int bucket;
  const char* key;
};

Digest Of(const std::vector<Entry>& entries) {
  Digest d;
  for (const Entry& e : entries) d.Add(e.id, e.bucket, Key(e.key));
  return d;
}

TEST(Digest, IsBlindToOrderAndSeesEveryField) {
  const std::vector<Entry> base = {{2062, 'B', "Birchw"}, {2151, 'B', "Birchw"}, {2304, 256, "ABC"}};
  EXPECT_TRUE(Of(base) == Of({base[2], base[0], base[1]}));
  const std::vector<std::vector<Entry>> changed = {
      {{2063, 'B', "Birchw"}, base[1], base[2]},  // id
      {{2062, 'C', "Birchw"}, base[1], base[2]},  // bucket
      {{2062, 'B', "Birchx"}, base[1], base[2]},  // last key unit
      {{2062, 'B', "Birch"}, base[1], base[2]},   // a shorter key
      {base[0], base[1]},                         // an entry missing
      {base[0], base[1], base[2], base[2]},       // an entry twice
      {base[0], base[0], base[2]},                // one entry in place of another
  };
  for (size_t i = 0; i < changed.size(); ++i) EXPECT_TRUE(Of(base) != Of(changed[i])) << i;
}

}  // namespace
}  // namespace vexodb_test
