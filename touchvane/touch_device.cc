#include "touch_device.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "state.h"

#ifdef __i386__
static_assert(sizeof(uinput_user_dev) == 1116,
              "the kernel reads a 1116-byte record on this platform");
#endif

namespace {

struct capability {
  unsigned long request;
  int argument;
};

// Consumers take the device for what it declares, so nothing beyond the two
// buttons and two axes; SYN needs no declaration.
constexpr std::array<capability, 6> capabilities = {{
    {UI_SET_EVBIT, EV_KEY},
    {UI_SET_KEYBIT, BTN_LEFT},
    {UI_SET_KEYBIT, BTN_RIGHT},
    {UI_SET_EVBIT, EV_ABS},
    {UI_SET_ABSBIT, ABS_X},
    {UI_SET_ABSBIT, ABS_Y},
}};

uinput_user_dev touch_device_record;  // written once before UI_DEV_CREATE

void fail(const char* what) {
  std::perror(what);
  std::exit(1);
}

}  // namespace

void fill_touch_device_record(uinput_user_dev& record, const calibration_data& calibration) {
  std::memset(&record, 0, sizeof record);
  std::strcpy(record.name, "touchvane");
  record.id.bustype = BUS_I8042;
  record.id.vendor = 0x0EEF;
  record.id.product = 0x0001;
  record.id.version = 0x0001;
  record.absmin[ABS_X] = calibration.xmin;
  record.absmax[ABS_X] = calibration.xmax;
  record.absmin[ABS_Y] = calibration.ymin;
  record.absmax[ABS_Y] = calibration.ymax;
}

int setup_touch_device(const char* path) {
  uinput_fd = open(path, O_WRONLY | O_NONBLOCK);
  if (uinput_fd < 0) fail("error: uinput");
  calibration_data calibration = read_calibration();
  for (const capability& c : capabilities) {
    if (ioctl(uinput_fd, c.request, c.argument) < 0) fail("error: ioctl");
  }
  fill_touch_device_record(touch_device_record, calibration);
  if (write(uinput_fd, &touch_device_record, sizeof touch_device_record) < 0) fail("error: write");
  if (ioctl(uinput_fd, UI_DEV_CREATE) < 0) fail("error: ioctl");
  return 0;
}
