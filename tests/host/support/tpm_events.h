// Builds the entries of a TPM event log.

#pragma once

#include <optional>

#include "tests/host/support/basics.h"

struct tpm_algorithm {
  uint16_t id;
  uint16_t digest_size;
};

using tpm_algorithms = std::vector<tpm_algorithm>;

inline const tpm_algorithms SHA1_AND_SHA256 = {{0x0004, 20}, {0x000B, 32}};

/// An entry in the TCG 1.2 format. `claimed` takes the place of the data's true size.
inline bytes tpm_event1(const bytes& data, std::optional<uint32_t> claimed = {}) {
  return little_endian(0) + little_endian(3) + bytes(20) +
         little_endian(claimed.value_or(data.size())) + data;
}

/// The first entry of a crypto-agile log.
inline bytes tpm_spec_id_event(const tpm_algorithms& algorithms) {
  bytes data = to_bytes("Spec ID Event03") + bytes(9) + little_endian(algorithms.size());
  for (const auto [id, digest_size] : algorithms) {
    data = data + little_endian(id, 2) + little_endian(digest_size, 2);
  }
  return tpm_event1(data + bytes{0});
}

/// Any later entry.
inline bytes tpm_event2(const tpm_algorithms& algorithms, const bytes& data,
                        std::optional<uint32_t> claimed = {}, uint32_t type = 6) {
  bytes event = little_endian(9) + little_endian(type) + little_endian(algorithms.size());
  for (const auto [id, digest_size] : algorithms) {
    event = event + little_endian(id, 2) + bytes(digest_size, 0xD1);
  }
  return event + little_endian(claimed.value_or(data.size())) + data;
}

inline bytes tpm_final_events(uint64_t count, const bytes& events) {
  return little_endian(1, 8) + little_endian(count, 8) + events;
}
