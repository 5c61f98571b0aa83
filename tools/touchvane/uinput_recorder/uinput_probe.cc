// uinput-probe: runs a fixed set of uinput call sequences on a control
// device and prints what every call gave, so that the recorder's answers
// can be set beside the kernel's:
//
//   uinput-probe /dev/uinput                         # the kernel (a guest)
//   env LD_PRELOAD=.../libuinput-recorder.so UINPUT_RECORDER_PATH=/dev/uinput
//       UINPUT_RECORDER_FILE=/tmp/probe.rec uinput-probe /dev/uinput
//
// One line per call: "CASE: CALL = RESULT" with " errno N" after a failure.
// Each case opens the device afresh and closes it at its end.  Dynamically
// linked against libc alone, so that the recorder can be preloaded.
#include <fcntl.h>
#include <linux/uinput.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

const char* device_path;  // the control device under test
const char* case_name;    // the case being run, for each line

void report(const char* call, long result) {
  if (result < 0)
    printf("%s: %s = %ld errno %d\n", case_name, call, result, errno);
  else
    printf("%s: %s = %ld\n", case_name, call, result);
}

int open_device(int flags = O_WRONLY | O_NONBLOCK) {
  int fd = open(device_path, flags);
  report("open", fd < 0 ? -1 : 0);
  return fd;
}

void control(int fd, const char* call, unsigned long request, unsigned long argument = 0) {
  report(call, ioctl(fd, request, argument));
}

// A device record with one axis (ABS_X) from min to max, flat as given.
void write_record(int fd, const char* call, int min, int max, int flat = 0, size_t size = 0) {
  static uinput_user_dev record;
  memset(&record, 0, sizeof record);
  strcpy(record.name, "uinput-probe");
  record.id.bustype = BUS_VIRTUAL;
  record.absmin[ABS_X] = min;
  record.absmax[ABS_X] = max;
  record.absflat[ABS_X] = flat;
  report(call, write(fd, &record, size ? size : sizeof record));
}

// A device with a key and an axis, described but not created.
int described_device() {
  int fd = open_device();
  control(fd, "UI_SET_EVBIT EV_KEY", UI_SET_EVBIT, EV_KEY);
  control(fd, "UI_SET_KEYBIT BTN_LEFT", UI_SET_KEYBIT, BTN_LEFT);
  control(fd, "UI_SET_EVBIT EV_ABS", UI_SET_EVBIT, EV_ABS);
  control(fd, "UI_SET_ABSBIT ABS_X", UI_SET_ABSBIT, ABS_X);
  write_record(fd, "write record 0..100", 0, 100);
  return fd;
}

void close_device(int fd) { report("close", close(fd)); }

void axis_ranges() {
  // (min, max, flat): inverted, empty, zero-width, flat wider than the range.
  struct range {
    const char* name;
    int min, max, flat;
  };
  static constexpr range ranges[] = {{"inverted range", 500, 499, 0},
                                     {"empty range", 500, 500, 0},
                                     {"zero range", 0, 0, 0},
                                     {"flat beyond range", 0, 50, 51}};
  for (const range& r : ranges) {
    case_name = r.name;
    int fd = open_device();
    control(fd, "UI_SET_EVBIT EV_ABS", UI_SET_EVBIT, EV_ABS);
    control(fd, "UI_SET_ABSBIT ABS_X", UI_SET_ABSBIT, ABS_X);
    write_record(fd, "write record", r.min, r.max, r.flat);
    control(fd, "UI_DEV_CREATE", UI_DEV_CREATE);
    close_device(fd);
  }
}

void record_and_creation() {
  case_name = "short record";
  int fd = open_device();
  write_record(fd, "write record less a byte", 0, 100, 0, sizeof(uinput_user_dev) - 1);
  close_device(fd);

  case_name = "create without record";
  fd = open_device();
  control(fd, "UI_SET_EVBIT EV_KEY", UI_SET_EVBIT, EV_KEY);
  control(fd, "UI_DEV_CREATE", UI_DEV_CREATE);
  close_device(fd);

  case_name = "record twice, create twice";
  fd = described_device();
  write_record(fd, "write record again", 0, 200);
  control(fd, "UI_DEV_CREATE", UI_DEV_CREATE);
  control(fd, "UI_DEV_CREATE again", UI_DEV_CREATE);
  write_record(fd, "write record after creation", 0, 100);
  close_device(fd);

  case_name = "bits";
  fd = open_device();
  control(fd, "UI_SET_EVBIT EV_MAX+1", UI_SET_EVBIT, EV_MAX + 1);
  control(fd, "UI_SET_KEYBIT KEY_MAX+1", UI_SET_KEYBIT, KEY_MAX + 1);
  control(fd, "UI_SET_RELBIT REL_MAX", UI_SET_RELBIT, REL_MAX);
  close_device(fd);

  case_name = "read-only descriptor";
  fd = open_device(O_RDONLY | O_NONBLOCK);
  control(fd, "UI_SET_EVBIT EV_KEY", UI_SET_EVBIT, EV_KEY);
  write_record(fd, "write record", 0, 100);
  close_device(fd);
}

void after_creation() {
  case_name = "capabilities after creation";
  int fd = described_device();
  control(fd, "UI_DEV_CREATE", UI_DEV_CREATE);
  control(fd, "UI_SET_EVBIT EV_REL", UI_SET_EVBIT, EV_REL);
  control(fd, "UI_SET_KEYBIT BTN_RIGHT", UI_SET_KEYBIT, BTN_RIGHT);
  control(fd, "UI_SET_EVBIT EV_KEY again", UI_SET_EVBIT, EV_KEY);

  case_name = "event writes";
  input_event events[2];
  memset(events, 0, sizeof events);
  events[0].type = EV_KEY;
  events[0].code = BTN_LEFT;
  events[0].value = 1;
  events[1].type = EV_SYN;
  report("write one event", write(fd, events, sizeof events[0]));
  report("write two events", write(fd, events, sizeof events));
  report("write half an event", write(fd, events, sizeof events[0] / 2));
  report("write an event and a half", write(fd, events, sizeof events[0] * 3 / 2));
  report("write nothing", write(fd, events, 0));

  case_name = "destroy";
  control(fd, "UI_DEV_DESTROY", UI_DEV_DESTROY);
  control(fd, "UI_DEV_DESTROY again", UI_DEV_DESTROY);
  report("write an event after destruction", write(fd, events, sizeof events[0]));
  control(fd, "UI_SET_EVBIT EV_REL after destruction", UI_SET_EVBIT, EV_REL);
  close_device(fd);

  case_name = "destroy before creation";
  fd = open_device();
  control(fd, "UI_DEV_DESTROY", UI_DEV_DESTROY);
  close_device(fd);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: uinput-probe CONTROL-DEVICE\n");
    return 2;
  }
  device_path = argv[1];
  setvbuf(stdout, nullptr, _IOLBF, 0);
  axis_ranges();
  record_and_creation();
  after_creation();
  return 0;
}
