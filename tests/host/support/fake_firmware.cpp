/*
 * Plays UEFI firmware for the EFI stub on the host. The system table points at the static
 * functions of `services`, which work on the one live fake_firmware through `fw`. They record
 * calls, fail where a test planned it, and abort the process when the stub breaks a rule. Memory
 * comes from a single low block that is poisoned wherever nothing is allocated. A test first sets
 * up handles, tables, variables and failures, then runs boot or one stub function, and inspects
 * the state left behind. A successful boot ends in uefi_continue_boot, which jumps back into boot.
 */
#include "tests/host/support/fake_firmware.h"

#include <sanitizer/asan_interface.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>

#include "efi_stub/console.h"
#include "efi_stub/entry.h"
#include "efi_stub/firmware.h"
#include "efi_stub/graphics_option.h"
#include "efi_stub/option_files.h"
#include "efi_stub/processor.h"
#include "efi_stub/stub.h"
#include "include/handback.h"
#include "runtime/address.h"
#include "runtime/stack_guard.h"

namespace {

// Stays poisoned before each allocation, so that running off the end of the previous one is
// reported.
constexpr uint32_t GUARD_GAP = 64;
// A nonzero filler, so that code which counts on zeroed memory shows itself.
constexpr uint8_t FRESH_MEMORY = 0xA5;
constexpr uint32_t LARGEST_READ = 3000;  // So that files take several calls.
constexpr uint64_t EFI_FILE_ARCHIVE = 0x20;

// The services are plain functions without a context argument, so they find their state here. The
// constructor sets it and the destructor clears it.
fake_firmware* fw;
// Filled by boot and used by uefi_continue_boot, so a jump is valid only while boot is still
// running.
std::jmp_buf kernel_entry;

// A GUID is 16 bytes without padding, so comparing memory is exact. C++20 also derives the `!=` in
// GetVariable from this.
bool operator==(const EFI_GUID& left, const EFI_GUID& right) {
  return memcmp(&left, &right, sizeof left) == 0;
}

/// Answers a size query, or copies `data` out.
EFI_STATUS deliver(const bytes& data, uint64_t claimed_size, UINTN* size, void* buffer) {
  // Follows the two-call habit of UEFI: a null or short buffer gets the size it should have. For
  // 64 bytes of data, a first call with size 0 learns 64 and gets EFI_BUFFER_TOO_SMALL, and the
  // second gets the bytes. The claimed size can differ from the real one to play lying firmware.
  const bool fits = buffer != nullptr && *size >= claimed_size;
  *size = fits ? data.size() : claimed_size;
  if (fits) {
    std::copy(data.begin(), data.end(), static_cast<uint8_t*>(buffer));
  }
  return fits ? EFI_SUCCESS : EFI_BUFFER_TOO_SMALL;
}

// Extends the protocol that the stub sees, so a protocol pointer can be cast back to reach the
// position. Opening a file twice gives two independent positions.
struct open_file : EFI_FILE_PROTOCOL {
  const fake_volume* volume;
  const fake_file* file;  // Null for the root directory.
  size_t position;
};

}  // namespace

// Opens a service that can fail: counts the call, and returns the failure planned for it.
#define RUNTIME_SERVICE()                                  \
  if (const EFI_STATUS planned = planned_status(__func__)) \
  return planned

// Ends the process when the service is called after the exit, even if a failure was planned for
// it. Services that cannot be made to fail call require_boot_time alone and do not appear in
// `calls`.
#define BOOT_SERVICE()         \
  require_boot_time(__func__); \
  RUNTIME_SERVICE()

// The function names double as the names that fail() takes and that `calls` lists, through
// __func__, so renaming one also changes what the tests must say.
struct services {
  static void require_boot_time(const std::string& service) {
    require(!fw->exited, service + " after ExitBootServices");
  }

  static EFI_STATUS planned_status(const std::string& service) {
    fw->calls.push_back(service);
    // failing_call counts calls of all recorded services together, from 0. The call has just been
    // appended, so its index is the size less one.
    if (fw->failing_call && fw->failing_call->first == fw->calls.size() - 1) {
      return fw->failing_call->second;
    }
    const auto plan = fw->failures_.find(service);
    // With a countdown of 2 the first call brings it to 1, the second to 0 and fails, and later
    // ones go negative and succeed. `always` is tested first, so such a plan never counts down.
    const bool due =
        plan != fw->failures_.end() && (plan->second.always || --plan->second.countdown == 0);
    return due ? plan->second.status : EFI_SUCCESS;
  }

  // Memory

  static void* new_pool_block(EFI_MEMORY_TYPE type, uint32_t size) {
    void* block = fw->take_memory(size, 8);
    if (block != nullptr) {
      fw->pool_[block] = {type, size};
      // A changed memory map makes an earlier map key stale, as ExitBootServices will notice.
      ++fw->map_key_;
    }
    return block;
  }

