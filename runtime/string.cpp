// The standard memory and string routines that the image and libfdt call.
//
// They go byte by byte, which is right at any alignment and on any memory type. None of them is on
// the path that decides how long a boot takes.

#include <cstdint>
#include <cstring>

extern "C" {

void* memcpy(void* destination, const void* source, size_t size) {
  return memmove(destination, source, size);
}

void* memmove(void* destination, const void* source, size_t size) {
  auto* to = static_cast<uint8_t*>(destination);
  const auto* from = static_cast<const uint8_t*>(source);
  if (to <= from) {
    for (size_t i = 0; i < size; ++i) {
      to[i] = from[i];
    }
  } else {
    while (size-- > 0) {
      to[size] = from[size];
    }
  }
  return destination;
}

void* memset(void* destination, int value, size_t size) {
  auto* to = static_cast<uint8_t*>(destination);
  for (size_t i = 0; i < size; ++i) {
    to[i] = static_cast<uint8_t>(value);
  }
  return destination;
}

int memcmp(const void* left, const void* right, size_t size) {
  const auto* a = static_cast<const uint8_t*>(left);
  const auto* b = static_cast<const uint8_t*>(right);
  int difference = 0;
  for (size_t i = 0; i < size && difference == 0; ++i) {
    difference = a[i] - b[i];
  }
  return difference;
}

void* memchr(const void* memory, int value, size_t size) {
  for (const auto* next = static_cast<const uint8_t*>(memory); size > 0; ++next, --size) {
    if (*next == static_cast<uint8_t>(value)) {
      return const_cast<uint8_t*>(next);
    }
  }
  return nullptr;
}

size_t strnlen(const char* text, size_t limit) {
  size_t length = 0;
  while (length < limit && text[length] != '\0') {
    ++length;
  }
  return length;
}

size_t strlen(const char* text) { return strnlen(text, SIZE_MAX); }

int strncmp(const char* left, const char* right, size_t limit) {
  const size_t length = strnlen(left, limit);
  return memcmp(left, right, length < limit ? length + 1 : limit);
}

int strcmp(const char* left, const char* right) { return strncmp(left, right, SIZE_MAX); }

char* strchr(const char* text, int character) {
  return static_cast<char*>(memchr(text, character, strlen(text) + 1));
}

char* strrchr(const char* text, int character) {
  for (size_t i = strlen(text) + 1; i-- > 0;) {
    if (text[i] == static_cast<char>(character)) {
      return const_cast<char*>(text + i);
    }
  }
  return nullptr;
}

char* strstr(const char* text, const char* wanted) {
  const size_t length = strlen(wanted);
  for (; strncmp(text, wanted, length) != 0; ++text) {
    if (*text == '\0') {
      return nullptr;
    }
  }
  return const_cast<char*>(text);
}

}  // extern "C"
