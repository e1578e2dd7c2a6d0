// The sample kernel: prints what it received, and ends the machine. It runs at any address on any
// core from ARMv4 on, and talks to QEMU through semihosting.

#include <libfdt.h>

#include <cstdint>
#include <cstring>
#include <span>

#include "efi_stub/stub.h"
#include "include/boot_fatal.h"
#include "runtime/address.h"
#include "runtime/arm.h"
#include "runtime/byte_order.h"
#include "runtime/stack_guard.h"

extern "C" void semihosting_call(uint32_t operation, uint32_t argument);

/// The state at the first instruction, as start.S pushes it.
struct arrival {
  uint32_t r0;
  uint32_t r1;
  uint32_t r2;
  uint32_t pc;
  uint32_t cpsr;
  uint32_t sctlr;
  uint32_t hsctlr;  ///< 0 outside HYP mode.
  uint32_t ticks;   ///< 0 without a generic timer.
};

namespace {

constexpr uint32_t SEMIHOSTING_WRITE_TEXT = 0x04;
constexpr uint32_t SEMIHOSTING_EXIT = 0x18;
constexpr uint32_t EXIT_NORMALLY = 0x20026;
constexpr uint32_t EXIT_WITH_ERROR = 0x20023;

constexpr uint32_t SIZE_WORD_OFFSET = 4;
constexpr uint32_t NO_BOARD_TYPE = 0xFFFFFFFF;  // All is in the tree.

struct named_table {
  EFI_GUID guid;
  char name[16];
};

constexpr named_table KNOWN_TABLES[] = {
    {PROCESSOR_STATE_TABLE_GUID, "processor-state"}, {FRAMEBUFFER_TABLE_GUID, "framebuffer"},
    {TPM_EVENT_LOG_TABLE_GUID, "tpm-log"},           {TAVIK_EFI_INITRD_MEDIA_GUID, "initrd"},
    {RANDOM_SEED_TABLE_GUID, "random-seed"},         {MEMRESERVE_TABLE_GUID, "memreserve"},
    {MEMORY_MAP_TABLE_GUID, "memory-map"},
};

void print(const char* text) { semihosting_call(SEMIHOSTING_WRITE_TEXT, address_of(text)); }

void print_field(const char* name, const char* value) {
  print(" ");
  print(name);
  print("=");
  print(value);
}

void print_field(const char* name, uint32_t value) {
  char text[] = "0x00000000";
  for (char* digit = text + strlen(text); value != 0; value >>= 4) {
    *--digit = "0123456789abcdef"[value & 0xF];
  }
  print_field(name, text);
}

[[noreturn]] void end_machine(uint32_t reason) {
  while (true) {
    semihosting_call(SEMIHOSTING_EXIT, reason);
  }
}

/// Bit by bit, so that it shares nothing with the decoder whose work it checks.
uint32_t crc32(std::span<const uint8_t> bytes) {
  constexpr uint32_t POLYNOMIAL = 0xEDB88320;
  uint32_t crc = UINT32_MAX;
  for (const uint8_t byte : bytes) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc >> 1) ^ ((crc & 1) * POLYNOMIAL);
    }
  }
  return ~crc;
}

void print_arrival(const arrival& state) {
  const uint32_t size = *pointer_at<uint32_t>(state.pc + SIZE_WORD_OFFSET);
  print("kernel:");
  print_field("pc", state.pc);
  print_field("size", size);
  print_field("crc32", crc32({pointer_at<uint8_t>(state.pc), size}));
  print_field("ticks", state.ticks);
  print("\nkernel:");
  print_field("r0", state.r0);
  print_field("r1", state.r1);
  print_field("r2", state.r2);
  print("\nkernel:");
  const uint32_t mode = state.cpsr & PSR_MODE_MASK;
  print_field("mode", mode == PSR_MODE_HYP ? "HYP" : mode == PSR_MODE_SVC ? "SVC" : "other");
  print_field("mmu", ((state.sctlr | state.hsctlr) & SCTLR_M) != 0 ? "on" : "off");
  print_field("cpsr", state.cpsr);
  print_field("sctlr", state.sctlr);
  print_field("hsctlr", state.hsctlr);
  print("\n");
}

