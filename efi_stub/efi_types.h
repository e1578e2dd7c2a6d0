// The binary interface of 32-bit UEFI firmware, as far as the stub uses it, under the standard's
// own names. Members that the stub never calls are untyped; those after the last one used are left
// out.

#pragma once

#include <cstdint>

using UINTN = uint32_t;
using EFI_PHYSICAL_ADDRESS = uint64_t;
using EFI_HANDLE = void*;
using EFI_EVENT = void*;

/// Every value but EFI_SUCCESS counts as a failure, warnings included.
using EFI_STATUS = UINTN;
constexpr EFI_STATUS EFI_SUCCESS = 0;
constexpr EFI_STATUS EFI_LOAD_ERROR = 0x80000001;
constexpr EFI_STATUS EFI_INVALID_PARAMETER = 0x80000002;
constexpr EFI_STATUS EFI_UNSUPPORTED = 0x80000003;
constexpr EFI_STATUS EFI_BUFFER_TOO_SMALL = 0x80000005;
constexpr EFI_STATUS EFI_NOT_READY = 0x80000006;
constexpr EFI_STATUS EFI_OUT_OF_RESOURCES = 0x80000009;
constexpr EFI_STATUS EFI_NOT_FOUND = 0x8000000E;
constexpr EFI_STATUS EFI_TIMEOUT = 0x80000012;

// GUIDs

struct EFI_GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
};
static_assert(sizeof(EFI_GUID) == 16);

/// Takes the five groups of a GUID as it is written.
consteval EFI_GUID make_guid(uint32_t first, uint16_t second, uint16_t third, uint16_t fourth,
                             uint64_t fifth) {
  EFI_GUID guid{first, second, third, {}};
  const uint64_t tail = uint64_t{fourth} << 48 | fifth;
  for (int i = 0; i < 8; ++i) {
    guid.Data4[i] = static_cast<uint8_t>(tail >> (56 - 8 * i));
  }
  return guid;
}

constexpr EFI_GUID EFI_LOADED_IMAGE_PROTOCOL_GUID =
    make_guid(0x5b1b31a1, 0x9562, 0x11d2, 0x8e3f, 0x00a0c969723b);
constexpr EFI_GUID EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID =
    make_guid(0x964e5b22, 0x6459, 0x11d2, 0x8e39, 0x00a0c969723b);
constexpr EFI_GUID EFI_FILE_INFO_ID = make_guid(0x09576e92, 0x6d3f, 0x11d2, 0x8e39, 0x00a0c969723b);
constexpr EFI_GUID EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL_GUID =
    make_guid(0x05c99a21, 0xc70f, 0x4ad2, 0x8a5f, 0x35df3343f51e);
constexpr EFI_GUID EFI_LOAD_FILE2_PROTOCOL_GUID =
    make_guid(0x4006c0c1, 0xfcb3, 0x403e, 0x996d, 0x4a6c8724e06d);
constexpr EFI_GUID EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID =
    make_guid(0x9042a9de, 0x23dc, 0x4a38, 0x96fb, 0x7aded080516a);
constexpr EFI_GUID CONSOLE_OUT_DEVICE_GUID =
    make_guid(0xd3b36f2c, 0xd551, 0x11d4, 0x9a46, 0x0090273fc14d);
constexpr EFI_GUID EFI_RNG_PROTOCOL_GUID =
    make_guid(0x3152bca5, 0xeade, 0x433d, 0x862e, 0xc01cdc291f44);
constexpr EFI_GUID EFI_RNG_ALGORITHM_RAW =
    make_guid(0xe43176d7, 0xb6e8, 0x4827, 0xb784, 0x7ffdc4b68561);
constexpr EFI_GUID EFI_TCG2_PROTOCOL_GUID =
    make_guid(0x607f766c, 0x7455, 0x42be, 0x930b, 0xe4d76db2720f);
constexpr EFI_GUID EFI_TCG2_FINAL_EVENTS_TABLE_GUID =
    make_guid(0x1e2ed096, 0x30e2, 0x4254, 0xbd89, 0x863bbef82325);
constexpr EFI_GUID EFI_PCI_IO_PROTOCOL_GUID =
    make_guid(0x4cf5b200, 0x68b8, 0x4ca5, 0x9eec, 0xb23e3f50029a);
constexpr EFI_GUID EFI_RT_PROPERTIES_TABLE_GUID =
    make_guid(0xeb66918a, 0x7eef, 0x402a, 0x842e, 0x931d21c38ae9);
constexpr EFI_GUID EFI_DTB_TABLE_GUID =
    make_guid(0xb1b621d5, 0xf19c, 0x41a5, 0x830b, 0xd9152c69aae0);
