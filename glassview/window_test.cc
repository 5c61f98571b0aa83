#include "window.h"

#include <gtest/gtest.h>

namespace {

struct sizing_case {
  window_size screen;
  window_size desktop;
  window_size frame;
  window_size request;
};

TEST(MainWindowRequest, FollowsTheDesktopUnlessWiderThanMostOfTheScreen) {
  const sizing_case cases[] = {
      // A whole-number product comes out one lower: 800 * 0.85 gives 679.
      {{800, 600}, {1024, 768}, {2, 2}, {679, 509}},
      {{1024, 768}, {800, 600}, {2, 2}, {802, 602}},
      // GTK's stock theme draws 2 pixels a side.
      {{1024, 768}, {800, 600}, {4, 4}, {804, 604}},
      {{1024, 768}, {800, 600}, {0, 6}, {800, 606}},
      // Exactly the scaled width (1024 * 0.85 = 870.4) still fits.
      {{1024, 768}, {870, 600}, {4, 4}, {874, 604}},
      {{1024, 768}, {871, 600}, {4, 4}, {870, 652}},
      // Only the width decides: a tall narrow desktop keeps its height.
      {{1024, 768}, {640, 900}, {2, 2}, {642, 902}},
      {{1280, 1024}, {1280, 1024}, {4, 4}, {1087, 870}},
      // 20 * 0.85 gives 16: a 16-pixel desktop fits, a 17-pixel one not.
      {{20, 20}, {16, 16}, {2, 2}, {18, 18}},
      {{20, 20}, {17, 16}, {2, 2}, {16, 16}},
  };
  for (const sizing_case &c : cases) {
    window_size got = main_window_request(c.screen, c.desktop, c.frame);
    EXPECT_EQ(got.width, c.request.width) << c.screen.width << "x" << c.screen.height << " "
                                          << c.desktop.width << "x" << c.desktop.height;
    EXPECT_EQ(got.height, c.request.height) << c.screen.width << "x" << c.screen.height << " "
                                            << c.desktop.width << "x" << c.desktop.height;
  }
}

TEST(ScaledScreenLength, TruncatesTheExtendedPrecisionProduct) {
  EXPECT_EQ(scaled_screen_length(800), 679);
  EXPECT_EQ(scaled_screen_length(600), 509);
  EXPECT_EQ(scaled_screen_length(20), 16);
  EXPECT_EQ(scaled_screen_length(1024), 870);
  EXPECT_EQ(scaled_screen_length(1280), 1087);
  EXPECT_EQ(scaled_screen_length(1), 0);
}

TEST(DesktopSize, RefusesWhatNoImageCouldHold) {
  EXPECT_TRUE(desktop_size_acceptable(1, 1));
  EXPECT_TRUE(desktop_size_acceptable(1024, 768));
  EXPECT_TRUE(desktop_size_acceptable(8192, 8192));
  EXPECT_TRUE(desktop_size_acceptable(16384, 4096));
  EXPECT_FALSE(desktop_size_acceptable(16384, 4097));
  EXPECT_FALSE(desktop_size_acceptable(16385, 1));
  EXPECT_FALSE(desktop_size_acceptable(65535, 65535));
  EXPECT_FALSE(desktop_size_acceptable(0, 768));
  EXPECT_FALSE(desktop_size_acceptable(1024, 0));
  EXPECT_FALSE(desktop_size_acceptable(-1, 768));
}

TEST(FramebufferColumns, MakesTheLibraryStrideTheImageRowLength) {
  EXPECT_EQ(framebuffer_columns(4 * 640, 4), 640);
  // A 16-bit image of odd width pads its rows to 32 bits.
  EXPECT_EQ(framebuffer_columns(2 * 64, 2), 64);
  // 24-bit packed rows that do not hold whole pixels are refused.
  EXPECT_EQ(framebuffer_columns(3 * 33 + 1, 3), 0);
  EXPECT_EQ(framebuffer_columns(100, 0), 0);
}

TEST(FormatFromVisual, TakesDepthShiftsAndMaximaFromTheVisual) {
  struct visual_case {
    int depth, red_shift, red_prec, green_shift, green_prec, blue_shift, blue_prec;
  };
  for (const visual_case &c :
       {visual_case{24, 16, 8, 8, 8, 0, 8}, visual_case{16, 11, 5, 5, 6, 0, 5},
        visual_case{15, 10, 5, 5, 5, 0, 5}}) {
    GdkVisual visual = {};
    visual.depth = c.depth;
    visual.red_shift = c.red_shift;
    visual.red_prec = c.red_prec;
    visual.green_shift = c.green_shift;
    visual.green_prec = c.green_prec;
    visual.blue_shift = c.blue_shift;
    visual.blue_prec = c.blue_prec;
    // As the library fills it in from 5 bits a sample on a 16-bit display.
    rfbPixelFormat format = {};
    format.depth = 15;
    write_format_from_visual(&format, &visual);
    EXPECT_EQ(format.depth, c.depth);
    EXPECT_EQ(format.redShift, c.red_shift);
    EXPECT_EQ(format.greenShift, c.green_shift);
    EXPECT_EQ(format.blueShift, c.blue_shift);
    EXPECT_EQ(format.redMax, (1 << c.red_prec) - 1);
    EXPECT_EQ(format.greenMax, (1 << c.green_prec) - 1);
    EXPECT_EQ(format.blueMax, (1 << c.blue_prec) - 1);
  }
}

}  // namespace
