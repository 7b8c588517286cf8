// Event identifiers: the doubling rule modulo 2^63 - 165 and its seed.
#include "library/rpcz/event_id_generator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <unordered_set>

namespace {

using rpcz::event_id_generator;

constexpr uint64_t kModulus = 9223372036854775643ULL;  // 2^63 - 165

// Doubles state modulo 2^64 and then reduces by kModulus. For a state of 2^63 or more, subtracting
// 2^63 first gives the same product modulo 2^64: 2^63+5 doubles to 10.
uint64_t expectedNext(uint64_t state) {
  const uint64_t half = uint64_t{1} << 63;
  const uint64_t doubledMod2To64 = state >= half ? (state - half) * 2 : state * 2;
  return doubledMod2To64 % kModulus;
}

TEST(EventId, ModulusIsTwoToTheSixtyThreeMinus165) {
  EXPECT_EQ(event_id_generator::kModulus, (uint64_t{1} << 63) - 165);
  EXPECT_EQ(event_id_generator::kModulus, kModulus);
}

TEST(EventId, NextFollowsTheRule) {
  const uint64_t starts[] = {1,
                             2,
                             kModulus - 1,
                             kModulus,
                             kModulus + 1,
                             (uint64_t{1} << 63) - 1,
                             (uint64_t{1} << 63) + 5,  // doubling wraps past 2^64
                             0xFFFFFFFFFFFFFFFFULL,
                             0x123456789ABCDEF0ULL};
  // Each start is followed for 100 steps, checking both get_next and state against the rule.
  for (uint64_t start : starts) {
    SCOPED_TRACE(start);
    event_id_generator ids(start);
    uint64_t state = start;
    for (int i = 0; i < 100; ++i) {
      state = expectedNext(state);
      ASSERT_EQ(ids.get_next(), state);
      ASSERT_EQ(ids.state(), state);
    }
  }
  EXPECT_EQ(event_id_generator(1).get_next(), 2u);
  // kModulus-1 doubles to 2·kModulus-2, which reduces to kModulus-2.
  EXPECT_EQ(event_id_generator(kModulus - 1).get_next(), kModulus - 2);
  // 2 * (2^64 - 1) mod 2^64 = 2^64 - 2, then reduced.
  EXPECT_EQ(event_id_generator(0xFFFFFFFFFFFFFFFFULL).get_next(), (0xFFFFFFFFFFFFFFFEULL) % kModulus);
}

TEST(EventId, SeedIsTheStateAddressShiftedPlusThePid) {
  int anything = 0;
  const uint64_t address = reinterpret_cast<uintptr_t>(&anything);
  // The shift drops the address's top 32 bits: 0xFFFFFFFF00000001 shifted left by 32 leaves 2^32,
  // and the pid 7 is added.
  EXPECT_EQ(event_id_generator::initial_state(&anything, 1234u), (address << 32) + 1234u);
  EXPECT_EQ(event_id_generator::initial_state(reinterpret_cast<const void*>(uintptr_t{0xFFFFFFFF00000001ULL}), 7u),
            (uint64_t{1} << 32) + 7u);
}

TEST(EventId, StaysBelowTheModulusAndDoesNotRepeatInALongRun) {
  event_id_generator ids;
  std::unordered_set<uint64_t> seen;
  // Reserving space up front keeps the set from rehashing during the million inserts.
  seen.reserve(1 << 20);
  // A million ids from the default seed must all be nonzero, below the modulus and distinct.
  for (int i = 0; i < 1000000; ++i) {
    const uint64_t id = ids.get_next();
    ASSERT_LT(id, kModulus);
    ASSERT_NE(id, 0u);
    ASSERT_TRUE(seen.insert(id).second) << "repeated after " << i << " ids";
  }
}

}  // namespace