  // Takes pool memory without going through AllocatePool, so it neither counts as a call nor meets
  // a planned failure.
  static void* new_pool_copy(const bytes& data) {
    return memcpy(new_pool_block(EfiLoaderData, data.size()), data.data(), data.size());
  }

  static EFI_STATUS AllocatePool(EFI_MEMORY_TYPE type, UINTN size, void** block) {
    BOOT_SERVICE();
    *block = new_pool_block(type, size);
    return *block != nullptr ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
  }

  static EFI_STATUS FreePool(void* block) {
    require_boot_time(__func__);
    require(fw->pool_.contains(block), "FreePool of no live block");
    const uint32_t size = fw->pool_[block].size;
    // Freeing an installed table would leave the system table pointing at dead memory.
    for (const EFI_CONFIGURATION_TABLE& table : fw->tables_) {
      require(table.VendorTable != block, "FreePool of an installed table");
    }
    // Has to come before the poisoning, because the search reads the block.
    for (const bytes& secret : fw->secrets) {
      require(memmem(block, size, secret.data(), secret.size()) == nullptr, "a secret was freed");
    }
    ASAN_POISON_MEMORY_REGION(block, size);
    fw->pool_.erase(block);
    ++fw->map_key_;
    return EFI_SUCCESS;
  }

  static EFI_STATUS AllocatePages(EFI_ALLOCATE_TYPE how, EFI_MEMORY_TYPE type, UINTN count,
                                  EFI_PHYSICAL_ADDRESS* address) {
    BOOT_SERVICE();
    require(type == EfiLoaderData, "pages of another type than loader data");
    // Widened before the multiplication, so that a large count does not wrap in 32 bits.
    const uint64_t size = uint64_t{count} * EFI_PAGE_SIZE;
    // Here the address is an input, the highest one that the last byte may have: one page at
    // 0x1000 fits a ceiling of 0x1FFF. The ceiling is recorded even when the request then fails.
    if (how == AllocateMaxAddress) {
      fw->page_ceilings.push_back(*address);
      const uint32_t start = address_of(fw->take_memory(size, EFI_PAGE_SIZE));
      if (start == 0 || start + size - 1 > *address) {
        return EFI_OUT_OF_RESOURCES;
      }
      *address = start;
    }
    // The other ways of allocating reach this with the caller's own address. For them the pages
    // are only booked, without host memory behind them.
    for (uint64_t page = *address; page < *address + size; page += EFI_PAGE_SIZE) {
      require(fw->pages.insert(page).second, "a page was allocated twice");
    }
    ++fw->map_key_;
    return EFI_SUCCESS;
  }

  static EFI_STATUS FreePages(EFI_PHYSICAL_ADDRESS address, UINTN count) {
    require_boot_time(__func__);
    // Pages are booked one by one, so part of an allocation can be freed on its own.
    for (UINTN i = 0; i < count; ++i, address += EFI_PAGE_SIZE) {
      require(fw->pages.erase(address) == 1, "FreePages of no live page");
      // An address below the block wraps to a huge unsigned value, so one comparison tests both
      // ends. Pages at fixed addresses outside the block have no memory to poison.
      if (address - fw->memory_.start < fw->memory_.size) {
        ASAN_POISON_MEMORY_REGION(pointer_at(address), EFI_PAGE_SIZE);
      }
    }
    ++fw->map_key_;
    return EFI_SUCCESS;
  }

  static EFI_STATUS GetMemoryMap(UINTN* size, void* buffer, UINTN* key, UINTN* descriptor_size,
                                 uint32_t* version) {
    BOOT_SERVICE();
    bytes map;
    // Descriptors are spaced wider than the structure and the gap is filled with 0xEE, so code
    // that steps by sizeof instead of the reported size reads rubbish.
    for (const EFI_MEMORY_DESCRIPTOR& region : fw->regions) {
      map = map + bytes_at(&region, sizeof region) +
            bytes(fake_firmware::DESCRIPTOR_SIZE - sizeof region, 0xEE);
    }
    *key = fw->map_key_;
    *descriptor_size = fake_firmware::DESCRIPTOR_SIZE;
    *version = 1;
    return deliver(map, map.size(), size, buffer);
  }

  // Tables, the exit, and runtime services

  static void set_table(const EFI_GUID& guid, void* table) {
    // An older entry with the same GUID is dropped but its block is not freed; that is left to the
    // caller. A null table just removes the entry.
    std::erase_if(fw->tables_, [&](const auto& entry) { return entry.VendorGuid == guid; });
    if (table != nullptr) {
      require(fw->pool_.contains(table), "a table that is no live pool block");
      fw->tables_.push_back({guid, table});
    }
    // The vector may have moved its storage, so the pointer is set afresh after each change.
    fw->system->ConfigurationTable = fw->tables_.data();
    fw->system->NumberOfTableEntries = fw->tables_.size();
    ++fw->map_key_;
  }

  static EFI_STATUS InstallConfigurationTable(const EFI_GUID* guid, void* table) {
    BOOT_SERVICE();
    set_table(*guid, table);
    return EFI_SUCCESS;
  }

