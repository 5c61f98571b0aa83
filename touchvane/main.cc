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
// (serial_line.h).  As the service, what a later try may find mended (the
// PID file, uinput, a port that fails at once) is waited out too, said
// once (retry_wait.h); by hand it ends the process with its message.
// Until the handlers proper exist, SIGUSR1 is ignored and a termination
// signal only removes the PID file, once it is ours.  Then packet_loop owns
// the process: it frames the controller's five-byte packets and hands each
// to the click emulation, which writes the pointer's events; the other
// bytes go to the mouse's decoder.  One reader takes the port's bytes for
// the loop, the handshake and the mouse's commands (line.h); the signal
// handlers only note, and the work runs at that reader's waits
// (signals.h).  The process ends through the teardown (teardown.h: a
// termination signal, or a panel that fails its handshake) or at a fatal
// error where it happens (fatal.h).
#include <sys/inotify.h>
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
#include "retry_wait.h"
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

// Written once the child holds the PID file, or waits for it as the
// service; -1 when no parent waits for the word.
int claimed_word_fd = -1;

void release_parent() {
  if (claimed_word_fd < 0) return;
  if (write(claimed_word_fd, "", 1) != 1) {
    // The parent is gone already; nobody waits for the word.
  }
  close(claimed_word_fd);
  claimed_word_fd = -1;
}

// As the service, a PID file that can't be ours yet (another daemon holds
// it, /run is full) is waited out, its message said once; the start is
// done meanwhile, the service active and its status naming the cause.  The
// other daemon's file is left as it is, and its removal (the other
// daemon's end) wakes the wait.  Started by hand: status 255.
void claim_pid_file() {
  if (!service_supervises()) {
    if (!check_and_write_pid_file()) end_process(status_refused);
  } else {
    directory_path directory = directory_of(pid_file_path());
    retry_wait wait = retry_wait_on(directory.bytes, IN_DELETE | IN_MOVED_FROM | IN_MODIFY);
    while (!check_and_write_pid_file_quietly()) {
      say_cause(wait, pid_file_refusal());
      release_parent();
      wait_to_try_again(wait);
    }
    stop_waiting(wait);
  }
  note_pid_file_ours();
  release_parent();
}

// The parent ends once the child holds the PID file (or, as the service,
// waits for it), with status 0, or with the child's own status when it
// ended first (refused by the file: 255).  So whoever started the daemon (a
// shell, systemd taking the child for the main process once the parent
// has gone) finds the file holding the child's ID, never an old one.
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

// Only the child comes back, to claim the PID file.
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
  claimed_word_fd = claimed[1];
  setsid();
  if (chdir("/") != 0) fatal("Could not chdir");
  umask(0);
  std::printf("forked into background\n");
}

// As the service, a uinput device that can't be opened (its module not
// loaded yet) is waited for, said once, and its node's making wakes the
// wait; started by hand, "error: uinput" and status 1.
void make_touch_pointer(const char* path) {
  if (!service_supervises()) {
    setup_touch_device(path);
    return;
  }
  directory_path directory = directory_of(path);
  retry_wait wait = retry_wait_on(directory.bytes, IN_CREATE | IN_MOVED_TO | IN_ATTRIB);
  while (!open_touch_device(path)) {
    say_cause(wait, "error: uinput", errno);
    wait_to_try_again(wait);
  }
  stop_waiting(wait);
  create_touch_device();
}

// The path is shown escaped, so that a blank or a control character in it
// shows.  Said again only after something else was.
void say_port_missing(retry_wait& wait, const char* path) {
  escaped_text shown = escaped(path);
  char waiting[sizeof shown.bytes + 64];
  std::snprintf(waiting, sizeof waiting, "Waiting for %s%s to appear", serial_device_key.data(),
                shown.bytes);
  if (!note_cause(wait, waiting)) return;
  std::printf("Serial device %s does not exist\n", shown.bytes);
  std::printf("Please configure /etc/touchvane.conf and start the daemon again\n");
  std::printf("%s\n", waiting);
  tell_service(waiting);
}

// From the port to the panel's first answer.  The port may come later
// (udev makes it) or be a wrong path: either way the daemon waits for it,
// taking it as soon as it is there.  As the service, a port that can't be
// opened, or fails at the first handshake (a read error, end of file), is
// closed and tried again, its cause said once; started by hand, either
// ends the process with its message, status 1.  The touch pointer is made
// once, at the first open.
void attach_panel(const config_data& config, bool foreground, bool calibration_mode) {
  const bool supervised = service_supervises();
  directory_path directory = directory_of(config.serial_device);
  retry_wait wait = retry_wait_on(directory.bytes, IN_CREATE | IN_MOVED_TO | IN_ATTRIB);
  bool pointer_made = false;
  bool failed_before = false;  // the last try opened the port and it failed
  for (;;) {
    if (!file_exists(config.serial_device)) {
      say_port_missing(wait, config.serial_device);
      failed_before = false;
      wait_for_device(config.serial_device);
    }
    if (!try_open_port(config.serial_device)) {
      if (!supervised) fatal("open_port: Unable to open serial port");
      say_cause(wait, "open_port: Unable to open serial port", errno);
      failed_before = true;
      wait_to_try_again(wait);
      continue;
    }
    make_line_raw(serial_fd);
    if (!pointer_made) {
      make_touch_pointer(config.uinput_device);
      install_signal_handlers();
      init_touch_events();
      pointer_made = true;
    }
    start_reading(config, foreground, calibration_mode);
    if (!failed_before) {
      tell_service("Initializing the panel on ", serial_device_key.data(),
                   escaped(config.serial_device).bytes);
    }
    hold_port_failures(supervised);
    if (on_reinit(0)) break;
    say_cause(wait, held_port_failure());
    hold_port_failures(false);
    failed_before = true;
    close(serial_fd);
    serial_fd = -1;
    clear_line();
    wait_to_try_again(wait);
  }
  hold_port_failures(false);
  stop_waiting(wait);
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
    install_start_up_handlers();
    claim_pid_file();
    print_configuration(config, calibration);
    foreground = true;
  } else {
    daemonize();
    install_start_up_handlers();
    claim_pid_file();
  }

  // A calibration that can't map is said once and waited out: starting
  // again would not mend it, the file's next edit and restart will.
  if (!calibration_mode && !calibration_maps(calibration)) {
    std::printf("Please configure /etc/touchvane.conf and start the daemon again\n");
    wait_for_termination();
  }
  attach_panel(config, foreground, calibration_mode);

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