constexpr EFI_GUID EFI_GLOBAL_VARIABLE =
    make_guid(0x8be4df61, 0x93ca, 0x11d2, 0xaa0d, 0x00e098032b8c);

// Memory

constexpr uint32_t EFI_PAGE_SIZE = 0x1000;

enum EFI_ALLOCATE_TYPE : uint32_t { AllocateMaxAddress = 1, AllocateAddress = 2 };

enum EFI_MEMORY_TYPE : uint32_t {
  EfiLoaderData = 2,
  EfiConventionalMemory = 7,
  EfiACPIReclaimMemory = 9,
};

constexpr uint64_t EFI_MEMORY_HOT_PLUGGABLE = 0x100000;
constexpr uint64_t EFI_MEMORY_RUNTIME = 1ULL << 63;

/// In a memory map these lie the firmware's descriptor size apart, which may be more than this.
struct EFI_MEMORY_DESCRIPTOR {
  uint32_t Type;
  EFI_PHYSICAL_ADDRESS PhysicalStart;
  uint64_t VirtualStart;
  uint64_t NumberOfPages;
  uint64_t Attribute;
};
static_assert(sizeof(EFI_MEMORY_DESCRIPTOR) == 40);

// Device paths and files

/// The header of one node of a path. Nodes lie on any byte boundary.
struct EFI_DEVICE_PATH_PROTOCOL {
  uint8_t Type;
  uint8_t SubType;
  uint8_t Length[2];
};

constexpr uint8_t MEDIA_DEVICE_PATH = 4;
constexpr uint8_t MEDIA_VENDOR_DP = 3;
constexpr uint8_t MEDIA_FILEPATH_DP = 4;
constexpr uint8_t END_DEVICE_PATH_TYPE = 0x7F;
constexpr uint8_t END_ENTIRE_DEVICE_PATH_SUBTYPE = 0xFF;

struct EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL {
  void* ConvertTextToDeviceNode;
  EFI_DEVICE_PATH_PROTOCOL* (*ConvertTextToDevicePath)(const char16_t* text);
};

constexpr uint64_t EFI_FILE_MODE_READ = 1;

struct EFI_FILE_PROTOCOL {
  uint64_t Revision;
  EFI_STATUS(*Open)
  (EFI_FILE_PROTOCOL*, EFI_FILE_PROTOCOL** file, const char16_t* name, uint64_t mode,
   uint64_t attributes);
  EFI_STATUS (*Close)(EFI_FILE_PROTOCOL*);
  void* Delete;
  EFI_STATUS (*Read)(EFI_FILE_PROTOCOL*, UINTN* size, void* buffer);
  void *Write, *GetPosition, *SetPosition;
  EFI_STATUS (*GetInfo)(EFI_FILE_PROTOCOL*, const EFI_GUID* type, UINTN* size, void* buffer);
};

/// The file's name follows it.
struct EFI_FILE_INFO {
  uint64_t Size;
  uint64_t FileSize;
  uint64_t PhysicalSize;
  uint8_t CreateTime[16];
  uint8_t LastAccessTime[16];
  uint8_t ModificationTime[16];
  uint64_t Attribute;
};
static_assert(sizeof(EFI_FILE_INFO) == 80);

constexpr uint64_t EFI_FILE_DIRECTORY = 0x10;  // In `Attribute`.

struct EFI_SIMPLE_FILE_SYSTEM_PROTOCOL {
  uint64_t Revision;
  EFI_STATUS (*OpenVolume)(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL*, EFI_FILE_PROTOCOL** root);
};

struct EFI_LOAD_FILE2_PROTOCOL {
  EFI_STATUS(*LoadFile)
  (EFI_LOAD_FILE2_PROTOCOL*, const EFI_DEVICE_PATH_PROTOCOL* path, bool boot_policy, UINTN* size,
   void* buffer);
};

struct EFI_LOADED_IMAGE_PROTOCOL {
  uint32_t Revision;
  void *ParentHandle, *SystemTable;
  EFI_HANDLE DeviceHandle;
  void *FilePath, *Reserved;
  uint32_t LoadOptionsSize;
  const void* LoadOptions;
};

// Console

struct EFI_INPUT_KEY {
  uint16_t ScanCode;
  char16_t UnicodeChar;
};

struct EFI_SIMPLE_TEXT_INPUT_PROTOCOL {
  void* Reset;
  EFI_STATUS (*ReadKeyStroke)(EFI_SIMPLE_TEXT_INPUT_PROTOCOL*, EFI_INPUT_KEY* key);
  EFI_EVENT WaitForKey;
};

