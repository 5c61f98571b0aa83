// Feeds arbitrary bytes as the configuration file to both readers.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "config.h"

namespace {

char path[] = "/tmp/touchvane-config-fuzz-XXXXXX";  // this run's configuration file
int file = -1;                                      // open on path, rewritten per input

void remove_file() { unlink(path); }

bool terminated(const char (&field)[1024]) { return std::memchr(field, '\0', sizeof field); }

// A path that changed from its default must have come from the file.
bool from_file(const char* value, const char* default_value, const uint8_t* data, size_t size) {
  return std::strcmp(value, default_value) == 0 || *value == '\0' ||
         memmem(data, size, value, std::strlen(value)) != nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  file = mkstemp(path);
  if (file < 0) std::abort();
  std::atexit(remove_file);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (ftruncate(file, 0) != 0 || pwrite(file, data, size, 0) != ssize_t(size)) std::abort();
  config_data config = read_config_file(path);
  calibration_data calibration = read_calibration_file(path);

  if (!terminated(config.serial_device) || !terminated(config.uinput_device)) std::abort();
  if (!from_file(config.serial_device, default_config.serial_device, data, size) ||
      !from_file(config.uinput_device, default_config.uinput_device, data, size))
    std::abort();
  if (std::memchr(data, '=', size) == nullptr) {
    if (std::memcmp(&config, &default_config, sizeof config) != 0) std::abort();
    if (std::memcmp(&calibration, &default_calibration, sizeof calibration) != 0) std::abort();
  }
  return 0;
}