  static EFI_STATUS ExitBootServices(EFI_HANDLE image, UINTN key) {
    BOOT_SERVICE();
    require(image == &fw->handles_.front(), "ExitBootServices for another image");
    // Each stale exit changes the map key after the caller has fetched its own, so the comparison
    // below fails and the caller must get the map again. on_stale_exit lets a test alter the state
    // in between.
    if (fw->stale_exits-- > 0) {
      fw->on_stale_exit();
      ++fw->map_key_;
    }
    fw->exited = key == fw->map_key_;
    return fw->exited ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
  }

  static EFI_STATUS SetVirtualAddressMap(UINTN size, UINTN descriptor_size, uint32_t version,
                                         void* map) {
    // The reverse of the boot services' rule: this call is only allowed once the exit has
    // succeeded.
    require(fw->exited, "SetVirtualAddressMap before the exit");
    require(descriptor_size == fake_firmware::DESCRIPTOR_SIZE && version == 1, "wrong descriptors");
    RUNTIME_SERVICE();
    fw->virtual_map = bytes_at(map, size);
    return EFI_SUCCESS;
  }

  static EFI_STATUS GetVariable(const char16_t* name, const EFI_GUID* vendor, uint32_t* attributes,
                                UINTN* size, void* data) {
    RUNTIME_SERVICE();
    // Testing contains first keeps the lookup with [] from creating the variable. A right name
    // under another vendor counts as not found.
    if (!fw->variables.contains(name) || fw->variables[name].vendor != *vendor) {
      return EFI_NOT_FOUND;
    }
    const fake_variable& variable = fw->variables[name];
    // Delivered whatever the data buffer's size, so a size query learns the attributes too.
    if (attributes != nullptr) {
      *attributes = variable.attributes;
    }
    return deliver(variable.data, variable.claimed_size.value_or(variable.data.size()), size, data);
  }

  static EFI_STATUS SetVariable(const char16_t* name, const EFI_GUID* vendor, uint32_t, UINTN size,
                                const void*) {
    RUNTIME_SERVICE();
    // A size of 0 deletes a variable in UEFI, and deleting is all that this fake accepts. at()
    // throws if the variable does not exist.
    require(size == 0 && fw->variables.at(name).vendor == *vendor,
            "SetVariable that deletes nothing");
    fw->variables.erase(name);
    return EFI_SUCCESS;
  }

  // Handles

  static void* protocol_of(EFI_HANDLE handle, const EFI_GUID& guid) {
    for (const auto& [name, interface] : static_cast<fake_firmware::handle*>(handle)->protocols) {
      if (name == guid) {
        return interface;
      }
    }
    return nullptr;
  }

  // Keeps the order in which handles were added, so LocateProtocol answers with the first one that
  // has the protocol.
  static std::vector<EFI_HANDLE> handles_with(const EFI_GUID& guid) {
    std::vector<EFI_HANDLE> found;
    for (fake_firmware::handle& handle : fw->handles_) {
      if (protocol_of(&handle, guid) != nullptr) {
        found.push_back(&handle);
      }
    }
    return found;
  }

  static EFI_STATUS HandleProtocol(EFI_HANDLE handle, const EFI_GUID* guid, void** interface) {
    BOOT_SERVICE();
    *interface = protocol_of(handle, *guid);
    return *interface != nullptr ? EFI_SUCCESS : EFI_UNSUPPORTED;
  }

  static EFI_STATUS LocateProtocol(const EFI_GUID* guid, void*, void** interface) {
    BOOT_SERVICE();
    const auto found = handles_with(*guid);
    *interface = found.empty() ? nullptr : protocol_of(found[0], *guid);
    return found.empty() ? EFI_NOT_FOUND : EFI_SUCCESS;
  }

  static EFI_STATUS LocateHandle(uint32_t, const EFI_GUID* guid, void*, UINTN* size,
                                 EFI_HANDLE* buffer) {
    BOOT_SERVICE();
    const auto found = handles_with(*guid);
    const bytes list = bytes_at(found.data(), found.size() * sizeof(EFI_HANDLE));
    // The sizes here are in bytes, not in handles.
    return found.empty() ? EFI_NOT_FOUND : deliver(list, list.size(), size, buffer);
  }

  static EFI_STATUS LocateDevicePath(const EFI_GUID* guid, const EFI_DEVICE_PATH_PROTOCOL** path,
                                     EFI_HANDLE* device) {
    BOOT_SERVICE();
    // The node's length field of 20 covers its 4-byte header and the 16-byte GUID.
    const bytes initrd_node = bytes{4, 3, 20, 0} + bytes_at(&TAVIK_EFI_INITRD_MEDIA_GUID, 16);
    // Reads only the low byte of the length, which is enough for nodes of up to 255 bytes.
    const bytes node = bytes_at(*path, (*path)->Length[0]);
    *device = node == initrd_node                          ? fw->initrd_handle_
              : node == fake_firmware::other_volume_node() ? fw->other_volume_handle_
                                                           : nullptr;
    // Knowing the node is not enough: its handle must also carry the requested protocol. The
    // caller's path is left alone on failure, and on success it is moved past the matched node.
    if (*device == nullptr || protocol_of(*device, *guid) == nullptr) {
      return EFI_NOT_FOUND;
    }
    *path = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(&(*path)->Type + node.size());
    return EFI_SUCCESS;
  }

