/*
 * Builds the touch pointer in the order uinput needs: open, declare the capabilities, write the
 * device record, create. The one descriptor in touch_pointer carries all of this and then the
 * events, until the teardown destroys the device. A failed request or write ends the process
 * through fatal; open_touch_device alone hands its failure back to the caller.
 */
#include "touch_device.h"

#include <fcntl.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "config_report.h"
#include "fatal.h"

uinput_pointer touch_pointer = {-1, false};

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

constexpr input_event syn_event = pointer_event(EV_SYN, SYN_REPORT, 0);  // ends every frame

uinput_user_dev touch_device_record;  // written once before UI_DEV_CREATE

void write_touch_event(const input_event& event) {
  if (pointer_write(touch_pointer, event) < 0) fatal("error: write");
}

}  // namespace

// The memset also leaves fuzz and flat at 0 for both axes, so only their ranges come from the
// calibration.
void fill_touch_device_record(uinput_user_dev& record, const calibration_data& calibration) {
  std::memset(&record, 0, sizeof record);
  std::strcpy(record.name, touch_device_name);
  record.id.bustype = BUS_I8042;
  record.id.vendor = 0x0EEF;
  record.id.product = 0x0001;
  record.id.version = 0x0001;
  record.absmin[ABS_X] = calibration.xmin;
  record.absmax[ABS_X] = calibration.xmax;
  record.absmin[ABS_Y] = calibration.ymin;
  record.absmax[ABS_Y] = calibration.ymax;
}

bool open_touch_device(const char* path) {
  return pointer_open(touch_pointer, path, O_WRONLY | O_NONBLOCK);
}

void create_touch_device() {
  calibration_data calibration = read_calibration();
  for (const capability& c : capabilities) {
    if (!pointer_request(touch_pointer, c.request, c.argument)) fatal("error: ioctl");
  }
  // The record has to be written before UI_DEV_CREATE, which the kernel refuses without one.
  fill_touch_device_record(touch_device_record, calibration);
  if (pointer_describe(touch_pointer, touch_device_record) < 0) {
    // The kernel answers EINVAL to a reversed range, say xmin 1900 with xmax 100. errno is kept
    // across calibration_maps, whose own calls may change it, and put back for fatal.
    int error_number = errno;
    if (error_number == EINVAL) calibration_maps(calibration);  // says which edges
    errno = error_number;
    fatal("error: write");
  }
  if (!pointer_create(touch_pointer)) fatal("error: ioctl");
}

void setup_touch_device(const char* path) {
  if (!open_touch_device(path)) fatal("error: uinput");
  create_touch_device();
}

void write_touch_events(std::initializer_list<input_event> records) {
  for (const input_event& record : records) write_touch_event(record);
}

void write_touch_frame(std::initializer_list<input_event> records) {
  write_touch_events(records);
  // Readers take the events up to SYN_REPORT as one update, so it must come last.
  write_touch_event(syn_event);
}

void destroy_touch_device() {
  if (!pointer_destroy(touch_pointer)) fatal("error: ioctl");
  pointer_close(touch_pointer);
}
