// The words of panel-sim's commands, shared by the panel and the mouse.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The whole of word as a number in base; false for anything else.
bool parse_long(const std::string& word, int base, long* value);

// A byte in hex, 00 to ff.
bool parse_byte(const std::string& word, uint8_t* value);

// An answer token: "-" for silence, else bytes in hex joined by commas,
// appended to answer.
bool parse_answer(const std::string& token, std::vector<uint8_t>* answer);