  // Console and events

  static EFI_STATUS OutputString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, const char16_t* text) {
    require_boot_time(__func__);
    // The text is kept twice: as one chunk per call, and joined in `console` without carriage
    // returns, so expected messages need only a newline.
    for (const char16_t unit : fw->console_chunks.emplace_back(text)) {
      if (unit != u'\r') {
        fw->console += static_cast<char>(unit);
      }
    }
    return EFI_SUCCESS;
  }

  static EFI_STATUS ReadKeyStroke(EFI_SIMPLE_TEXT_INPUT_PROTOCOL*, EFI_INPUT_KEY* key) {
    BOOT_SERVICE();
    *key = {0, u' '};
    // A key press is handed out once; the next call finds nothing.
    return std::exchange(fw->key_pressed, false) ? EFI_SUCCESS : EFI_NOT_READY;
  }

  static EFI_STATUS CreateEvent(uint32_t type, UINTN, void*, void*, EFI_EVENT* event) {
    BOOT_SERVICE();
    require(type == EVT_TIMER, "an event that is no timer");
    // Files and events share this count, and the destructor demands that it is back at zero. There
    // is one timer in the fake, so all events are handles to it.
    ++fw->open_objects;
    *event = &fw->timer_;
    return EFI_SUCCESS;
  }

  static EFI_STATUS SetTimer(EFI_EVENT event, uint32_t, uint64_t delay) {
    BOOT_SERVICE();
    *static_cast<uint64_t*>(event) = delay;
    return EFI_SUCCESS;
  }

  static EFI_STATUS WaitForEvent(UINTN count, const EFI_EVENT* events, UINTN* index) {
    BOOT_SERVICE();
    // A pending key wins over the timer. If the signalled event is not in the caller's list, the
    // index equals the count and the process ends, where real firmware would hang.
    EFI_EVENT signalled = fw->key_pressed ? fw->system->ConIn->WaitForKey : &fw->timer_;
    *index = std::find(events, events + count, signalled) - events;
    require(*index < count, "a wait that never ends");
    // Timer delays are in units of 100 ns: 10,000,000 become 1,000,000 microseconds. No real time
    // passes.
    fw->waited_microseconds += fw->key_pressed ? 0 : fw->timer_ / 10;
    return EFI_SUCCESS;
  }

  static EFI_STATUS CloseEvent(EFI_EVENT) {
    require_boot_time(__func__);
    require(fw->open_objects-- > 0, "an event was closed twice");
    return EFI_SUCCESS;
  }

  static EFI_STATUS Stall(UINTN microseconds) {
    BOOT_SERVICE();
    fw->waited_microseconds += microseconds;
    return EFI_SUCCESS;
  }

  // Files

  static EFI_DEVICE_PATH_PROTOCOL* ConvertTextToDevicePath(const char16_t* text) {
    require_boot_time(__func__);
    // This service has no status to return, so a planned failure looks like a text that cannot be
    // parsed: both give null.
    if (planned_status(__func__) != EFI_SUCCESS || !fw->device_paths.contains(text)) {
      return nullptr;
    }
    return static_cast<EFI_DEVICE_PATH_PROTOCOL*>(new_pool_copy(fw->device_paths[text]));
  }

  static EFI_FILE_PROTOCOL* new_open_file(const fake_volume* volume, const fake_file* file) {
    ++fw->open_objects;
    // The initialisers are positional and must follow the member order of EFI_FILE_PROTOCOL.
    // Members left null crash when called, which exposes a call that the fake does not support.
    return new open_file{
        {0, Open, Close, nullptr, Read, nullptr, nullptr, nullptr, GetInfo}, volume, file, 0};
  }

  // The root directory has no fake_file behind it, so only Open and Close work on what this
  // returns.
  static EFI_STATUS OpenVolume(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* volume, EFI_FILE_PROTOCOL** root) {
    BOOT_SERVICE();
    *root = new_open_file(static_cast<fake_volume*>(volume), nullptr);
    return EFI_SUCCESS;
  }

  static EFI_STATUS Open(EFI_FILE_PROTOCOL* root, EFI_FILE_PROTOCOL** file, const char16_t* name,
                         uint64_t mode, uint64_t) {
    BOOT_SERVICE();
    require(mode == EFI_FILE_MODE_READ, "a file was opened for writing");
    const fake_volume* volume = static_cast<open_file*>(root)->volume;
    if (!volume->files.contains(name)) {
      return EFI_NOT_FOUND;
    }
    *file = new_open_file(volume, &volume->files.at(name));
    return EFI_SUCCESS;
  }

  static EFI_STATUS Close(EFI_FILE_PROTOCOL* file) {
    require_boot_time(__func__);
    --fw->open_objects;
    delete static_cast<open_file*>(file);
    return EFI_SUCCESS;
  }

  static EFI_STATUS GetInfo(EFI_FILE_PROTOCOL* opened, const EFI_GUID*, UINTN* size, void* buffer) {
    BOOT_SERVICE();
    const fake_file& file = *static_cast<open_file*>(opened)->file;
    // Spoils the caller's whole buffer first, so that fields which are not set below hold no
    // plausible values.
    memset(buffer, FRESH_MEMORY, *size);
    auto& info = *static_cast<EFI_FILE_INFO*>(buffer);
    // The claimed size can disagree with what Read delivers, to play a file that is shorter or
    // longer than announced.
    info.FileSize = file.claimed_size.value_or(file.data.size());
    info.Attribute = EFI_FILE_ARCHIVE | (file.is_directory ? EFI_FILE_DIRECTORY : 0);
    return EFI_SUCCESS;
  }

  static EFI_STATUS Read(EFI_FILE_PROTOCOL* opened, UINTN* size, void* buffer) {
    BOOT_SERVICE();
    auto& stream = *static_cast<open_file*>(opened);
    const size_t left = stream.file->data.size() - stream.position;
    if (stream.file->is_directory) {  // One whole entry at a time.
      const size_t entry_size = std::min(left, sizeof(EFI_FILE_INFO));
      // Sets the size to that of a whole entry even when it refuses, so the caller learns how much
      // room to offer. The position does not move.
      if (std::exchange(*size, entry_size) < entry_size) {
        return EFI_BUFFER_TOO_SMALL;
      }
    }
    *size = std::min<size_t>({*size, LARGEST_READ, left});
    // Reads can come up short: with a large buffer, 7000 bytes arrive as 3000, 3000 and 1000. At
    // the end the size is 0 and the status is still success.
    std::copy_n(stream.file->data.data() + stream.position, *size, static_cast<uint8_t*>(buffer));
    stream.position += *size;
    return EFI_SUCCESS;
  }

  static EFI_STATUS LoadFile(EFI_LOAD_FILE2_PROTOCOL*, const EFI_DEVICE_PATH_PROTOCOL* path,
                             bool boot_policy, UINTN* size, void* buffer) {
    BOOT_SERVICE();
    // LocateDevicePath moves the path past the initrd node, so by now it must stand at the end
    // node.
    require(path->Type == END_DEVICE_PATH_TYPE && !boot_policy, "LoadFile of something else");
    const fake_file& file = fw->initrd_;
    return deliver(file.data, file.claimed_size.value_or(file.data.size()), size, buffer);
  }

  // Devices

  static EFI_STATUS GetRNG(EFI_RNG_PROTOCOL*, const EFI_GUID* algorithm, UINTN size,
                           uint8_t* value) {
    BOOT_SERVICE();
    // A null algorithm asks for the firmware's default, which works with either setting. Different
    // letters let a test see which of the two supplied the bytes.
    if (algorithm != nullptr && !fw->has_raw_rng_) {
      return EFI_UNSUPPORTED;
    }
    memset(value, algorithm != nullptr ? 'R' : 'D', size);
    return EFI_SUCCESS;
  }

  static EFI_STATUS GetEventLog(EFI_TCG2_PROTOCOL*, uint32_t format, EFI_PHYSICAL_ADDRESS* first,
                                EFI_PHYSICAL_ADDRESS* last, uint8_t* truncated) {
    BOOT_SERVICE();
    if (!fw->event_logs.contains(format)) {
      return EFI_INVALID_PARAMETER;
    }
    // A format that a test has set to {0, 0} succeeds with null addresses, unlike a missing one,
    // which is refused above.
    std::tie(*first, *last) = fw->event_logs[format];
    *truncated = 0;
    return EFI_SUCCESS;
  }

  static EFI_STATUS HashLogExtendEvent(EFI_TCG2_PROTOCOL*, uint64_t flags,
                                       EFI_PHYSICAL_ADDRESS data, uint64_t size,
                                       const EFI_TCG2_EVENT* event) {
    BOOT_SERVICE();
    require(flags == 0, "a measurement that is not logged");
    // Both parts are copied, so the test can still look at them after the stub has released its
    // buffers.
    fw->measurements.push_back({bytes_at(pointer_at(data), size), bytes_at(event, event->Size)});
    return EFI_SUCCESS;
  }

  static EFI_STATUS QueryMode(EFI_GRAPHICS_OUTPUT_PROTOCOL* gop, uint32_t mode, UINTN* size,
                              EFI_GRAPHICS_OUTPUT_MODE_INFORMATION** info) {
    BOOT_SERVICE();
    *size = sizeof **info;
    // The answer is a pool block of its own, which the caller has to free. at() throws for a mode
    // number out of range.
    const bytes answer = bytes_at(&static_cast<fake_display*>(gop)->modes.at(mode), *size);
    *info = static_cast<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION*>(new_pool_copy(answer));
    return EFI_SUCCESS;
  }

  static EFI_STATUS SetMode(EFI_GRAPHICS_OUTPUT_PROTOCOL* gop, uint32_t mode) {
    BOOT_SERVICE();
    // The number and the description must change together, since code may read either one to learn
    // the current mode.
    gop->Mode->Mode = mode;
    gop->Mode->Info = &static_cast<fake_display*>(gop)->modes.at(mode);
    return EFI_SUCCESS;
  }

  static EFI_STATUS GetLocation(EFI_PCI_IO_PROTOCOL* pci, UINTN* segment, UINTN* bus, UINTN* device,
                                UINTN* function) {
    BOOT_SERVICE();
    *bus = static_cast<fake_pci_device*>(pci)->bus;
    *segment = *device = *function = 1;
    return EFI_SUCCESS;
  }

  static uint16_t& config_word(EFI_PCI_IO_PROTOCOL* pci, uint32_t width, uint32_t offset,
                               UINTN count) {
    // The command register is at 0x04 and the class and subclass at 0x0A, each 16 bits wide. Any
    // other access ends the process. The result is a reference, so that reading and writing share
    // this lookup.
    require(width == EfiPciIoWidthUint16 && count == 1 && (offset == 0x04 || offset == 0x0A),
            "another PCI register");
    auto& device = *static_cast<fake_pci_device*>(pci);
    return offset == 0x04 ? device.command : device.device_class;
  }

  static EFI_STATUS PciRead(EFI_PCI_IO_PROTOCOL* pci, uint32_t width, uint32_t offset, UINTN count,
                            void* buffer) {
    BOOT_SERVICE();
    *static_cast<uint16_t*>(buffer) = config_word(pci, width, offset, count);
    return EFI_SUCCESS;
  }

  static EFI_STATUS PciWrite(EFI_PCI_IO_PROTOCOL* pci, uint32_t width, uint32_t offset, UINTN count,
                             void* buffer) {
    BOOT_SERVICE();
    config_word(pci, width, offset, count) = *static_cast<uint16_t*>(buffer);
    return EFI_SUCCESS;
  }

  static EFI_STATUS DisconnectController(EFI_HANDLE handle, EFI_HANDLE, EFI_HANDLE) {
    BOOT_SERVICE();
    // Writing to a bridge can cut off the devices behind it, so no configuration write may come
    // before a driver is disconnected. One PciWrite in the call list, to whatever device, is
    // enough to fail.
    require(std::ranges::count(fw->calls, "PciWrite") == 0,
            "a driver was stopped after its bridge");
    static_cast<fake_pci_device*>(protocol_of(handle, EFI_PCI_IO_PROTOCOL_GUID))->connected = false;
    return EFI_SUCCESS;
  }

  static EFI_BOOT_SERVICES make_boot_services() {
    // Services that are not set below stay null, so a call to one of them crashes instead of
    // passing unnoticed.
    EFI_BOOT_SERVICES table{};
    table.AllocatePages = AllocatePages;
    table.FreePages = FreePages;
    table.GetMemoryMap = GetMemoryMap;
    table.AllocatePool = AllocatePool;
    table.FreePool = FreePool;
    table.CreateEvent = CreateEvent;
    table.SetTimer = SetTimer;
    table.WaitForEvent = WaitForEvent;
    table.CloseEvent = CloseEvent;
    table.HandleProtocol = HandleProtocol;
    table.LocateHandle = LocateHandle;
    table.LocateDevicePath = LocateDevicePath;
    table.InstallConfigurationTable = InstallConfigurationTable;
    table.ExitBootServices = ExitBootServices;
    table.Stall = Stall;
    table.DisconnectController = DisconnectController;
    table.LocateProtocol = LocateProtocol;
    return table;
  }

  static EFI_SYSTEM_TABLE make_system_table() {
    // The tables below are static and shared by all fakes of the process. That works because they
    // hold only functions and fixed addresses, while the state is reached through `fw`.
    static EFI_BOOT_SERVICES boot = make_boot_services();
    static EFI_RUNTIME_SERVICES runtime{};
    runtime.SetVirtualAddressMap = SetVirtualAddressMap;
    runtime.GetVariable = GetVariable;
    runtime.SetVariable = SetVariable;
    // The keyboard's own address serves as its WaitForKey event: WaitForEvent compares it and
    // never looks inside.
    static EFI_SIMPLE_TEXT_INPUT_PROTOCOL keyboard{nullptr, ReadKeyStroke, &keyboard};
    static EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL screen{nullptr, OutputString};
    EFI_SYSTEM_TABLE table{};
    table.Hdr.Signature = EFI_SYSTEM_TABLE_SIGNATURE;
    table.ConIn = &keyboard;
    table.ConOut = &screen;
    table.RuntimeServices = &runtime;
    table.BootServices = &boot;
    return table;
  }
};

