/*
 * Checks the three functions of the input code that compute from their arguments alone, so neither
 * a window nor a connection is needed. Keysyms are tested against the accepted ranges, modifier
 * states against the RFB button mask, and button events against the state that follows them. The
 * last test chains state_after_button into button_mask, the order in which button_event uses them.
 */
#include "input.h"

#include <gtest/gtest.h>

namespace {

TEST(KeysymFilter, AcceptsEachRangeToItsEdgesAndNothingBeside) {
  struct keysym_case {
    uint32_t keysym;
    bool accepted;
  };
  // Mostly pairs of neighbours on the two sides of a range's edge: 0xFF15 ends the range that
  // starts at 0xFF13 and is accepted, 0xFF16 is not. A range made wider or narrower in
  // accepted_keysyms has to be matched here.
  const keysym_case cases[] = {
      {0x0000, true},  {0x001F, true},  {0x0020, true},  {0x00FF, true},   {0x0100, false},
      {0x20AC, false}, {0xFE03, false}, {0xFE20, false}, {0xFF07, false},  {0xFF08, true},
      {0xFF09, true},  {0xFF0A, false}, {0xFF0B, true},  {0xFF0C, false},  {0xFF0D, true},
      {0xFF0E, false}, {0xFF12, false}, {0xFF13, true},  {0xFF15, true},   {0xFF16, false},
      {0xFF1A, false}, {0xFF1B, true},  {0xFF1C, false}, {0xFF20, false},  {0xFF21, true},
      {0xFF23, true},  {0xFF24, false}, {0xFF26, false}, {0xFF27, true},   {0xFF28, false},
      {0xFF29, false}, {0xFF2A, true},  {0xFF2B, false}, {0xFF4F, false},  {0xFF50, true},
      {0xFF57, true},  {0xFF58, false}, {0xFF60, false}, {0xFF61, true},   {0xFF62, false},
      {0xFF63, true},  {0xFF64, false}, {0xFF66, false}, {0xFF67, true},   {0xFF68, false},
      {0xFF69, false}, {0xFF6A, true},  {0xFF6B, true},  {0xFF6C, false},  {0xFF7D, false},
      {0xFF7E, true},  {0xFF7F, true},  {0xFF80, false}, {0xFF8C, false},  {0xFF8D, true},
      {0xFF8E, false}, {0xFF95, false}, {0xFF9F, false}, {0xFFA9, false},  {0xFFAA, true},
      {0xFFAB, true},  {0xFFAC, false}, {0xFFAD, true},  {0xFFB9, true},   {0xFFBA, false},
      {0xFFBC, false}, {0xFFBD, true},  {0xFFCC, true},  {0xFFCD, false},  {0xFFE0, false},
      {0xFFE1, true},  {0xFFE5, true},  {0xFFE6, false}, {0xFFE7, true},   {0xFFEC, true},
      {0xFFED, false}, {0xFFFE, false}, {0xFFFF, true},  {0x10000, false}, {0x1000041, false},
  };
  // A failure prints the keysym in hexadecimal, as the table writes it.
  for (const keysym_case &c : cases)
    EXPECT_EQ(keysym_accepted(c.keysym), c.accepted) << std::hex << "0x" << c.keysym;
}

TEST(ButtonMask, ReportsTheFirstThreeButtonsOnly) {
  EXPECT_EQ(button_mask(0), 0u);
  EXPECT_EQ(button_mask(GDK_BUTTON1_MASK), 1u);
  EXPECT_EQ(button_mask(GDK_BUTTON2_MASK), 2u);
  EXPECT_EQ(button_mask(GDK_BUTTON3_MASK), 4u);
  // The bits add up, 1 for the first button and 4 for the third.
  EXPECT_EQ(button_mask(GDK_BUTTON1_MASK | GDK_BUTTON3_MASK), 5u);
  // Wheel buttons and keyboard modifiers never reach the server.
  EXPECT_EQ(button_mask(GDK_BUTTON4_MASK | GDK_BUTTON5_MASK | GDK_SHIFT_MASK | GDK_CONTROL_MASK |
                        GDK_MOD1_MASK),
            0u);
  // Button 4 and Caps Lock are ignored without disturbing the button that counts.
  EXPECT_EQ(button_mask(GDK_BUTTON2_MASK | GDK_BUTTON4_MASK | GDK_LOCK_MASK), 2u);
}

TEST(ButtonState, PressAddsAndReleaseRemovesTheEventsOwnButton) {
  struct button_case {
    guint state;  // as GDK reports it: before the event
    guint button;
    bool press;
    // The RFB mask expected once the event has been applied to state.
    uint32_t mask;
  };
  // In the third row, button 3 shifts GDK_BUTTON1_MASK left by two, which is GDK_BUTTON3_MASK;
  // with button 1 already down the mask is 1 + 4 = 5. Button 8 lies outside 1 to 5 and gets no
  // bit, so its press and its release both leave the state as it was.
  const button_case cases[] = {
      {0, 1, true, 1},
      {GDK_BUTTON1_MASK, 1, false, 0},
      {GDK_BUTTON1_MASK, 3, true, 5},
      {GDK_BUTTON1_MASK | GDK_BUTTON3_MASK, 1, false, 4},
      {GDK_BUTTON3_MASK | GDK_SHIFT_MASK, 2, true, 6},
      // A release whose press went elsewhere, and buttons the server has not.
      {0, 2, false, 0},
      {GDK_BUTTON2_MASK, 8, true, 2},
      {GDK_BUTTON2_MASK, 8, false, 2},
  };
  for (const button_case &c : cases)
    EXPECT_EQ(button_mask(state_after_button(c.state, c.button, c.press)), c.mask)
        << "state 0x" << std::hex << c.state << " button " << c.button << " press " << c.press;
}

}  // namespace
