// uinput-decode: prints a recording of libuinput-recorder.so.
//
//   uinput-decode RECORDING          evtest-style: the calls, the device
//                                    (name, ids, capabilities, axis ranges),
//                                    then one "Event:" line per record
//   uinput-decode --json RECORDING   one JSON object per operation, for tests
//
// Event times in the evtest form are the times the records were written,
// counted from UI_DEV_CREATE (the kernel would stamp them; the daemon leaves
// its own time fields zero).  The JSON form carries both.  A recording cut
// short in the middle of an entry (read while the daemon writes) ends at the
// last whole entry.
#include <linux/uinput.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "recording.h"

namespace {

// The sum is 80 bytes of name, 8 of ids, 4 of ff_effects_max and four arrays of 64 int32_t (1024).
// Payloads of this length are copied straight into the struct, so the size must not depend on the
// decoder's own word size.
static_assert(sizeof(uinput_user_dev) == 1116,
              "the record's layout is the same for 32 and 64 bits");

// What the decoder knows of one device of one process.
struct device_view {
  // Size of one input_event in the recorded process, set by its open entry. The 16 is two 4-byte
  // time fields plus 8 bytes of type, code and value.
  uint32_t event_size = 16;
  int64_t created_ns = 0;
  // Bit n stands for event type n; EV_MAX is 31, so 32 bits are enough.
  uint32_t ev_bits = 0;
  std::map<int, std::vector<int>> codes;  // declared codes per event type
  uinput_user_dev record{};
};

// A number absent from its table prints as "?", so these tables affect only the text, not what is
// decoded.
struct name_entry {
  int value;
  const char* name;
};

constexpr name_entry event_types[] = {{EV_SYN, "EV_SYN"}, {EV_KEY, "EV_KEY"}, {EV_REL, "EV_REL"},
                                      {EV_ABS, "EV_ABS"}, {EV_MSC, "EV_MSC"}, {EV_LED, "EV_LED"}};
constexpr name_entry syn_codes[] = {{SYN_REPORT, "SYN_REPORT"},
                                    {SYN_CONFIG, "SYN_CONFIG"},
                                    {SYN_MT_REPORT, "SYN_MT_REPORT"},
                                    {SYN_DROPPED, "SYN_DROPPED"}};
constexpr name_entry key_codes[] = {{BTN_LEFT, "BTN_LEFT"},       {BTN_RIGHT, "BTN_RIGHT"},
                                    {BTN_MIDDLE, "BTN_MIDDLE"},   {BTN_SIDE, "BTN_SIDE"},
                                    {BTN_EXTRA, "BTN_EXTRA"},     {BTN_TOUCH, "BTN_TOUCH"},
                                    {BTN_FORWARD, "BTN_FORWARD"}, {BTN_BACK, "BTN_BACK"}};
constexpr name_entry rel_codes[] = {
    {REL_X, "REL_X"}, {REL_Y, "REL_Y"}, {REL_HWHEEL, "REL_HWHEEL"}, {REL_WHEEL, "REL_WHEEL"}};
constexpr name_entry abs_codes[] = {
    {ABS_X, "ABS_X"}, {ABS_Y, "ABS_Y"}, {ABS_PRESSURE, "ABS_PRESSURE"}};

// N is deduced from the array, so a table can grow without a count to keep up to date.
template <size_t N>
const char* name_in(const name_entry (&table)[N], int value) {
  for (const name_entry& e : table)
    if (e.value == value) return e.name;
  return "?";
}

const char* code_name(int type, int code) {
  switch (type) {
    case EV_SYN:
      return name_in(syn_codes, code);
    case EV_KEY:
      return name_in(key_codes, code);
    case EV_REL:
      return name_in(rel_codes, code);
    case EV_ABS:
      return name_in(abs_codes, code);
    // EV_MSC and EV_LED have names as types but no code table, so their codes end up here.
    default:
      return "?";
  }
}

// Requests outside the table give "?"; the JSON form prints the raw number beside the name, so
// they can still be told apart there.
const char* request_name(uint64_t request) {
  struct request_entry {
    unsigned long request;
    const char* name;
  };
  static constexpr request_entry known[] = {
      {UI_SET_EVBIT, "UI_SET_EVBIT"},     {UI_SET_KEYBIT, "UI_SET_KEYBIT"},
      {UI_SET_RELBIT, "UI_SET_RELBIT"},   {UI_SET_ABSBIT, "UI_SET_ABSBIT"},
      {UI_SET_MSCBIT, "UI_SET_MSCBIT"},   {UI_SET_LEDBIT, "UI_SET_LEDBIT"},
      {UI_SET_PROPBIT, "UI_SET_PROPBIT"}, {UI_DEV_CREATE, "UI_DEV_CREATE"},
      {UI_DEV_DESTROY, "UI_DEV_DESTROY"}};
  for (const request_entry& k : known)
    if (k.request == request) return k.name;
  return "?";
}

// The event type whose codes a UI_SET_* request declares, or -1.
int declared_type(uint64_t request) {
  if (request == UI_SET_KEYBIT) return EV_KEY;
  if (request == UI_SET_RELBIT) return EV_REL;
  if (request == UI_SET_ABSBIT) return EV_ABS;
  if (request == UI_SET_MSCBIT) return EV_MSC;
  if (request == UI_SET_LEDBIT) return EV_LED;
  // UI_SET_EVBIT also ends here: its argument is an event type and not a code, and the callers
  // handle it separately.
  return -1;
}

std::string hex_of(const uint8_t* bytes, size_t length) {
  std::string text;
  char two[3];
  for (size_t i = 0; i < length; i++) {
    snprintf(two, sizeof two, "%02x", bytes[i]);
    text += two;
  }
  return text;
}

std::string json_string(std::string_view text) {
  std::string quoted = "\"";
  // The unsigned type matters: as a negative char, 0xc3 would pass the c < 0x20 test and be
  // sign-extended by %04x.
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += char(c);
    } else if (c < 0x20 || c >= 0x7f) {
      char escape[8];
      snprintf(escape, sizeof escape, "\\u%04x", c);
      quoted += escape;
    } else {
      quoted += char(c);
    }
  }
  return quoted + "\"";
}

