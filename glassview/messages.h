// What the viewer tells the user: the connecting notice, library errors as
// dialogs, the library's log as time-stamped lines on standard output,
// text-chat and keyboard-LED notices on standard error.
#pragma once

#include <gtk/gtk.h>
#include <rfb/rfbclient.h>

#include <cstdarg>
#include <ctime>

#include "session.h"

// An error message is cut to fit this buffer (254 characters).
constexpr gsize error_buffer_size = 255;
// The log's time stamp is formatted into a buffer of this size.
constexpr gsize log_stamp_size = 255;

enum class error_text_kind {
  utf8,         // shown as it is
  converted,    // converted from the locale's character set
  unconverted,  // neither: shown as it is, after a warning
};

void format_error_message(char (&buffer)[error_buffer_size], const char *format, va_list args);

// How a formatted error message is to be shown; for converted, *converted
// receives the UTF-8 text, which the caller frees.
error_text_kind choose_error_text(const char *message, const char *locale_charset,
                                  gchar **converted);

// "dd/mm/YYYY <the locale's time> " for a moment in local time.
void format_log_stamp(time_t moment, char (&buffer)[log_stamp_size]);

// Shows the "VNC Viewer" notice and lets GTK draw it before the connection
// attempt blocks the process.
void show_connecting_notice();
// Destroys the connecting notice if it is still shown: called by the first
// update, an error report and the prompts.
void close_connecting_notice();

// The session whose held keys show_error forgets before its dialog takes
// the focus.
void report_errors_of(session *s);
// rfbClientErr: an "Error" dialog; returns once the user has closed it.
void show_error(const char *format, ...);
// rfbClientLog: a time-stamped line on standard output.
void print_log(const char *format, ...);
// HandleTextChat: chat traffic on standard error; no chat window exists.
void text_chat(rfbClient *cl, int value, char *text);
// HandleKeyboardLedState: the LED state on standard error.
void keyboard_led_state(rfbClient *cl, int state, int);
