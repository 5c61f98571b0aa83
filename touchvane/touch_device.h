// The touch pointer: a uinput absolute pointer named "touchvane" with a
// left and a right button, whose axis ranges are the calibration.
#pragma once

#include <linux/uinput.h>

#include "config.h"

// Clears record and describes the device; X takes xmin/xmax and Y
// ymin/ymax whatever the orientation.
void fill_touch_device_record(uinput_user_dev& record, const calibration_data& calibration);

// Opens path into uinput_fd and creates the device with the calibration as
// the configuration file holds it; every failure ends the process with
// status 1.  Returns 0.
int setup_touch_device(const char* path);