std::string json_array(const int32_t* values, size_t count) {
  std::string text = "[";
  for (size_t i = 0; i < count; i++) {
    if (i) text += ',';
    text += std::to_string(values[i]);
  }
  return text + "]";
}

struct decoded_event {
  int64_t sec, usec;
  int type, code, value;
};

// Splits a write into whole records of the recorded process's size; a shorter tail is left out.
// With event_size 24, 50 bytes give two events and the last 2 bytes are ignored.
std::vector<decoded_event> events_in(const uint8_t* bytes, size_t length, uint32_t event_size) {
  std::vector<decoded_event> events;
  for (size_t at = 0; at + event_size <= length; at += event_size) {
    decoded_event e{};
    const uint8_t* p = bytes + at;
    // Type, code and value take the last 8 bytes in both layouts, so the rest is time: 24 - 8 = 16
    // means two 64-bit fields, 16 - 8 = 8 two 32-bit ones. The decoder's own input_event is not
    // used, as its layout may differ from the recorded one.
    size_t time_size = event_size - 8;
    if (time_size == 16) {
      // Copied with memcpy because entries follow each other without padding, so a payload can
      // start at any alignment.
      memcpy(&e.sec, p, 8);
      memcpy(&e.usec, p + 8, 8);
    } else {
      int32_t sec, usec;
      memcpy(&sec, p, 4);
      memcpy(&usec, p + 4, 4);
      e.sec = sec;
      e.usec = usec;
    }
    uint16_t type, code;
    int32_t value;
    memcpy(&type, p + time_size, 2);
    memcpy(&code, p + time_size + 2, 2);
    memcpy(&value, p + time_size + 4, 4);
    e.type = type;
    e.code = code;
    e.value = value;
    events.push_back(e);
  }
  return events;
}

// strerrorname_np() returns null for a number it does not know, which must not reach printf or a
// std::string.
const char* errno_name(int error) {
  const char* name = strerrorname_np(error);
  return name ? name : "E?";
}

std::string result_text(const op_header& h) {
  // The errno is shown only for failed calls.
  if (h.result >= 0) return std::to_string(h.result);
  return std::to_string(h.result) + " (" + errno_name(h.error) + ")";
}

