// Bytes of the protocol: whole reads and writes on a descriptor, big-endian
// numbers, and hex as the record and the commands write bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Every byte or false (end of input, an error); a full non-blocking
// descriptor is waited for, up to a second at a time.
bool write_all(int fd, const void* data, size_t len);
bool read_all(int fd, void* data, size_t len);

uint16_t be16(const unsigned char* p);
uint32_t be32(const unsigned char* p);
void put16(std::string& s, unsigned v);
void put32(std::string& s, uint32_t v);

std::string hex_of(const unsigned char* p, size_t n);
// False for an odd length or a character that is not a hex digit.
bool parse_hex(const std::string& text, std::string& out);
