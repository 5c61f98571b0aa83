// The pass-through mouse's one process-wide record: the command transport's
// fields, the packet being assembled and what identification found.
#pragma once

#include <array>
#include <cstdint>

enum class mouse_state : uint8_t {
  setting_up = 0,  // psmouse_start cleared the record
  reporting = 1,   // enabled; packets are checked for pauses inside them
  stopped = 2,     // every byte is dropped
};

struct psmouse_data {
  const char* vendor_name;      // null until identified
  const char* model_name;       // null until identified; names the mouse in warnings
  unsigned char reply_buf[8];   // replies arrive from the highest used position down
  unsigned char packet_buf[8];  // the movement packet being assembled
  uint8_t replies_pending;      // reply bytes the running command still expects
  uint8_t packet_fill;          // bytes in packet_buf
  uint8_t protocol;             // index into protocol_names
  mouse_state state;
  uint8_t awaiting_ack;  // a written byte waits for its answer
  int8_t ack_result;     // answer to the last written byte: 0 none, 1 ack, -1 refused
  char full_name[64];
  int64_t last_byte_us;  // when the packet's last byte came (monotonic_us)
};

extern psmouse_data psmouse_record;

inline constexpr std::array<const char*, 8> protocol_names = {
    "None", "PS/2", "PS2++", "PS2T++", "GenPS/2", "ImPS/2", "ImExPS/2", "SynPS/2"};

// Reports per second and counts per inch asked of the mouse; nothing
// changes them.
inline constexpr uint32_t mouse_rate = 100;
inline constexpr int32_t mouse_resolution = 200;

// The extended protocols send a fourth byte, which is kept but not decoded.
inline int packet_length(uint8_t protocol) { return protocol >= 4 ? 4 : 3; }