// --- evtest-style ----------------------------------------------------------

void print_capabilities(const device_view& view) {
  printf("Input device ID: bus 0x%x vendor 0x%x product 0x%x version 0x%x\n",
         view.record.id.bustype, view.record.id.vendor, view.record.id.product,
         view.record.id.version);
  // The precision bounds the read: a name that fills the whole field has no terminating NUL.
  printf("Input device name: \"%.*s\"\n", UINPUT_MAX_NAME_SIZE, view.record.name);
  // EV_SYN is printed without being declared, which is why the loop starts at type 1.
  printf("Supported events:\n  Event type 0 (EV_SYN)\n");
  for (int type = 1; type <= EV_MAX; type++) {
    // Codes declared for a type that was never enabled with UI_SET_EVBIT are not listed.
    if (!(view.ev_bits & (1u << type))) continue;
    printf("  Event type %d (%s)\n", type, name_in(event_types, type));
    auto codes = view.codes.find(type);
    if (codes == view.codes.end()) continue;
    for (int code : codes->second) {
      printf("    Event code %d (%s)\n", code, code_name(type, code));
      // The code comes from the recorded ioctl argument and is about to index the axis arrays, so
      // it has to be within 0 to ABS_CNT - 1.
      if (type != EV_ABS || code < 0 || code >= ABS_CNT) continue;
      // The device record has no current value for an axis, so Value is a constant 0.
      printf("      Value %6d\n      Min   %6d\n      Max   %6d\n", 0, view.record.absmin[code],
             view.record.absmax[code]);
      if (view.record.absfuzz[code]) printf("      Fuzz  %6d\n", view.record.absfuzz[code]);
      if (view.record.absflat[code]) printf("      Flat  %6d\n", view.record.absflat[code]);
    }
  }
}

// time_ns is the time of the whole write, so all events of one write print the same time. With
// 1234567890 ns since creation, sec is 1 and usec is 234567890 / 1000 = 234567, printed as
// 1.234567.
void print_event(const device_view& view, int64_t time_ns, const decoded_event& e) {
  int64_t since = time_ns - view.created_ns;
  if (since < 0) since = 0;
  long sec = long(since / 1000000000), usec = long(since % 1000000000 / 1000);
  if (e.type == EV_SYN && e.code == SYN_REPORT) {
    printf("Event: time %ld.%06ld, -------------- SYN_REPORT ------------\n", sec, usec);
    return;
  }
  printf("Event: time %ld.%06ld, type %d (%s), code %d (%s), value %d\n", sec, usec, e.type,
         name_in(event_types, e.type), e.code, code_name(e.type, e.code), e.value);
}

void print_entry(device_view& view, const op_header& h, const uint8_t* payload) {
  switch (h.kind) {
    case op_kind::open: {
      // An open payload is an open_sizes followed by the path without a NUL, hence the explicit
      // length in the format. main() has already refused entries shorter than open_sizes, so the
      // subtraction cannot wrap.
      size_t skip = sizeof(open_sizes);
      printf("== process %u, device %u: open %.*s (flags 0x%llx) -> %s\n", h.pid, h.device,
             int(h.length - skip), reinterpret_cast<const char*>(payload + skip),
             (unsigned long long)h.request, result_text(h).c_str());
      return;
    }
    case op_kind::ioctl: {
      const char* name = request_name(h.request);
      int type = declared_type(h.request);
      if (h.request == UI_SET_EVBIT) {
        printf("   ioctl %s %s -> %s\n", name, name_in(event_types, int(h.argument)),
               result_text(h).c_str());
      } else if (type >= 0) {
        printf("   ioctl %s %s -> %s\n", name, code_name(type, int(h.argument)),
               result_text(h).c_str());
      } else {
        printf("   ioctl %s -> %s\n", name, result_text(h).c_str());
      }
      // follow() has already handled this entry, so the view holds the declared bits, the device
      // record and the creation time.
      if (h.request == UI_DEV_CREATE && h.result == 0) {
        print_capabilities(view);
        printf("Testing ... (events as the device received them)\n");
      }
      return;
    }
    case op_kind::write:
      // For a write, request holds the phase the device was in before the call. It alone decides
      // whether the payload is events or a device record.
      if (device_phase(h.request) == device_phase::created) {
        // A successful write gets no line of its own. The events of a failed one are still listed
        // below its error, to show what the daemon tried to send.
        if (h.result < 0) printf("   write of %u bytes -> %s\n", h.length, result_text(h).c_str());
        for (const decoded_event& e : events_in(payload, h.length, view.event_size))
          print_event(view, h.time_ns, e);
      } else {
        printf("   write device record (%u bytes) -> %s\n", h.length, result_text(h).c_str());
      }
      return;
    case op_kind::close:
      printf("   close\n");
      return;
  }
}