/// The last cell of a property of /chosen, or 0.
uint32_t chosen_number(const void* tree, const char* name) {
  int length = 0;
  const void* value = fdt_getprop(tree, fdt_path_offset(tree, "/chosen"), name, &length);
  return value != nullptr ? load_be32(static_cast<const uint8_t*>(value) + length - 4) : 0;
}

/// The firmware has made the pointers in its system table virtual; the memory map tells how.
uint32_t to_physical(const void* tree, uint32_t address) {
  auto* map = pointer_at<uint8_t>(chosen_number(tree, CHOSEN_MMAP_START));
  const uint32_t size = chosen_number(tree, CHOSEN_MMAP_SIZE);
  const uint32_t stride = chosen_number(tree, CHOSEN_MMAP_DESC_SIZE);
  for (uint32_t at = 0; at < size; at += stride) {
    const auto& region = *reinterpret_cast<const EFI_MEMORY_DESCRIPTOR*>(map + at);
    const uint64_t offset = address - region.VirtualStart;
    if ((region.Attribute & EFI_MEMORY_RUNTIME) != 0 &&
        offset < region.NumberOfPages * EFI_PAGE_SIZE) {
      return static_cast<uint32_t>(region.PhysicalStart + offset);
    }
  }
  return address;
}

void print_tables(const void* tree, const EFI_SYSTEM_TABLE& system) {
  const uint32_t entries = to_physical(tree, address_of(system.ConfigurationTable));
  for (const auto& entry :
       std::span(pointer_at<EFI_CONFIGURATION_TABLE>(entries), system.NumberOfTableEntries)) {
    for (const named_table& known : KNOWN_TABLES) {
      if (memcmp(&entry.VendorGuid, &known.guid, sizeof known.guid) == 0) {
        print("kernel: table");
        print_field(known.name, address_of(entry.VendorTable));
        print("\n");
      }
    }
  }
}

/// Looks at the first bus of QEMU's `virt` board.
void print_pci_bridges() {
  constexpr uint32_t CONFIG_SPACE = 0x3F000000;
  constexpr uint32_t DEVICE_STRIDE = 0x8000;
  constexpr uint32_t DEVICES = 32;
  constexpr uint32_t COMMAND_WORD = 2;
  constexpr uint32_t CLASS_WORD = 5;
  constexpr uint16_t CLASS_PCI_BRIDGE = 0x0604;
  constexpr uint16_t COMMAND_BUS_MASTER = 1 << 2;
  for (uint32_t device = 0; device < DEVICES; ++device) {
    const auto* config = pointer_at<volatile uint16_t>(CONFIG_SPACE + device * DEVICE_STRIDE);
    if (config[CLASS_WORD] == CLASS_PCI_BRIDGE) {
      print("kernel: PCI bridge");
      print_field("bus-master", (config[COMMAND_WORD] & COMMAND_BUS_MASTER) != 0 ? "on" : "off");
      print("\n");
    }
  }
}

void print_chosen(const void* tree) {
  stack_guard_install();
  if (const void* line = fdt_getprop(tree, fdt_path_offset(tree, "/chosen"), "bootargs", nullptr)) {
    print("kernel: command line \"");
    print(static_cast<const char*>(line));
    print("\"\n");
  }
  if (const uint32_t system = chosen_number(tree, CHOSEN_SYSTEM_TABLE)) {
    print_tables(tree, *pointer_at<EFI_SYSTEM_TABLE>(system));
    print_pci_bridges();
  }
}

}  // namespace

void boot_fatal(const char* message) {
  print(message);
  end_machine(EXIT_WITH_ERROR);
}

extern "C" [[noreturn]] void kernel_main(const arrival& state) {
  print_arrival(state);
  if (state.r1 == NO_BOARD_TYPE) {
    print_chosen(pointer_at(state.r2));
  }
  end_machine(EXIT_NORMALLY);
}
