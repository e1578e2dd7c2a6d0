// The firmware's console. Printing allocates no memory, so it works on every failure path.

#pragma once

#include <cstdint>

#include "efi_stub/efi_types.h"

// Put one of these before a format to give the message a level.
#define LOG_ERROR "\0013"
#define LOG_WARNING "\0014"
#define LOG_INFO "\0016"
#define LOG_DEBUG "\0017"

constexpr int32_t LOG_THRESHOLD_QUIET = 4;
constexpr int32_t LOG_THRESHOLD_DEFAULT = 7;
constexpr int32_t LOG_THRESHOLD_DEBUG = 10;

/// A message is shown when its level is below this.
extern int32_t log_threshold;

/// Formats a message as format_string does, and shows it: with a level, behind "EFI stub: " and
/// only below the threshold; without one, always. Returns its length, 0 if it was not shown, or -1
/// if it was cut after 255 bytes.
int32_t stub_print(const char* format, ...);

/// Writes text, with CR LF for each LF. A byte that is not valid UTF-8 stands for itself.
void console_write_utf8(const char* text);

/// Reads a key, or answers EFI_TIMEOUT, or EFI_UNSUPPORTED when there is no keyboard.
[[nodiscard]] EFI_STATUS wait_key_with_timeout(uint32_t microseconds, EFI_INPUT_KEY& key);
