/*
 * Checks the device record field by field without a real uinput device, and the exit taken when
 * the control device can't be opened.
 */
#include "touch_device.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(TouchDeviceRecord, NamesTheDeviceAndTakesTheCalibrationUnswapped) {
  uinput_user_dev record;
  std::memset(&record, 0xA5, sizeof record);  // must be cleared, not just filled
  fill_touch_device_record(record, {100, 1900, 50, 2000});

  EXPECT_STREQ(record.name, "touchvane");
  // Starts at index 9, the terminator, and runs to the end of the array: copying the name alone
  // would leave 0xA5 from index 10 on.
  for (size_t i = std::strlen("touchvane"); i < sizeof record.name; ++i)
    EXPECT_EQ(record.name[i], 0) << "name byte " << i;
  EXPECT_EQ(record.id.bustype, 0x11);
  EXPECT_EQ(record.id.vendor, 0x0EEF);
  EXPECT_EQ(record.id.product, 0x0001);
  EXPECT_EQ(record.id.version, 0x0001);
  EXPECT_EQ(record.ff_effects_max, 0u);
  for (int axis = 0; axis < ABS_CNT; ++axis) {
    int32_t min = axis == ABS_X ? 100 : axis == ABS_Y ? 50 : 0;
    int32_t max = axis == ABS_X ? 1900 : axis == ABS_Y ? 2000 : 0;
    EXPECT_EQ(record.absmin[axis], min) << "axis " << axis;
    EXPECT_EQ(record.absmax[axis], max) << "axis " << axis;
    EXPECT_EQ(record.absfuzz[axis], 0) << "axis " << axis;
    EXPECT_EQ(record.absflat[axis], 0) << "axis " << axis;
  }
}

// Neither a reversed range (2047 to 0) nor an empty one (7 to 7) is reordered or widened.
TEST(TouchDeviceRecord, InvertedAndEmptyRangesPassUnchanged) {
  uinput_user_dev record;
  fill_touch_device_record(record, {2047, 0, 7, 7});
  EXPECT_EQ(record.absmin[ABS_X], 2047);
  EXPECT_EQ(record.absmax[ABS_X], 0);
  EXPECT_EQ(record.absmin[ABS_Y], 7);
  EXPECT_EQ(record.absmax[ABS_Y], 7);
}

// The exit happens in a child process, so this one's uinput_fd keeps its value.
TEST(SetupTouchDevice, MissingControlDeviceEndsTheProcess) {
  EXPECT_EXIT(setup_touch_device("/no/such/uinput"), testing::ExitedWithCode(1),
              testing::Matcher<const std::string&>("error: uinput: No such file or directory\n"));
}

}  // namespace
