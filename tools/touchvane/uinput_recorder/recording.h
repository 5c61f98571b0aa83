// The recording file that libuinput-recorder.so writes and uinput-decode
// reads.  Fixed-width fields only, so a recording made by a 32-bit daemon
// decodes on a 64-bit host and back; the sizes of the records the daemon
// passed travel in each "open" entry.
#pragma once

#include <cstdint>

constexpr uint32_t recording_magic = 0x43524955;  // "UIRC"

enum class op_kind : uint16_t { open = 1, ioctl = 2, write = 3, close = 4 };

// Where the emulated device stood when an operation was made; the decoder
// tells device records from events by it.
enum class device_phase : uint32_t { fresh = 0, described = 1, created = 2 };

// One operation on the emulated device, followed by `length` payload bytes:
// the path for open (after an open_sizes block), the bytes passed to write.
struct op_header {
  uint32_t magic;
  op_kind kind;
  uint16_t device;  // 1 for the first device opened by a process, ...
  uint32_t pid;
  int32_t result;     // what the call returned
  int32_t error;      // errno when result is negative, else 0
  uint32_t length;    // payload bytes that follow
  int64_t time_ns;    // CLOCK_MONOTONIC when the call was made
  uint64_t request;   // ioctl request; open flags; write: device_phase
  uint64_t argument;  // ioctl argument
};
static_assert(sizeof(op_header) == 48);

// Start of an open entry's payload.
struct open_sizes {
  uint32_t event_size;     // sizeof(input_event) in the recorded process
  uint32_t user_dev_size;  // sizeof(uinput_user_dev)
  uint32_t word_bits;      // 32 or 64
  uint32_t reserved;
};
static_assert(sizeof(open_sizes) == 16);
