// Publishes arbitrary TPM event logs.
//
// The stub has no way to know where a log ends, so it must trust that the bytes which an entry
// claims can be read. The entries here keep to that, or claim more than could ever be allocated or
// addressed; all else about them is the fuzzer's choice.

#include "efi_stub/tpm_log.h"

#include <fuzzer/FuzzedDataProvider.h>

#include "efi_stub/stub.h"
#include "tests/host/support/fake_firmware.h"
#include "tests/host/support/tpm_events.h"

namespace {

constexpr size_t MOST_ENTRIES = 4;
constexpr size_t LARGEST_FIELD = 64;

class log_maker {
 public:
  log_maker(const uint8_t* data, size_t size) : input_(data, size) {
    for (uint16_t& digest_size : digest_sizes_) {
      digest_size = below(LARGEST_FIELD);
    }
  }

  size_t below(size_t limit) { return input_.ConsumeIntegralInRange<size_t>(0, limit - 1); }

  bytes first_entry() {
    bytes entry = tpm_spec_id_event(algorithms());
    if (input_.ConsumeBool()) {
      entry[input_.PickValueInArray({0, 4, 8, 27, 32, 47})] ^= below(256);
    }
    return entry;
  }

  bytes entry(uint32_t format) {
    const bytes data = input_.ConsumeBytes<uint8_t>(below(LARGEST_FIELD));
    std::optional<uint32_t> claimed;
    if (below(8) == 1) {
      claimed = input_.ConsumeIntegralInRange<uint32_t>(0xC000'0000, UINT32_MAX);
    }
    return format == 1 ? tpm_event1(data, claimed)
                       : tpm_event2(algorithms(), data, claimed, below(3));
  }

  bytes entries(uint32_t format, size_t count) {
    bytes list;
    for (; count > 0; --count) {
      list = list + entry(format);
    }
    return list;
  }

 private:
  tpm_algorithms algorithms() {
    tpm_algorithms chosen(below(MOST_ENTRIES));
    for (tpm_algorithm& algorithm : chosen) {
      const auto id = static_cast<uint16_t>(below(std::size(digest_sizes_)));
      algorithm = {id, digest_sizes_[id]};
    }
    return chosen;
  }

  FuzzedDataProvider input_;
  uint16_t digest_sizes_[MOST_ENTRIES];
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  log_maker maker(data, size);
  const uint32_t format = 1 + maker.below(2);
  const bytes earlier = maker.first_entry() + maker.entries(format, maker.below(MOST_ENTRIES));
  const bytes last = maker.entries(format, maker.below(2));
  const size_t final_count = maker.below(MOST_ENTRIES);
  const bytes final_events = maker.entries(2, final_count);

  fake_firmware firmware(MIB);
  firmware.add_tpm();
  firmware.set_event_log(format, earlier, last);
  firmware.install(EFI_TCG2_FINAL_EVENTS_TABLE_GUID, tpm_final_events(final_count, final_events));
  publish_tpm_event_log();

  if (auto* record = firmware.table<tpm_log_record>(TPM_EVENT_LOG_TABLE_GUID)) {
    const bytes copy = bytes_at(record->log(), record->size);
    require(last.empty() ? copy.empty() : copy == earlier || copy == earlier + last,
            "a wrong copy");
    require(record->final_events_size <= final_events.size(), "too many final events");
  }
  require(firmware.loose_pool_blocks().empty(), "memory was lost");
  return 0;
}
