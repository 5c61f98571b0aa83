// touchvane: turns a touch-panel controller on a raw serial-input port into
// a uinput absolute pointer.
//
// Start-up runs once, top to bottom: the settings and calibration from
// /etc/touchvane.conf (created with defaults when missing), the options,
// the root check, the fork into the background unless -f or -c, the PID
// file, the controller's port (port.h), the touch pointer (touch_device.h),
// the signal handlers, the panel handshake and, with psmouse=1, the PS/2
// mouse that shares the port (psmouse/psmouse.h).  A port that is not there
// yet is waited for (device_wait.h), and a serial line made raw
// (serial_line.h); until the handlers proper exist, SIGUSR1 is ignored and
// a termination signal only removes the PID file.  Then packet_loop owns
// the process: it frames the controller's five-byte packets and hands each
// to the click emulation, which writes the pointer's events; the other
// bytes go to the mouse's decoder.  One reader takes the port's bytes for
// the loop, the handshake and the mouse's commands (line.h); the signal
// handlers only note, and the work runs at that reader's waits
// (signals.h).  The process ends through the teardown (teardown.h: a
// termination signal, or a panel that fails its handshake) or at a fatal
// error where it happens (fatal.h).
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "click.h"
#include "config.h"
#include "config_report.h"
#include "device_wait.h"
#include "fatal.h"
#include "handshake.h"
#include "options.h"
#include "packet_loop.h"
#include "panel_contract.h"
#include "pid_file.h"
#include "port.h"
#include "psmouse/mouse_device.h"
#include "psmouse/psmouse.h"
#include "serial_line.h"
#include "service_status.h"
#include "signals.h"
#include "touch_device.h"

namespace {

void print_configuration(const config_data& config, const calibration_data& calibration) {
  std::printf("\nConfiguration data:\n");
  std::printf("\tserial_device=%s\n", config.serial_device);
  std::printf("\tuinput_device=%s\n", config.uinput_device);
  std::printf("\trightclick_enable=%d\n", int(config.rightclick_enable));
  std::printf("\trightclick_duration=%d\n", int(config.rightclick_duration));
  std::printf("\trightclick_range=%d\n", int(config.rightclick_range));
  std::printf("\tdirection=%d\n", int(config.direction));
  std::printf("\tpsmouse=%d\n", int(config.psmouse));
  std::printf("\nCalibration data:\n");
  std::printf("\txmin=%d\n", int(calibration.xmin));
  std::printf("\txmax=%d\n", int(calibration.xmax));
  std::printf("\tymin=%d\n", int(calibration.ymin));
  std::printf("\tymax=%d\n\n", int(calibration.ymax));
}

void claim_pid_file() {
  if (!check_and_write_pid_file()) end_process(status_refused);
}

// The parent ends once the child holds the PID file, with status 0, or with
// the child's own status when it ended first (refused by the file: 255).  So
// whoever started the daemon (a shell, systemd reading the file when the
// parent has gone) finds the file holding the child's ID, never an old one.
int status_of_child(pid_t child, int claimed_fd) {
  char byte;
  ssize_t count;
  do {
    count = read(claimed_fd, &byte, 1);
  } while (count < 0 && errno == EINTR);
  if (count == 1) return 0;
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return status_failure;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : status_failure;
}

// Only the child comes back.
void daemonize() {
  int claimed[2];
  if (pipe(claimed) != 0) end_process(status_failure);
  pid_t pid = fork();
  if (pid < 0) end_process(status_failure);
  if (pid > 0) {
    close(claimed[1]);
    end_process(status_of_child(pid, claimed[0]));
  }
  close(claimed[0]);
  setsid();
  if (chdir("/") != 0) fatal("Could not chdir");
  umask(0);
  std::printf("forked into background\n");
  claim_pid_file();
  if (write(claimed[1], "", 1) != 1) {
    // The parent is gone already; nobody waits for the word.
  }
  close(claimed[1]);
}

// Until a termination signal ends the process (install_start_up_handlers).
[[noreturn]] void wait_for_termination() {
  for (;;) {
    sigsuspend(mask_during_wait(false));
    run_noted_termination();
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Lines must reach a pipe as printed: the signal handlers end the process
  // without flushing.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  find_service_socket();
  ignore_reinit_until_handlers();

  config_data config = read_config();
  calibration_data calibration = read_calibration();

  command_line options = parse_options(argc, argv, config);
  if (options.outcome == options_outcome::usage) {
    print_usage();
    return status_failure;
  }
  if (options.outcome == options_outcome::refused) return status_failure;
  bool calibration_mode = options.calibration_mode;
  bool foreground = options.foreground;

  if (getuid() != 0 || geteuid() != 0) {
    std::fputs("this program must be run as root user\n", stderr);
    end_process(status_refused);
  }

  std::printf("touchvane v%s ", touchvane_version);
  std::fflush(stdout);

  // Calibrating starts from the whole panel, whatever the file says; the
  // touch pointer still reads the file's values for itself.
  if (calibration_mode) calibration = {0, 2047, 0, 2047};
  if (foreground || calibration_mode) {
    std::printf("\n");
    claim_pid_file();
    print_configuration(config, calibration);
    foreground = true;
  } else {
    daemonize();
  }

  install_start_up_handlers();
  // A calibration that can't map is said once and waited out: starting
  // again would not mend it, the file's next edit and restart will.
  if (!calibration_mode && !calibration_maps(calibration)) {
    std::printf("Please configure /etc/touchvane.conf and start the daemon again\n");
    wait_for_termination();
  }
  // The port may come later (udev makes it) or be a wrong path: either way
  // the daemon waits for it, taking it as soon as it is there.  The path is
  // shown escaped, so that a blank or a control character in it shows.
  if (!file_exists(config.serial_device)) {
    escaped_text shown = escaped(config.serial_device);
    std::printf("Serial device %s does not exist\n", shown.bytes);
    std::printf("Please configure /etc/touchvane.conf and start the daemon again\n");
    std::printf("Waiting for %s%s to appear\n", serial_device_key.data(), shown.bytes);
    tell_service("Waiting for ", serial_device_key.data(), shown.bytes, " to appear");
    wait_for_device(config.serial_device);
  }

  open_port(config.serial_device);
  make_line_raw(serial_fd);
  setup_touch_device(config.uinput_device);
  install_signal_handlers();
  init_touch_events();
  start_reading(config, foreground, calibration_mode);
  tell_service("Initializing the panel on ", serial_device_key.data(),
               escaped(config.serial_device).bytes);
  on_reinit(0);

  if (foreground) std::printf("pannel initialized\n");
  if (calibration_mode) {
    std::printf("Move the mouse around the screen to calibrate.\n");
    std::printf("When done click Ctrl+C to exit.\n");
    std::printf("Remember to edit /etc/touchvane.conf and save your calibration values\n\n");
  }

  // The mouse on the same port, when there is one, becomes a relative
  // pointer of its own; from here on the teardown releases it too.
  psmouse_active = false;
  if (config.psmouse != 0) {
    psmouse_active = true;
    uinput_open(config.uinput_device);
    if (psmouse_start() != 0) {
      std::fputs("cannot connect to device\n", stderr);
      tell_service("cannot connect to device");
      return status_failure;
    }
    uinput_create();
  }

  // Whatever an earlier start left as the service's status has gone.
  tell_service("Running with ", serial_device_key.data(), escaped(config.serial_device).bytes);
  packet_loop(config, foreground, calibration_mode);
}