struct EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL {
  void* Reset;
  EFI_STATUS (*OutputString)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, const char16_t* text);
};

// Graphics

enum EFI_GRAPHICS_PIXEL_FORMAT : int32_t {
  PixelRedGreenBlueReserved8BitPerColor,
  PixelBlueGreenRedReserved8BitPerColor,
  PixelBitMask,
  PixelBltOnly,
};

struct EFI_PIXEL_BITMASK {
  uint32_t RedMask;
  uint32_t GreenMask;
  uint32_t BlueMask;
  uint32_t ReservedMask;
};

struct EFI_GRAPHICS_OUTPUT_MODE_INFORMATION {
  uint32_t Version;
  uint32_t HorizontalResolution;
  uint32_t VerticalResolution;
  EFI_GRAPHICS_PIXEL_FORMAT PixelFormat;
  EFI_PIXEL_BITMASK PixelInformation;
  uint32_t PixelsPerScanLine;
};

struct EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE {
  uint32_t MaxMode;
  uint32_t Mode;
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* Info;
  UINTN SizeOfInfo;
  EFI_PHYSICAL_ADDRESS FrameBufferBase;
};

struct EFI_GRAPHICS_OUTPUT_PROTOCOL {
  EFI_STATUS(*QueryMode)
  (EFI_GRAPHICS_OUTPUT_PROTOCOL*, uint32_t mode, UINTN* size,
   EFI_GRAPHICS_OUTPUT_MODE_INFORMATION** info);
  EFI_STATUS (*SetMode)(EFI_GRAPHICS_OUTPUT_PROTOCOL*, uint32_t mode);
  void* Blt;
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE* Mode;
};

// Random numbers, TPM and PCI

struct EFI_RNG_PROTOCOL {
  void* GetInfo;
  EFI_STATUS (*GetRNG)(EFI_RNG_PROTOCOL*, const EFI_GUID* algorithm, UINTN size, uint8_t* value);
};

constexpr uint32_t EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2 = 1;
constexpr uint32_t EFI_TCG2_EVENT_LOG_FORMAT_TCG_2 = 2;

struct [[gnu::packed]] EFI_TCG2_EVENT_HEADER {
  uint32_t HeaderSize;
  uint16_t HeaderVersion;
  uint32_t PCRIndex;
  uint32_t EventType;
};

/// The event's data follow it.
struct [[gnu::packed]] EFI_TCG2_EVENT {
  uint32_t Size;
  EFI_TCG2_EVENT_HEADER Header;
};

struct EFI_TCG2_PROTOCOL {
  void* GetCapability;
  EFI_STATUS(*GetEventLog)
  (EFI_TCG2_PROTOCOL*, uint32_t format, EFI_PHYSICAL_ADDRESS* location,
   EFI_PHYSICAL_ADDRESS* last_entry, uint8_t* truncated);
  EFI_STATUS(*HashLogExtendEvent)
  (EFI_TCG2_PROTOCOL*, uint64_t flags, EFI_PHYSICAL_ADDRESS data, uint64_t size,
   const EFI_TCG2_EVENT* event);
};

constexpr uint32_t EfiPciIoWidthUint16 = 1;

struct EFI_PCI_IO_PROTOCOL {
  using config_access = EFI_STATUS (*)(EFI_PCI_IO_PROTOCOL*, uint32_t width, uint32_t offset,
                                       UINTN count, void* buffer);

  void *PollMem, *PollIo, *Mem[2], *Io[2];
  struct {
    config_access Read;
    config_access Write;
  } Pci;
  void *CopyMem, *Map, *Unmap, *AllocateBuffer, *FreeBuffer, *Flush;
  EFI_STATUS(*GetLocation)
  (EFI_PCI_IO_PROTOCOL*, UINTN* segment, UINTN* bus, UINTN* device, UINTN* function);
};

// The system table and its services

struct EFI_TABLE_HEADER {
  uint64_t Signature;
  uint32_t Revision;
  uint32_t HeaderSize;
  uint32_t CRC32;
  uint32_t Reserved;
};

constexpr uint32_t EVT_TIMER = 0x80000000;
constexpr uint32_t TimerRelative = 2;
constexpr uint32_t ByProtocol = 2;