fake_firmware::fake_firmware(uint32_t memory_size)
    : memory_(memory_size), next_free_(memory_.start) {
  require(fw == nullptr, "a second fake firmware");
  fw = this;
  // Everything starts out poisoned, and take_memory opens just what it hands out.
  ASAN_POISON_MEMORY_REGION(pointer_at(memory_.start), memory_.size);
  system = new (take_memory(sizeof *system, 8)) EFI_SYSTEM_TABLE(services::make_system_table());
  // 64 MiB of free RAM make 16384 pages. The second region is runtime memory, the kind that needs
  // a place in the virtual address map.
  regions = {{EfiConventionalMemory, RAM, 0, 64 * MIB / EFI_PAGE_SIZE, 0},
             {EfiLoaderData, 0x9000'3000, 0, 5, EFI_MEMORY_RUNTIME}};
  own_volume.OpenVolume = other_volume.OpenVolume = services::OpenVolume;
  // Must be the first handle added: boot passes the front handle as the image, and
  // ExitBootServices accepts no other.
  add_handle(EFI_LOADED_IMAGE_PROTOCOL_GUID, &loaded_image);
  loaded_image.DeviceHandle = add_handle(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, &own_volume);
  other_volume_handle_ = add_handle(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, &other_volume);

  // These are globals of the stub, which would otherwise carry one test's settings into the next.
  system_table = system;
  stub_options = {};
  graphics_option = {};
  log_threshold = LOG_THRESHOLD_DEFAULT;
  dp_from_text_protocol = nullptr;
}

fake_firmware::~fake_firmware() {
  require(open_objects == 0, "a file or an event was left open");
  fw = nullptr;
}

/// Never hands out the same memory twice, so that any use after a free shows.
void* fake_firmware::take_memory(uint64_t size, uint32_t alignment) {
  // The gap goes in before rounding up: with next_free_ at 0x1010, 8-byte alignment gives 0x1050
  // and page alignment 0x2000.
  const uint32_t start = align_up(next_free_ + GUARD_GAP, alignment);
  // The 64-bit size makes this sum 64 bits wide, so a huge request fails here instead of wrapping.
  // next_free_ has not moved yet, so smaller requests can still succeed.
  if (start + size > memory_.start + memory_.size) {
    return nullptr;
  }
  next_free_ = start + size;
  ASAN_UNPOISON_MEMORY_REGION(pointer_at(start), size);
  return memset(pointer_at(start), FRESH_MEMORY, size);
}

// The memory is not booked as a pool block, so it cannot be freed or installed and does not count
// as loose.
void* fake_firmware::store(const bytes& data) {
  auto* memory = static_cast<uint8_t*>(take_memory(data.size(), 8));
  std::copy(data.begin(), data.end(), memory);
  return memory;
}

EFI_HANDLE fake_firmware::add_handle(const EFI_GUID& guid, void* interface) {
  // The element's address is the handle, so the container must not move its elements when more are
  // added.
  return &handles_.emplace_back(handle{{{guid, interface}}});
}

void fake_firmware::set_load_options(std::u16string_view text) {
  // The size is in bytes, and no terminating NUL is stored.
  loaded_image.LoadOptionsSize = text.size() * sizeof(char16_t);
  loaded_image.LoadOptions = store(bytes_at(text.data(), loaded_image.LoadOptionsSize));
}

void* fake_firmware::install(const EFI_GUID& guid, const bytes& table) {
  services::set_table(guid, services::new_pool_copy(table));
  return find_table(guid);
}

void fake_firmware::add_rng(bool has_raw_algorithm) {
  static EFI_RNG_PROTOCOL rng{nullptr, services::GetRNG};
  add_handle(EFI_RNG_PROTOCOL_GUID, &rng);
  has_raw_rng_ = has_raw_algorithm;
  // From now on FreePool refuses a block that still holds eight of this generator's bytes in a
  // row.
  secrets.emplace_back(8, has_raw_algorithm ? 'R' : 'D');
}

void fake_firmware::add_tpm() {
  static EFI_TCG2_PROTOCOL tcg2{nullptr, services::GetEventLog, services::HashLogExtendEvent};
  add_handle(EFI_TCG2_PROTOCOL_GUID, &tcg2);
}

void fake_firmware::set_event_log(uint32_t format, const bytes& earlier_entries,
                                  const bytes& last_entry) {
  const uint32_t first = address_of(store(earlier_entries + last_entry));
  // With 100 bytes of earlier entries at 0x1000, the last entry starts at 0x1064. An empty last
  // entry gives the address 0.
  event_logs[format] = {first, last_entry.empty() ? 0 : first + earlier_entries.size()};
}

void fake_firmware::offer_initrd(const fake_file& file) {
  static EFI_LOAD_FILE2_PROTOCOL provider{services::LoadFile};
  // Until this has run, LocateDevicePath has no handle with this protocol to give for the initrd
  // node.
  initrd_handle_ = add_handle(EFI_LOAD_FILE2_PROTOCOL_GUID, &provider);
  initrd_ = file;
}

void fake_firmware::add_device_path_parser() {
  static EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL parser{nullptr, services::ConvertTextToDevicePath};
  add_handle(EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL_GUID, &parser);
}

fake_display& fake_firmware::add_display(
    const std::vector<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION>& modes, bool is_console) {
  fake_display& display = displays_.emplace_back();
  display.QueryMode = services::QueryMode;
  display.SetMode = services::SetMode;
  display.Mode = &display.current;
  display.modes = modes;
  // Points into the display's own copy of the modes, so it has to come after the assignment above.
  display.current = {static_cast<uint32_t>(modes.size()), 0, display.modes.data(), 0, 0xC000'0000};
  add_handle(EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, &display);
  if (is_console) {
    // Put on the same handle as the graphics protocol, which is what marks this display as the
    // console's.
    handles_.back().protocols.emplace_back(CONSOLE_OUT_DEVICE_GUID, &display);
  }
  return display;
}

fake_pci_device& fake_firmware::add_pci_device(uint32_t bus, uint16_t device_class,
                                               uint16_t command) {
  fake_pci_device& device =
      pci_devices_.emplace_back(fake_pci_device{{}, bus, device_class, command, true});
  device.Pci = {services::PciRead, services::PciWrite};
  device.GetLocation = services::GetLocation;
  add_handle(EFI_PCI_IO_PROTOCOL_GUID, &device);
  return device;
}

void fake_firmware::fail(const std::string& service, EFI_STATUS status, int nth) {
  // Replaces an earlier plan for the same service. nth counts from 1 and fails that call alone; 0
  // fails all of them.
  failures_[service] = {status, nth, nth == 0};
}

EFI_STATUS fake_firmware::boot() {
  // Returns 0 when first called, and 1 when uefi_continue_boot jumps back here from deep inside
  // the stub.
  if (setjmp(kernel_entry) != 0) {
    return EFI_SUCCESS;
  }
  // The constructor set this for tests that call single functions; a full boot has to set it from
  // its own argument.
  system_table = nullptr;
  const EFI_STATUS status = uefi_image_entry(&handles_.front(), system);
  // Coming back normally is only right for a failure, and only while boot services still run, as
  // there is no firmware to return to after the exit.
  require(status != EFI_SUCCESS && !exited, "the image returned without a failure to report");
  return status;
}

void* fake_firmware::find_table(const EFI_GUID& guid) const {
  const auto entry =
      std::ranges::find_if(tables_, [&](const auto& table) { return table.VendorGuid == guid; });
  return entry != tables_.end() ? entry->VendorTable : nullptr;
}

// Blocks that are neither freed nor installed as a table, which is how a test finds leaks.
std::vector<bytes> fake_firmware::loose_pool_blocks() const {
  std::vector<bytes> loose;
  for (const auto& entry : pool_) {
    if (std::ranges::count(tables_, entry.first, &EFI_CONFIGURATION_TABLE::VendorTable) == 0) {
      loose.push_back(bytes_at(entry.first, entry.second.size));
    }
  }
  return loose;
}

bool fake_firmware::holds_pages(uint64_t address, uint64_t size) const {
  // Counts booked pages in the range: a size of 0x1800 from 0x1000 needs those at 0x1000 and
  // 0x2000, which is 0x1800 rounded up to 0x2000 over 0x1000. The address must be page-aligned for
  // the two counts to match.
  const auto held = std::distance(pages.lower_bound(address), pages.lower_bound(address + size));
  return static_cast<uint64_t>(held) == align_up(size, EFI_PAGE_SIZE) / EFI_PAGE_SIZE;
}

// at() throws for a block that is not live.
EFI_MEMORY_TYPE fake_firmware::pool_type(const void* block) const { return pool_.at(block).type; }

// What the image's other parts supply on the target.

uint32_t read_cpsr() { return fw->cpsr; }
uint32_t read_sctlr() { return fw->sctlr; }
uint32_t read_id_mmfr0() { return fw->id_mmfr0; }

uint32_t read_hsctlr() {
  // The low five bits of the CPSR hold the processor mode, and 0x1A is HYP, outside which a real
  // read of this register would trap.
  require((fw->cpsr & 0x1F) == 0x1A, "HSCTLR was read outside HYP mode");
  return fw->hsctlr;
}

void stack_guard_install() { fw->stack_guard_installed = true; }

uint64_t kernel_memory_size() { return fw->kernel_size; }

void uefi_continue_boot(uint32_t destination, const void* tree, uint32_t tree_size) {
  // Both checks guard the order of the last steps: leave boot services, and have the stack guard
  // in place, before control is handed over.
  require(fw->exited, "the hand-back came before the exit");
  require(fw->stack_guard_installed, "libfdt ran without its stack guard");
  fw->handed_back = {destination, tree, tree_size};
  std::longjmp(kernel_entry, 1);  // As on the target, no destructor runs.
}
