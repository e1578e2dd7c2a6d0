// UEFI firmware, a processor and a kernel for the stub to run against on the host.
//
// It behaves as firmware does, and ends the process when the stub does not: a double free, a table
// left pointing at freed memory, a secret in freed memory, a boot service after the exit. Memory
// outside live blocks is poisoned. A test sets up the public members, runs the stub, and then looks
// at what the console and the kernel would see. One may exist at a time.

#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "efi_stub/efi_types.h"
#include "tests/host/support/basics.h"

constexpr uint32_t KIB = 1024;
constexpr uint32_t MIB = 1024 * KIB;
constexpr EFI_STATUS EFI_DEVICE_ERROR = 0x80000007;

struct fake_variable {
  EFI_GUID vendor;
  bytes data;
  uint32_t attributes = 0;
  std::optional<uint32_t> claimed_size = {};
};

struct fake_file {
  bytes data;
  std::optional<uint64_t> claimed_size = {};
  bool is_directory = false;  ///< Then `data` holds its entries, each an EFI_FILE_INFO.
};

inline fake_file fake_directory(uint64_t claimed_size) {
  return {bytes(2 * sizeof(EFI_FILE_INFO)), claimed_size, true};
}

struct fake_volume : EFI_SIMPLE_FILE_SYSTEM_PROTOCOL {
  std::map<std::u16string, fake_file> files;
};

struct fake_display : EFI_GRAPHICS_OUTPUT_PROTOCOL {
  std::vector<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION> modes;
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE current;
};

struct fake_pci_device : EFI_PCI_IO_PROTOCOL {
  uint32_t bus;
  uint16_t device_class;
  uint16_t command;
  bool connected;
};

struct measurement {
  bytes data;
  bytes event;
};

struct handback {
  uint32_t destination;
  const void* tree;
  uint32_t tree_size;
};

class fake_firmware {
 public:
  /// Its first free region. Nothing backs it: the stub may reserve it, but never touches it.
  static constexpr uint32_t RAM = 0x80000000;
  static constexpr uint32_t DESCRIPTOR_SIZE = 48;

  /// Also puts the stub's globals back as they are at load. Pool and pages share `memory_size`.
  explicit fake_firmware(uint32_t memory_size = 16 * MIB);
  fake_firmware(const fake_firmware&) = delete;
  fake_firmware& operator=(const fake_firmware&) = delete;
  ~fake_firmware();

  // Setting up

  void set_load_options(std::u16string_view text);  ///< Without a NUL.
  void* install(const EFI_GUID& guid, const bytes& table);
  void add_rng(bool has_raw_algorithm = true);  ///< Gives 'R's when raw, else 'D's.
  void add_tpm();
  void set_event_log(uint32_t format, const bytes& earlier_entries, const bytes& last_entry);
  void offer_initrd(const fake_file& file);
  void add_device_path_parser();
  fake_display& add_display(const std::vector<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION>& modes,
                            bool is_console = false);
  fake_pci_device& add_pci_device(uint32_t bus, uint16_t device_class, uint16_t command);

  /// A node that leads to `other_volume`. Its odd length misaligns the nodes after it.
  static bytes other_volume_node() { return {1, 1, 5, 0, 0}; }

  /// Makes the `nth` call of a service from now on fail, or with 0 each one.
  void fail(const std::string& service, EFI_STATUS status = EFI_DEVICE_ERROR, int nth = 0);

  EFI_SYSTEM_TABLE* system;
  EFI_LOADED_IMAGE_PROTOCOL loaded_image{};
  std::vector<EFI_MEMORY_DESCRIPTOR> regions;  ///< The memory map.
  std::map<std::u16string, fake_variable> variables;
  fake_volume own_volume{};
  fake_volume other_volume{};
  std::map<std::u16string, bytes> device_paths;  ///< Any other text converts to null.
  std::map<uint32_t, std::pair<uint64_t, uint64_t>> event_logs;  ///< First and last, by format.
  std::vector<bytes> secrets;                                    ///< What no freed block may hold.
  bool key_pressed = false;
  int stale_exits = 0;  ///< How often an event changes the map just before the exit.
  std::function<void()> on_stale_exit = [] {};
  std::optional<std::pair<size_t, EFI_STATUS>> failing_call;  ///< By its index in `calls`.

  uint32_t cpsr = 0x13;
  uint32_t sctlr = 0x00C5187D;
  uint32_t hsctlr = 0x00001005;
  uint32_t id_mmfr0 = 0x10201105;
  uint64_t kernel_size = MIB;

  // Running

  /// Starts the image. Returns its status, which is EFI_SUCCESS if it reached the hand-back.
  EFI_STATUS boot();

  // Looking

  template <typename Record = void>
  Record* table(const EFI_GUID& guid) const {
    return static_cast<Record*>(find_table(guid));
  }

  /// The contents of the live pool blocks that are no configuration table.
  [[nodiscard]] std::vector<bytes> loose_pool_blocks() const;
  [[nodiscard]] bool holds_pages(uint64_t address, uint64_t size) const;
  [[nodiscard]] EFI_MEMORY_TYPE pool_type(const void* block) const;

  std::vector<std::u16string> console_chunks;
  std::string console;             ///< In ASCII, without CRs.
  std::vector<std::string> calls;  ///< Of the services that can fail.
  std::set<uint64_t> pages;        ///< The addresses of those allocated.
  std::vector<uint64_t> page_ceilings;
  std::vector<measurement> measurements;
  std::optional<bytes> virtual_map;  ///< As given to SetVirtualAddressMap.
  std::optional<handback> handed_back;
  uint64_t waited_microseconds = 0;
  int open_objects = 0;  ///< Files and events.
  bool exited = false;
  bool stack_guard_installed = false;

 private:
  friend struct services;

  struct pool_entry {
    EFI_MEMORY_TYPE type;
    uint32_t size;
  };
  struct failure {
    EFI_STATUS status;
    int countdown;
    bool always;
  };
  struct handle {
    std::vector<std::pair<EFI_GUID, void*>> protocols;
  };

  void* take_memory(uint64_t size, uint32_t alignment);
  void* store(const bytes& data);
  EFI_HANDLE add_handle(const EFI_GUID& guid, void* interface);
  [[nodiscard]] void* find_table(const EFI_GUID& guid) const;

  low_memory memory_;
  uint32_t next_free_;
  std::map<const void*, pool_entry> pool_;
  std::vector<EFI_CONFIGURATION_TABLE> tables_;
  std::map<std::string, failure> failures_;
  std::list<handle> handles_;
  std::list<fake_display> displays_;
  std::list<fake_pci_device> pci_devices_;
  EFI_HANDLE other_volume_handle_;
  EFI_HANDLE initrd_handle_ = nullptr;
  fake_file initrd_;
  bool has_raw_rng_ = true;
  uint32_t map_key_ = 1;
  uint64_t timer_ = 0;
};
