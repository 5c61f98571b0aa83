#include "mouse.h"

#include <signal.h>

#include <array>
#include <cstdlib>
#include <deque>

#include "words.h"

namespace {

enum class mouse_kind { not_configured, absent, present };

struct scripted_reply {
  std::vector<uint8_t> answer;
  long times;  // -1: until changed
};

constexpr uint8_t ack = 0xFA;
constexpr uint8_t get_device_id = 0xF2;
constexpr std::array<uint8_t, 8> panel_handshake = {0xF5, 0xF3, 0x0A, 0xF3, 0x64, 0xF3, 0xC8, 0xF4};

mouse_kind kind = mouse_kind::not_configured;
uint8_t device_id = 0x00;                              // answer to 0xF2 after 0xFA
std::array<std::deque<scripted_reply>, 256> scripted;  // per command byte
size_t handshake_position = 0;  // handshake bytes received in a row, 0 between handshakes
bool parameter_next = false;    // the last command takes a parameter byte
int signal_command = -1;        // signal-on: the command byte, -1 when none
pid_t signal_target = 0;        // signal-on: the process to signal

// The panel's bytes come in one run (the daemon writes the handshake from
// one place, start to end), always beginning with 0xF5, which the mouse is
// never sent.
bool panel_takes(uint8_t byte) {
  if (byte == panel_handshake[0]) {
    handshake_position = 1;
    return true;
  }
  if (handshake_position > 0 && byte == panel_handshake[handshake_position]) {
    if (++handshake_position == panel_handshake.size()) handshake_position = 0;
    return true;
  }
  handshake_position = 0;
  return false;
}

std::vector<uint8_t> default_answer(uint8_t command) {
  if (command == get_device_id) return {ack, device_id};
  return {ack};
}

std::vector<uint8_t> answer_to_command(uint8_t command) {
  std::deque<scripted_reply>& replies = scripted[command];
  if (replies.empty()) return default_answer(command);
  std::vector<uint8_t> answer = replies.front().answer;
  if (replies.front().times > 0 && --replies.front().times == 0) replies.pop_front();
  return answer;
}

}  // namespace

bool mouse_configured() { return kind != mouse_kind::not_configured; }

bool configure_mouse(const std::string& name) {
  if (name == "none") {
    kind = mouse_kind::absent;
    return true;
  }
  if (!parse_byte(name, &device_id)) return false;
  kind = mouse_kind::present;
  return true;
}

bool script_mouse_reply(const std::vector<std::string>& words) {
  uint8_t command;
  if (words.size() < 3 || words.size() > 4 || !parse_byte(words[1], &command)) return false;
  long times = -1;
  if (words.size() == 4) {
    char* end;
    times = std::strtol(words[3].c_str(), &end, 10);
    if (*end != '\0' || times < 1) return false;
  }
  if (words[2] == "default") {
    scripted[command].clear();
    return true;
  }
  scripted_reply reply = {{}, times};
  if (!parse_answer(words[2], &reply.answer)) return false;
  // A standing answer replaces what was scripted; counted ones queue up.
  if (times < 0) scripted[command].clear();
  scripted[command].push_back(reply);
  return true;
}

bool signal_on_command(const std::vector<std::string>& words) {
  uint8_t command;
  if (words.size() != 3 || !parse_byte(words[1], &command)) return false;
  char* end;
  long pid = std::strtol(words[2].c_str(), &end, 10);
  if (*end != '\0' || pid <= 0) return false;
  signal_command = command;
  signal_target = pid_t(pid);
  return true;
}

bool mouse_takes(uint8_t byte, std::vector<uint8_t>* answer) {
  if (kind == mouse_kind::not_configured || panel_takes(byte)) return false;
  if (kind == mouse_kind::absent) return true;
  if (parameter_next) {
    parameter_next = false;
    answer->push_back(ack);
    return true;
  }
  if (byte == signal_command) {
    signal_command = -1;
    kill(signal_target, SIGUSR1);
  }
  std::vector<uint8_t> reply = answer_to_command(byte);
  // Set sample rate and set resolution take a parameter, once accepted.
  parameter_next = (byte == 0xF3 || byte == 0xE8) && !reply.empty() && reply[0] != 0xFE;
  answer->insert(answer->end(), reply.begin(), reply.end());
  return true;
}

bool reports_held() { return mouse_configured() && handshake_position > 0; }

bool movement_packet(long dx, long dy, const std::string& buttons, std::vector<uint8_t>* packet) {
  if (dx < -255 || dx > 255 || dy < -255 || dy > 255) return false;
  uint8_t flags = 0x08;
  for (char c : buttons) {
    if (c == 'l')
      flags |= 0x01;
    else if (c == 'r')
      flags |= 0x02;
    else if (c == 'm')
      flags |= 0x04;
    else if (c != '-')
      return false;
  }
  if (dx < 0) flags |= 0x10;
  if (dy < 0) flags |= 0x20;
  *packet = {flags, uint8_t(dx & 0xFF), uint8_t(dy & 0xFF)};
  return true;
}
