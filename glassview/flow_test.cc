/*
 * Checks the bytes of the fence and continuous updates messages, the flags of a fence's answer,
 * and the timing rules for a silent link. All of it runs on plain values and buffers, with no
 * client or server.
 */
#include "flow.h"

#include <gtest/gtest.h>

#include <vector>

#include "link_watch.h"

namespace {

std::vector<uint8_t> bytes(const uint8_t *p, size_t n) { return {p, p + n}; }

TEST(Fence, IsWrittenWithFlagsAndPayload) {
  uint8_t out[9 + fence_payload_most];
  const uint8_t payload[] = {7, 8};
  // The buffer is read inside bytes, after write_fence has filled it as an argument. Flag bit 31
  // gives the 0x80 and bit 0 the 1; the 2 is the payload's length.
  EXPECT_EQ(bytes(out, write_fence(out, fence_request | fence_block_before, payload, 2)),
            (std::vector<uint8_t>{248, 0, 0, 0, 0x80, 0, 0, 1, 2, 7, 8}));
  EXPECT_EQ(bytes(out, write_fence(out, 0, nullptr, 0)),
            (std::vector<uint8_t>{248, 0, 0, 0, 0, 0, 0, 0, 0}));
  // A payload beyond the limit is cut to it.
  uint8_t long_payload[100] = {};
  EXPECT_EQ(write_fence(out, 0, long_payload, sizeof long_payload), 9 + fence_payload_most);
  EXPECT_EQ(out[8], fence_payload_most);
}

TEST(Fence, AnswerKeepsTheKnownFlagsWithoutTheRequest) {
  const std::pair<uint32_t, uint32_t> cases[] = {
      {fence_request, 0},
      {fence_request | fence_block_before, fence_block_before},
      {fence_request | fence_block_after | fence_sync_next, fence_block_after | fence_sync_next},
      {fence_request | 1u << 8 | fence_block_before, fence_block_before},  // unknown bits go
  };
  for (const auto &[requested, answer] : cases)
    EXPECT_EQ(fence_answer_flags(requested), answer) << std::hex << requested;
}

TEST(ContinuousUpdates, EnableMessageCoversTheArea) {
  uint8_t out[10];
  // Each 16-bit field goes high byte first: 1024 is 4, 0 and 768 is 3, 0.
  EXPECT_EQ(bytes(out, write_enable_continuous_updates(out, true, 0, 0, 1024, 768)),
            (std::vector<uint8_t>{150, 1, 0, 0, 0, 0, 4, 0, 3, 0}));
  EXPECT_EQ(bytes(out, write_enable_continuous_updates(out, false, 1, 2, 3, 4)),
            (std::vector<uint8_t>{150, 0, 0, 1, 0, 2, 0, 3, 0, 4}));
}

TEST(LinkWatch, AsksASilentServerAndGivesUpOnOneThatDoesNotAnswer) {
  constexpr gint64 s = G_TIME_SPAN_SECOND;
  // Times are in microseconds, and an asked_at of 0 stands for not asked yet. An answer shows as a
  // last_heard later than asked_at, which starts the 10 s of silence afresh: heard at 112, the
  // server is asked again at 122.
  struct row {
    gint64 last_heard, asked_at, now;
    link_step step;
  } rows[] = {
      {100 * s, 0, 105 * s, link_step::wait},
      {100 * s, 0, 110 * s, link_step::ask},  // silent for 10 s
      {100 * s, 110 * s, 115 * s, link_step::wait},
      {100 * s, 110 * s, 125 * s, link_step::lost},  // no answer in 15 s
      {112 * s, 110 * s, 120 * s, link_step::wait},  // answered
      {112 * s, 110 * s, 122 * s, link_step::ask},
  };
  for (const row &r : rows)
    EXPECT_EQ(next_link_step(r.last_heard, r.asked_at, r.now), r.step)
        << r.last_heard << " " << r.asked_at << " " << r.now;
}

}  // namespace