// --- JSON ------------------------------------------------------------------

std::string json_device_record(const uinput_user_dev& r) {
  size_t name_length = strnlen(r.name, UINPUT_MAX_NAME_SIZE);
  return "{\"name\":" + json_string(std::string_view(r.name, name_length)) +
         ",\"bustype\":" + std::to_string(r.id.bustype) +
         ",\"vendor\":" + std::to_string(r.id.vendor) +
         ",\"product\":" + std::to_string(r.id.product) +
         ",\"version\":" + std::to_string(r.id.version) +
         ",\"ff_effects_max\":" + std::to_string(r.ff_effects_max) +
         ",\"absmin\":" + json_array(r.absmin, ABS_CNT) +
         ",\"absmax\":" + json_array(r.absmax, ABS_CNT) +
         ",\"absfuzz\":" + json_array(r.absfuzz, ABS_CNT) +
         ",\"absflat\":" + json_array(r.absflat, ABS_CNT) + "}";
}

void print_json_entry(const device_view& view, const op_header& h, const uint8_t* payload) {
  // Indexed by the number of op_kind, so the order must match the enum. A kind outside 1 to 4
  // prints as "?" with the common fields only, instead of reading past the table.
  static constexpr const char* kinds[] = {"?", "open", "ioctl", "write", "close"};
  int kind = int(h.kind) >= 1 && int(h.kind) <= 4 ? int(h.kind) : 0;
  // The object is left open here; each kind appends its own fields and the final printf closes the
  // brace.
  std::string line =
      std::string("{\"op\":\"") + kinds[kind] + "\",\"pid\":" + std::to_string(h.pid) +
      ",\"device\":" + std::to_string(h.device) + ",\"t\":" + std::to_string(h.time_ns) +
      ",\"result\":" + std::to_string(h.result) +
      ",\"errno\":" + json_string(h.error ? errno_name(h.error) : "");
  switch (h.kind) {
    case op_kind::open: {
      open_sizes sizes;
      memcpy(&sizes, payload, sizeof sizes);
      size_t skip = sizeof sizes;
      line += ",\"flags\":" + std::to_string(h.request) + ",\"path\":" +
              json_string(std::string_view(reinterpret_cast<const char*>(payload + skip),
                                           h.length - skip)) +
              ",\"event_size\":" + std::to_string(sizes.event_size) +
              ",\"user_dev_size\":" + std::to_string(sizes.user_dev_size) +
              ",\"word_bits\":" + std::to_string(sizes.word_bits);
      break;
    }
    case op_kind::ioctl:
      line += ",\"request\":" + json_string(request_name(h.request)) +
              ",\"number\":" + std::to_string(h.request) + ",\"arg\":" + std::to_string(h.argument);
      break;
    case op_kind::write: {
      bool events = device_phase(h.request) == device_phase::created;
      // Counts the bytes stored, of which the recorder keeps at most 65536 per write, so result
      // can be larger: a write of 100000 bytes with 24-byte events has length 65536 and result
      // 99984.
      line += ",\"length\":" + std::to_string(h.length);
      if (events) {
        line += ",\"kind\":\"events\",\"events\":[";
        bool first = true;
        for (const decoded_event& e : events_in(payload, h.length, view.event_size)) {
          line += (first ? "[" : ",[") + std::to_string(e.sec) + "," + std::to_string(e.usec) +
                  "," + std::to_string(e.type) + "," + std::to_string(e.code) + "," +
                  std::to_string(e.value) + "]";
          first = false;
        }
        line += "]";
      } else if (h.length == sizeof(uinput_user_dev)) {
        uinput_user_dev record;
        memcpy(&record, payload, sizeof record);
        line += ",\"kind\":\"device\",\"dev\":" + json_device_record(record);
      } else {
        line += ",\"kind\":\"other\"";
      }
      // Everything but events also carries its raw bytes, so tests can compare a record exactly or
      // look at one of the wrong size.
      if (!events) line += ",\"hex\":\"" + hex_of(payload, h.length) + "\"";
      break;
    }
    case op_kind::close:
      break;
  }
  printf("%s}\n", line.c_str());
}