struct EFI_BOOT_SERVICES {
  EFI_TABLE_HEADER Hdr;
  void *RaiseTPL, *RestoreTPL;
  EFI_STATUS(*AllocatePages)
  (EFI_ALLOCATE_TYPE, EFI_MEMORY_TYPE, UINTN pages, EFI_PHYSICAL_ADDRESS* address);
  EFI_STATUS (*FreePages)(EFI_PHYSICAL_ADDRESS address, UINTN pages);
  EFI_STATUS(*GetMemoryMap)
  (UINTN* size, void* descriptors, UINTN* key, UINTN* descriptor_size,
   uint32_t* descriptor_version);
  EFI_STATUS (*AllocatePool)(EFI_MEMORY_TYPE, UINTN size, void** block);
  EFI_STATUS (*FreePool)(void* block);
  EFI_STATUS(*CreateEvent)
  (uint32_t type, UINTN notify_level, void* notify, void* context, EFI_EVENT* event);
  EFI_STATUS (*SetTimer)(EFI_EVENT, uint32_t type, uint64_t units_of_100ns);
  EFI_STATUS (*WaitForEvent)(UINTN count, const EFI_EVENT* events, UINTN* index);
  void* SignalEvent;
  EFI_STATUS (*CloseEvent)(EFI_EVENT);
  void *CheckEvent, *InstallProtocolInterface, *ReinstallProtocolInterface;
  void* UninstallProtocolInterface;
  EFI_STATUS (*HandleProtocol)(EFI_HANDLE, const EFI_GUID* protocol, void** interface);
  void *Reserved, *RegisterProtocolNotify;
  EFI_STATUS(*LocateHandle)
  (uint32_t search, const EFI_GUID* protocol, void* key, UINTN* size, EFI_HANDLE* handles);
  EFI_STATUS(*LocateDevicePath)
  (const EFI_GUID* protocol, const EFI_DEVICE_PATH_PROTOCOL** path, EFI_HANDLE* device);
  EFI_STATUS (*InstallConfigurationTable)(const EFI_GUID*, void* table);
  void *LoadImage, *StartImage, *Exit, *UnloadImage;
  EFI_STATUS (*ExitBootServices)(EFI_HANDLE image, UINTN map_key);
  void* GetNextMonotonicCount;
  EFI_STATUS (*Stall)(UINTN microseconds);
  void *SetWatchdogTimer, *ConnectController;
  EFI_STATUS (*DisconnectController)(EFI_HANDLE controller, EFI_HANDLE driver, EFI_HANDLE child);
  void *OpenProtocol, *CloseProtocol, *OpenProtocolInformation, *ProtocolsPerHandle;
  void* LocateHandleBuffer;
  EFI_STATUS (*LocateProtocol)(const EFI_GUID* protocol, void* registration, void** interface);
};
static_assert(sizeof(EFI_BOOT_SERVICES) == sizeof(EFI_TABLE_HEADER) + 38 * sizeof(void*));

constexpr uint32_t EFI_VARIABLE_NON_VOLATILE = 1;

struct EFI_RUNTIME_SERVICES {
  EFI_TABLE_HEADER Hdr;
  void *GetTime, *SetTime, *GetWakeupTime, *SetWakeupTime;
  EFI_STATUS(*SetVirtualAddressMap)
  (UINTN size, UINTN descriptor_size, uint32_t descriptor_version, void* descriptors);
  void* ConvertPointer;
  EFI_STATUS(*GetVariable)
  (const char16_t* name, const EFI_GUID* vendor, uint32_t* attributes, UINTN* size, void* data);
  void* GetNextVariableName;
  EFI_STATUS(*SetVariable)
  (const char16_t* name, const EFI_GUID* vendor, uint32_t attributes, UINTN size, const void* data);
};

constexpr uint32_t EFI_RT_SUPPORTED_SET_VIRTUAL_ADDRESS_MAP = 0x80;

struct EFI_RT_PROPERTIES_TABLE {
  uint16_t Version;
  uint16_t Length;
  uint32_t RuntimeServicesSupported;
};

struct EFI_CONFIGURATION_TABLE {
  EFI_GUID VendorGuid;
  void* VendorTable;
};

constexpr uint64_t EFI_SYSTEM_TABLE_SIGNATURE = 0x5453595320494249;  // "IBI SYST"

struct EFI_SYSTEM_TABLE {
  EFI_TABLE_HEADER Hdr;
  const char16_t* FirmwareVendor;
  uint32_t FirmwareRevision;
  EFI_HANDLE ConsoleInHandle;
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL* ConIn;
  EFI_HANDLE ConsoleOutHandle;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* ConOut;
  void *StandardErrorHandle, *StdErr;
  EFI_RUNTIME_SERVICES* RuntimeServices;
  EFI_BOOT_SERVICES* BootServices;
  UINTN NumberOfTableEntries;
  EFI_CONFIGURATION_TABLE* ConfigurationTable;
};
