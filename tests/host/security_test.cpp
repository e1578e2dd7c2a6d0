// The random seed, the Secure Boot state and the TPM.

#include <gmock/gmock.h>

#include "efi_stub/random_seed.h"
#include "efi_stub/secure_boot.h"
#include "efi_stub/stub.h"
#include "efi_stub/tpm_log.h"
#include "tests/host/support/fake_firmware.h"
#include "tests/host/support/tpm_events.h"

using testing::IsEmpty;

namespace {

// Each source fills its seed with its own letter, so the published bytes show what was used and in
// what order: the RNG's, then the variable's, then the earlier table's. A source that fails drops
// out alone, but a failed AllocatePool or InstallConfigurationTable leaves the earlier record as
// it was.
TEST(RandomSeed, JoinsItsSources) {
  const std::string no_memory = "EFI stub: WARNING: Failed to allocate memory for RNG seed.\n";
  const std::string no_seed =
      "EFI stub: WARNING: Failed to obtain seed from EFI_RNG_PROTOCOL or EFI variable\n";
  const std::string retained = "EFI stub: WARNING: Retaining bootloader-supplied seed only";
  const bytes raw(32, 'R');
  const bytes stored(64, 'V');
  // 512 bytes is the longest earlier seed that is taken over; the row with 513 publishes the raw
  // seed alone.
  const bytes earlier(512, 'P');
  enum rng_kind { NO_RNG, RAW, NOT_RAW };
  struct example {
    rng_kind rng;
    bytes variable;
    bytes previous;
    std::string failing_service;
    bytes published;
    std::string console = {};
    // Overrides the size that GetVariable reports. In the last row 32 + 0xFFFFFFF0 would wrap to
    // 16 in 32 bits, and the expected result is the allocation warning with nothing published.
    std::optional<uint32_t> claimed_variable_size = {};
  };
  const example cases[] = {
      {NO_RNG, {}, {}, "", {}},
      {NO_RNG, {}, earlier, "", earlier},
      {NOT_RAW, {}, {}, "", bytes(32, 'D')},
      {NO_RNG, stored, {}, "", stored},
      {RAW, stored, earlier, "", raw + stored + earlier},
      {RAW, {}, bytes(513, 'P'), "", raw},
      {RAW, stored, earlier, "GetRNG", stored + earlier},
      {RAW, stored, {}, "SetVariable", raw},
      {RAW, {}, {}, "GetRNG", {}, no_seed},
      {NO_RNG, stored, earlier, "SetVariable", earlier, no_seed + retained},
      {RAW, stored, earlier, "InstallConfigurationTable", earlier, no_seed + retained},
      {RAW, {}, earlier, "AllocatePool", earlier, no_memory + retained},
      {RAW, stored, {}, "", {}, no_memory, 0xFFFF'FFF0},
  };
  for (const example& e : cases) {
    SCOPED_TRACE(&e - cases);
    fake_firmware firmware;
    // FreePool aborts when a block still holds one of these runs, so a seed has to be wiped before
    // its buffer is released. add_rng adds the run for its own letter.
    firmware.secrets = {bytes(8, 'V'), bytes(8, 'P')};
    if (e.rng != NO_RNG) {
      firmware.add_rng(e.rng == RAW);
    }
    if (!e.variable.empty()) {
      firmware.variables[u"RandomSeed"] = {RANDOM_SEED_TABLE_GUID, e.variable, 0,
                                           e.claimed_variable_size};
    }
    if (!e.previous.empty()) {
      firmware.install(RANDOM_SEED_TABLE_GUID, little_endian(e.previous.size()) + e.previous);
    }
    // An empty name matches no service, so those rows run without a planned failure.
    firmware.fail(e.failing_service);
    publish_random_seed();

    auto* record = firmware.table<random_seed_record>(RANDOM_SEED_TABLE_GUID);
    EXPECT_EQ(record != nullptr ? bytes_at(record->seed(), record->size) : bytes{}, e.published);
    EXPECT_EQ(firmware.console, e.console);
    // The 513-byte record loses its table entry but is not freed, which leaves one loose block; in
    // the other rows none may remain.
    EXPECT_EQ(firmware.loose_pool_blocks().size(), e.previous.size() > 512 ? 1 : 0);
    // A stored seed may be published only if its variable is gone, or the next boot would use it
    // again.
    if (std::ranges::count(e.published, 'V') != 0) {
      EXPECT_THAT(firmware.variables, IsEmpty());
    }
  }
}

TEST(RandomSeed, WipesAVariableThatCannotBeDeleted) {
  fake_firmware firmware;
  firmware.add_rng();
  firmware.variables[u"RandomSeed"] = {RANDOM_SEED_TABLE_GUID, bytes(64, 'V')};
  firmware.fail("SetVariable");
  publish_random_seed();
  // The raw seed takes the first 32 bytes, and the variable was read in behind it. Pool memory
  // starts out as 0xA5, so zeros here show that the bytes were overwritten.
  EXPECT_EQ(bytes_at(firmware.table<random_seed_record>(RANDOM_SEED_TABLE_GUID)->seed() + 32, 64),
            bytes(64));
}

// Setup mode and the waiver count only as a single byte of value 1: a 2, or two bytes, leaves
// Secure Boot enabled. A waiver with the non-volatile attribute is ignored. Two bytes in
// SecureBoot itself make the state undetermined.
TEST(SecureBoot, IsReadFromThreeVariables) {
  struct example {
    bytes secure_boot;
    bytes setup_mode;
    bytes waiver;
    secure_boot_mode expected;
    uint32_t waiver_attributes = 0;
  };
  const example cases[] = {
      {{}, {0}, {0}, SECURE_BOOT_DISABLED},
      {{0}, {0}, {0}, SECURE_BOOT_DISABLED},
      {{1}, {1}, {}, SECURE_BOOT_DISABLED},
      {{1}, {}, {}, SECURE_BOOT_ENABLED},
      {{2}, {2}, {2}, SECURE_BOOT_ENABLED},
      {{1}, {0}, {1}, SECURE_BOOT_DISABLED},
      {{1}, {0}, {1}, SECURE_BOOT_ENABLED, EFI_VARIABLE_NON_VOLATILE},
      {{1}, {1, 1}, {1, 1}, SECURE_BOOT_ENABLED},
      {{0, 0}, {1}, {1}, SECURE_BOOT_UNDETERMINED},
  };
  // Indexed by secure_boot_mode, so the order must follow that enum's values.
  const std::string messages[] = {"",
                                  "EFI stub: ERROR: Could not determine UEFI Secure Boot status.\n",
                                  "", "EFI stub: UEFI Secure Boot is enabled.\n"};
  for (const example& e : cases) {
    fake_firmware firmware;
    firmware.variables = {
        {u"SecureBoot", {EFI_GLOBAL_VARIABLE, e.secure_boot}},
        {u"SetupMode", {EFI_GLOBAL_VARIABLE, e.setup_mode}},
        {u"MokSBStateRT", {MOK_STATE_VARIABLE_GUID, e.waiver, e.waiver_attributes}}};
    // An empty value in a row stands for a variable that does not exist.
    std::erase_if(firmware.variables, [](const auto& entry) { return entry.second.data.empty(); });
    EXPECT_EQ(query_secure_boot_mode(), e.expected) << &e - cases;
    EXPECT_EQ(firmware.console, messages[e.expected]);
  }
}

struct Tpm : testing::Test, fake_firmware {
  Tpm() { add_tpm(); }

  /// Publishes the log, and returns the whole record.
  bytes record() {
    publish_tpm_event_log();
    const auto* log = table<tpm_log_record>(TPM_EVENT_LOG_TABLE_GUID);
    return log != nullptr ? bytes_at(log, log->size + 12) : bytes{};
  }

  // The header fills 4 + 4 + 1 bytes and the log starts at offset 9, but the record is 12 bytes
  // longer than the log, so three zero bytes end it.
  static bytes record_of(uint8_t version, const bytes& log, uint32_t final_events_size = 0) {
    return little_endian(log.size()) + little_endian(final_events_size) + bytes{version} + log +
           bytes(3);
  }

  const bytes spec = tpm_spec_id_event(SHA1_AND_SHA256);
  // Fixed fields take 4 + 4 + 4 bytes, the digests 2 + 20 and 2 + 32, the data size 4 and the data
  // 8.
  const bytes event = tpm_event2(SHA1_AND_SHA256, bytes(8, 'e'));  // 80 bytes.
};

TEST_F(Tpm, MeasuresTheRawOptionsAndTheRamDiskAsTaggedEvents) {
  set_load_options(u"a\nb");
  offer_initrd({to_bytes("disk")});
  ASSERT_EQ(boot(), EFI_SUCCESS);
  const auto tagged = [](uint32_t id, const std::string& text) {
    // 27 is the 4-byte size itself, the 14-byte header, two 4-byte words and the text's NUL, which
    // the second word counts as well.
    return little_endian(27 + text.size()) + bytes{14, 0, 0, 0, 1, 0, 9, 0, 0, 0, 6, 0, 0, 0} +
           little_endian(id) + little_endian(text.size() + 1) + to_bytes(text) + bytes{0};
  };
  ASSERT_EQ(measurements.size(), 2);
  EXPECT_EQ(measurements[0].data, (bytes{'a', 0, '\n', 0, 'b', 0}));
  EXPECT_EQ(measurements[0].event, tagged(0x8F3B22ED, "LOADED_IMAGE::LoadOptions"));
  EXPECT_EQ(measurements[1].event, tagged(0x8F3B22EC, "Tavik initrd"));
}

TEST_F(Tpm, WarnsOfAFailedMeasurementAndBootsOn) {
  set_load_options(u"a");
  fail("HashLogExtendEvent", EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(boot(), EFI_SUCCESS);
  EXPECT_THAT(console, testing::StartsWith(
                           "EFI stub: WARNING: Failed to measure data for event 1: 0x80000009\n"));
}

TEST_F(Tpm, PrefersTheCryptoAgileLog) {
  install(EFI_TCG2_FINAL_EVENTS_TABLE_GUID, tpm_final_events(1, event));
  EXPECT_THAT(record(), IsEmpty());
  const bytes old_event = tpm_event1(bytes(10, 'o'));
  set_event_log(1, spec, old_event);
  // The firmware accepts format 2 here but hands out null addresses, so the older format is read,
  // and its record counts no final events.
  event_logs[2] = {0, 0};
  EXPECT_EQ(record(), record_of(1, spec + old_event));
  set_event_log(2, spec + event, event);
  EXPECT_EQ(record(), record_of(2, spec + event + event, 80));
  EXPECT_EQ(pool_type(table(TPM_EVENT_LOG_TABLE_GUID)), EfiACPIReclaimMemory);
  // Without a last entry the log is empty, yet a record is expected, with the 80 bytes of final
  // events.
  set_event_log(2, spec, {});
  EXPECT_EQ(record(), record_of(2, {}, 80));
}

TEST_F(Tpm, LeavesOutEventsThatCannotBeSized) {
  for (const bytes& bad :
       {tpm_event2({{0x0004, 20}}, {1}), tpm_event2({{0x0004, 20}, {0x000C, 48}}, {1}),
        tpm_event2(SHA1_AND_SHA256, {}, {}, 0)}) {
    set_event_log(2, spec + event, bad);
    // The count claims far more events than there are, so the unsizable one has to end the walk:
    // two events of 80 bytes make 160, and the good one behind it is not reached.
    install(EFI_TCG2_FINAL_EVENTS_TABLE_GUID,
            tpm_final_events(INT32_MAX, event + event + bad + event));
    EXPECT_EQ(record(), record_of(2, spec + event, 160));
  }
  for (const size_t spoilt : {0, 4, 27, 47}) {  // PCR, type, digest, the signature's NUL.
    bytes bad_spec = spec;
    bad_spec[spoilt] ^= 1;
    set_event_log(2, bad_spec, event);
    // Without a usable first entry the events cannot be sized: the log ends after that entry, and
    // the final events, though still installed, count as 0.
    EXPECT_EQ(record(), record_of(2, bad_spec));
  }
  set_event_log(2, spec, event);
  // 72 + 0xFFFFFFF0 would wrap to 56 and pass for a small event; the walk must stop before it and
  // keep 80.
  install(EFI_TCG2_FINAL_EVENTS_TABLE_GUID,
          tpm_final_events(3, event + tpm_event2(SHA1_AND_SHA256, {}, 0xFFFF'FFF0)));
  EXPECT_EQ(record(), record_of(2, spec + event, 80));
}

TEST_F(Tpm, RefusesSizesThatWouldWrap) {
  const auto expect_refusal = [&] {
    EXPECT_THAT(record(), IsEmpty());
    EXPECT_EQ(std::exchange(console, ""),
              "EFI stub: ERROR: Unable to allocate memory for event log\n");
  };
  // An old-format entry has 32 bytes before its data. The first claim wraps the entry's size to
  // 31; the second makes an entry of 2^32 - 12, which wraps only when the record's 12 bytes are
  // added.
  for (const uint32_t claimed : {0xFFFF'FFFFU, 0U - 32 - 12}) {
    set_event_log(1, {}, tpm_event1({}, claimed));
    expect_refusal();
  }
  set_event_log(2, spec, tpm_event2(SHA1_AND_SHA256, {}, 0U - 72));
  expect_refusal();
  set_event_log(2, event + bytes(100), spec);
  // The two entries start 180 bytes apart, so after the swap the log would span 80 - 180 = -100
  // bytes.
  std::swap(event_logs[2].first, event_logs[2].second);  // The last entry lies before the first.
  expect_refusal();
  // Despite the wording of the message, the sizes are refused before any pool memory is asked for.
  EXPECT_THAT(calls, testing::Not(testing::Contains("AllocatePool")));
}

}  // namespace
