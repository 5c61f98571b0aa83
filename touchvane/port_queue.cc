#include "port_queue.h"

bool mouse_shares_port = false;
volatile sig_atomic_t loop_packet_data_to_come = 0;
volatile sig_atomic_t loop_packet_cut = 0;

namespace {

// Ten passes with a panel that keeps reporting at full speed fill far less;
// a panel that stops reporting on 0xF5 leaves a packet or two.
constexpr size_t queue_size = 4096;

unsigned char queue[queue_size];  // bytes queued_from .. queued_to are waiting
queued_as kinds[queue_size];      // what each of them was found to be
size_t queued_from = 0;           // next byte the loop takes
size_t queued_to = 0;             // where the next queued byte goes

}  // namespace

bool queue_port_byte(unsigned char byte, queued_as kind) {
  if (queued_to == queue_size) return false;
  kinds[queued_to] = kind;
  queue[queued_to++] = byte;
  return true;
}

bool port_queue_empty() { return queued_from == queued_to; }

size_t port_queue_mark() { return queued_to; }

void drop_queued_bytes_from(size_t mark) {
  if (mark >= queued_from && mark < queued_to) queued_to = mark;
}

bool take_queued_port_byte(unsigned char& byte, queued_as* kind) {
  if (queued_from == queued_to) {
    queued_from = queued_to = 0;
    return false;
  }
  if (kind != nullptr) *kind = kinds[queued_from];
  byte = queue[queued_from++];
  return true;
}