// Keeps what later entries need to be decoded and printed.
void follow(device_view& view, const op_header& h, const uint8_t* payload) {
  // Done before the result check, so a failed open resets the view too. The event size has to be
  // known before any write of this device is decoded.
  if (h.kind == op_kind::open && h.length >= sizeof(open_sizes)) {
    open_sizes sizes;
    memcpy(&sizes, payload, sizeof sizes);
    view = device_view{};
    view.event_size = sizes.event_size;
  }
  // A failed call left the device as it was, so it must not show up in the capabilities.
  if (h.result < 0) return;
  if (h.kind == op_kind::ioctl) {
    // The bound keeps the shift within the 32 bits of ev_bits.
    if (h.request == UI_SET_EVBIT && h.argument <= EV_MAX) view.ev_bits |= 1u << h.argument;
    int type = declared_type(h.request);
    if (type >= 0) view.codes[type].push_back(int(h.argument));
    if (h.request == UI_DEV_CREATE) view.created_ns = h.time_ns;
  }
  // Only a record accepted before creation counts; if several were written, the last one stays.
  if (h.kind == op_kind::write && device_phase(h.request) != device_phase::created &&
      h.length == sizeof(uinput_user_dev))
    memcpy(&view.record, payload, sizeof view.record);
}

bool read_file(const char* path, std::vector<uint8_t>* data) {
  // On failure errno is still the one fopen() set, which main() reports with perror().
  FILE* file = fopen(path, "rb");
  if (!file) return false;
  uint8_t buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, file)) > 0)
    data->insert(data->end(), buffer, buffer + n);
  fclose(file);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // Exit status is 2 for wrong usage, 1 for a file that cannot be opened or has a bad entry, and 0
  // otherwise, also when the recording is cut short.
  bool json = argc == 3 && strcmp(argv[1], "--json") == 0;
  if (argc != 2 && !json) {
    fprintf(stderr, "usage: uinput-decode [--json] RECORDING\n");
    return 2;
  }
  const char* path = argv[argc - 1];
  std::vector<uint8_t> data;
  if (!read_file(path, &data)) {
    perror(path);
    return 1;
  }
  // Keyed by process and device, because each process numbers its devices itself and several can
  // append to the same recording.
  std::map<std::pair<uint32_t, uint16_t>, device_view> views;
  size_t at = 0;
  while (at + sizeof(op_header) <= data.size()) {
    op_header h;
    memcpy(&h, data.data() + at, sizeof h);
    // Checked at every entry, since each position follows from the length before it and a wrong
    // length would make payload bytes look like a header. Entries before the bad one have already
    // been printed.
    if (h.magic != recording_magic) {
      fprintf(stderr, "uinput-decode: %s: not a recording at byte %zu\n", path, at);
      return 1;
    }
    // The header is whole but its payload is not: the cut-short end of a recording, not an error.
    if (at + sizeof h + h.length > data.size()) break;
    const uint8_t* payload = data.data() + at + sizeof h;
    // Both printers and follow() read an open_sizes from the start of this payload, and the
    // printers subtract its size from the unsigned length.
    if (h.kind == op_kind::open && h.length < sizeof(open_sizes)) {
      fprintf(stderr, "uinput-decode: %s: damaged open entry at byte %zu\n", path, at);
      return 1;
    }
    device_view& view = views[{h.pid, h.device}];
    // Must come before printing: UI_DEV_CREATE prints its own time and capabilities from the view.
    follow(view, h, payload);
    if (json)
      print_json_entry(view, h, payload);
    else
      print_entry(view, h, payload);
    // Entries are packed, so the next header starts right after this payload.
    at += sizeof h + h.length;
  }
  return 0;
}
